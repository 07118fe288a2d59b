// The KPSS statistic: declared in the public header <quorvex/kpss.hpp>, which the bindings include;
// the library's own files include it through this one.
#pragma once

#include <quorvex/kpss.hpp>
