// What the fitting road needs of a series with missing values (NaN): the
// series with its gaps filled by interpolation (for the model's own scale and
// the starting point), and the constants of the robust filter of filtered tau
// read off the observed values.
#pragma once

#include <Eigen/Core>
#include <quorvex/records.hpp>

namespace quorvex {

// y with every missing value (NaN) replaced by the straight line between its
// observed neighbours (the nearest observed value at the ends).
vector interpolated(const vector& y);

// The noise scale and the start covariance of the robust filter of filtered
// tau (kernels/robust_filter.hpp) for the series y with k states: the
// bisquare M-scale of the observed values centred on their median, and the
// clipped autocovariances of the series with its gaps interpolated (lags
// need equally spaced values). For a series without gaps these are the
// constants the filtered tau criterion computes for itself.
struct filter_constants {
  double scale = 0.0;
  Eigen::MatrixXd start_cov;
};
filter_constants robust_filter_constants(const vector& y, int k);

}  // namespace quorvex
