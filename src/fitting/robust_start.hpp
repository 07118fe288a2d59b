// Robust starting values: the parameters from which the robust methods start
// their solves, found by evaluating the robust criterion BIP-S at the
// innovation scale (fitting/robust_criteria.hpp) without derivatives, so that
// the start does not inherit the pull of the outliers on a least-squares
// regression (the Hannan-Rissanen start does).
//
// mu is the median of the series throughout. The scale of the series is the
// model's M-scale sigma (where it is zero, more than half of the values being
// equal, the standardising scale of solve/standardise.hpp stands in).
// On series longer than 500 the searches read the first 500 observations: a
// start has to find the basin of the minimum, which a few hundred
// observations locate as well as any longer stretch, at a cost that does not
// grow with n.
// A point is screened out by one pass over its residuals when its criterion
// cannot beat the best so far (kernels/m_scale_root.hpp, s_scale_exceeds).
//
// Low orders, p + q <= 2: a grid search (Muler, Pena and Yohai start their
// BIP estimates this way). The coefficients take the 20 values
// -0.95, -0.85, ..., 0.95: (phi) or (theta) alone, (phi, theta) on the
// product grid; an AR(2) runs over pairs of partial autocorrelations (r1, r2)
// mapped to phi = (r1 (1 - r2), r2) by the Durbin-Levinson recursion, and an
// MA(2) over theta = -(that map), whose MA polynomial is the AR polynomial of
// -theta. Points outside the admissible region (admissible_region.hpp) are
// skipped; the point with the smallest criterion is the start.
//
// Higher orders, p + q > 2: a robust Durbin-Levinson search (in the spirit of
// the robust autoregression fits of Maronna, Martin and Yohai's textbook),
// whose cost grows linearly with the order. A long autoregression of order
//   m = p                                  (q = 0),
//   m = max(2 max(p, q) + 1, p + q + 2)    (q > 0),
// at most (L - 2) / 3 for the L observations searched, is built one partial
// autocorrelation at a time: r_k is the value among -0.95, -0.90, ..., 0.95
// that minimises the criterion of the AR(k) with coefficients
// DL(r_1, ..., r_k), the earlier r_j held fixed. For q = 0 that AR(p) is the
// start. For q > 0 its BIP residuals a_t over the whole series give bounded
// innovations b_t = s psi_opt(a_t / s) (s its innovation scale) and the
// cleaned series c_t = y_t - a_t + b_t; then, as in the Hannan-Rissanen
// regression but on these robust ingredients, c_t - mu is regressed by least
// squares on c_{t-1..t-p} - mu and b_{t-1..t-q} (t >= m + max(p, q)), the
// rows whose residual exceeds 2.5 times the S M-scale of the residuals are
// dropped and the regression is solved again.
//
// Every route ends inside the admissible region: coefficients outside it are
// multiplied by 0.9, 0.8, 0.6, 0.4 and finally 0, the first factor that
// brings them in being kept.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <quorvex/fitting.hpp>
#include <quorvex/records.hpp>
#include <vector>

namespace quorvex {

// The grid of one coefficient the start searches (and the seasonal factors'
// start, factor_start.hpp): 20 values, -0.95 to 0.95 in steps of 0.1.
constexpr int k_start_grid_points = 20;
inline double start_grid_value(int i) { return -0.95 + 0.1 * i; }

struct robust_start_point {
  arma_params params;  // in the units of the series
  double criterion;    // BIP-S at the innovation scale there, in the units of the series
};

// The robust Durbin-Levinson search chooses r_1, r_2, ... one at a time, each
// with the earlier ones held, on a criterion that reads only the series and
// the AR(k) itself: the r_1 .. r_m of the long autoregression of order m are
// the first m of every longer one. The fits of a model search on one series
// (fit_settings::start_memo) keep them here, keyed by the standardised
// observations the search reads and their median, so that a fit takes the
// prefix it needs and extends it: its start is the one it finds alone, at the
// cost of the r_k no earlier fit has chosen. (A seasonal model's expanded MA
// order runs past 12, and its long autoregression past 27: the search is most
// of such a fit's work.) Fits on several threads share one: an extension runs
// outside the lock, one at a time per series.
struct robust_start_memo {
  struct entry {
    std::vector<double> key;         // the observations searched, then the median
    std::vector<double> pacf;        // r_1, r_2, ... chosen so far
    std::vector<std::int64_t> work;  // the counted work of choosing each
    bool extending = false;          // a fit is choosing the next ones
  };
  std::mutex lock;
  std::condition_variable extended;             // an extension has ended
  std::vector<std::shared_ptr<entry>> entries;  // the most recently used last
};

// The model must have passed check_model and check_hannan_rissanen_length.
// memo: null, or the search's memo (see above); the start is the same either
// way.
robust_start_point robust_start(const arma_model& model, robust_start_memo* memo = nullptr);

}  // namespace quorvex
