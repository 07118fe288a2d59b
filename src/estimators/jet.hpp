#pragma once

#include <ceres/jet.h>

namespace quorvex {

// The derivative-carrying number of the solver: a value and four partials,
// matching the stride of every DynamicAutoDiffCostFunction in the library.
using jet = ceres::Jet<double, 4>;

}  // namespace quorvex
