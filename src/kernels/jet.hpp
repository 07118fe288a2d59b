// The derivative-carrying number of the solver and the helpers that let one
// kernel body serve both number types (double for values, jet for values with
// derivatives).
#pragma once

#include <ceres/jet.h>

#include <Eigen/Core>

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

// Dense vectors and matrices of either number type.
template <typename T>
using vec_t = Eigen::Matrix<T, Eigen::Dynamic, 1>;
template <typename T>
using mat_t = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
using jet_vector = vec_t<jet>;

}  // namespace quorvex
