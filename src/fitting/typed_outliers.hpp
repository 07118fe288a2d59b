// The flags typed one at a time: declared in the public header <quorvex/typed_outliers.hpp>, which
// the bindings include; the library's own files include it through this one.
#pragma once

#include <quorvex/typed_outliers.hpp>
