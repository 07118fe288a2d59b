// The outlier effects of each type: declared in the public header <quorvex/outlier_effects.hpp>,
// which the bindings include; the library's own files include it through this one.
#pragma once

#include <quorvex/outlier_effects.hpp>
