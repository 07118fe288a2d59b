// The outlier effects of each type: declared in the public header <quorvex/outlier_effects.hpp>,
// which the bindings include; the library's own files include it through this one.
#pragma once

#include <quorvex/outlier_effects.hpp>
#include <utility>

namespace quorvex {

// What outlier_effects reads a position with, kept so that typed_outliers can
// take each event it types out of the residuals in place: the integrated
// model's residuals, the signatures and the suffix sums of the residuals.
class outlier_reader {
 public:
  // The model and its residuals, as outlier_effects takes them (and throws).
  outlier_reader(const vector& y, const vector& phi, const vector& theta, double mu, double sigma,
                 double decay, int d, int seasonal_differences, int period);

  // The sums a position's statistics are made of, for the four types: the
  // cross products of the signature with the residuals over the window, and
  // the signature's sum of squares, both with a level shift's part past the
  // window included.
  struct sums {
    double cross[k_outlier_types];
    double square[k_outlier_types];
  };
  // Throws std::invalid_argument for a position outside the series.
  sums at(long t0) const;
  // The same in two parts: the window's sums, and the level shift's part
  // past the window (from the suffix sums, at no cost per position), which
  // remove() moves for every position before the residuals it changes.
  sums window_sums(long t0) const;
  void add_tail(long t0, sums& s) const;
  // The size and statistic of an outlier of the type with these sums.
  void effect(const sums& s, int type, double& size, double& statistic) const;

  // Whether remove() takes an event at t0 out exactly: the residuals move by
  // the signature from t0 on, as the recursion's linearity says, when there
  // are no gaps and t0 is past the pre-sample values. (Only for a model
  // without integration: with two differences, the in-place residuals of a
  // few series parted from those of the series less the events' paths by
  // more than rounding, which is not understood yet.)
  bool removes_in_place(long t0) const { return !integrated_ && !gaps_ && t0 >= r_; }
  // Takes the event (type, size w) at t0 out of the residuals in place,
  // e_t -= w x_{t-t0} for t >= t0 with the whole signature (not only the
  // window's), and returns the range [from, to) of the residuals it moved;
  // beyond it the signature is below 1e-20 of its largest value.
  std::pair<int, int> remove(long t0, outlier_type type, double w);
  // Whether the window of a position reads residuals in [from, to).
  bool window_reads(long t0, std::pair<int, int> range) const;

 private:
  void refresh_suffix(int to);

  vector phi_, y_;
  double sigma_ = 1.0, decay_ = 0.0;
  int n_ = 0, r_ = 0, window_ = 0;
  bool gaps_ = false, integrated_ = false;
  vector e_;
  vector c_;                   // pi weights c_0 .. c_{n-1}
  int tail_ = 0;               // past it, |c_j| < 1e-20 max |c|
  Eigen::MatrixXd signature_;  // the window's, by type
  double settled_ = 0.0;
  vector suffix_, observed_;
};

}  // namespace quorvex
