// The derivative-carrying number of the solver and the helpers that let one
// kernel body serve both number types (double for values, jet for values with
// derivatives).
#pragma once

#include <ceres/jet.h>

#include <Eigen/Core>
#include <type_traits>

namespace quorvex {

// Derivatives are propagated this many parameters per pass: the width of the
// jet and the stride of every automatically differentiated cost function.
constexpr int k_jet_stride = 4;

// A value and four partials.
using jet = ceres::Jet<double, k_jet_stride>;

// The value part of a number: the number itself for double, `a` for a jet.
// Branch tests and stopping rules look at values only.
inline double value_of(double x) { return x; }
template <typename T, int N>
double value_of(const ceres::Jet<T, N>& x) {
  return x.a;
}

// Multiply-adds of one arithmetic operation in either number type: a jet
// carries its value and k_jet_stride partials. Used to count the work of a
// loop for its interruption points (quorvex/interruption.hpp).
template <typename T>
constexpr int operation_cost() {
  if constexpr (std::is_same_v<T, double>) {
    return 1;
  } else {
    return k_jet_stride + 1;
  }
}

// Dense vectors and matrices of either number type.
template <typename T>
using vec_t = Eigen::Matrix<T, Eigen::Dynamic, 1>;
template <typename T>
using mat_t = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
using jet_vector = vec_t<jet>;

}  // namespace quorvex
