// The strength of seasonality: declared in the public header <quorvex/seasonal_strength.hpp>, which
// the bindings include; the library's own files include it through this one.
#pragma once

#include <quorvex/seasonal_strength.hpp>
