#include "solve/converged_solve.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <quorvex/interruption.hpp>
#include <utility>
#include <vector>

#include "solve/ceres_minimiser.hpp"

namespace quorvex {
namespace {

// Levenberg-Marquardt damping: start, growth on a rejected step, and the
// point at which the descent hands over to the Newton finish.
constexpr double k_initial_damping = 1e-3;
constexpr double k_damping_growth = 4.0;
constexpr double k_max_damping = 1e16;
// The descent phases stop once their own estimate of the remaining decrease
// is below this fraction of tol * f; the Newton finish then decides.
constexpr double k_descent_handover = 0.1;
// Armijo constant and step limits of the line searches.
constexpr double k_armijo = 1e-4;
constexpr int k_max_backtracks = 50;
// The compass search after a failed line search: first and last probe sizes,
// relative to 1 + |x_i| (about the precision a kink allows in the estimates).
constexpr double k_compass_first_step = 1e-3;
constexpr double k_compass_min_step = 1e-8;
// Forward-difference step of the Hessian, relative to max(1, |x_i|).
constexpr double k_hessian_step = 1e-6;
// Eigenvalues of H below this fraction of the largest count as zero or
// negative: the point is not a strict minimum.
constexpr double k_definite_ratio = 1e-13;
// Partial autocorrelations this close to +-1 mean the estimate runs to the
// boundary of the region.
constexpr double k_boundary_margin = 1e-7;

}  // namespace

namespace solve_detail {

// The output jets of the evaluators of one thread, handed from each
// evaluator that ends to the next that starts: a fit makes several (its
// solves' stages, the covariance), and on a long series each buffer is
// megabytes that the allocator would otherwise map, fault in page by page
// and zero afresh for every one of them (about a tenth of an mle fit of 10^4
// values). A buffer is only ever longer than the outputs it holds. What a
// thread keeps after its fits is bounded: at most k_pooled_buffers buffers
// of at most k_pooled_jets jets (series up to 131,072 values), about 21 MB;
// a longer series' buffers are freed, as before.
class jet_buffer_pool {
 public:
  // The shortest spare buffer that holds `size` jets, or a new one.
  std::vector<jet> take(std::size_t size) {
    std::size_t best = spare_.size();
    for (std::size_t i = 0; i < spare_.size(); ++i) {
      if (spare_[i].size() >= size &&
          (best == spare_.size() || spare_[i].size() < spare_[best].size()))
        best = i;
    }
    if (best == spare_.size()) return std::vector<jet>(size);
    std::vector<jet> out = std::move(spare_[best]);
    spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(best));
    return out;
  }
  // Kept in place of the shortest spare when the pool is full and it is
  // longer (series of several lengths on one thread keep the longest).
  void give(std::vector<jet>&& buffer) {
    if (buffer.empty() || buffer.size() > k_pooled_jets) return;
    if (spare_.size() < k_pooled_buffers) {
      spare_.push_back(std::move(buffer));
      return;
    }
    std::size_t shortest = 0;
    for (std::size_t i = 1; i < spare_.size(); ++i)
      if (spare_[i].size() < spare_[shortest].size()) shortest = i;
    if (spare_[shortest].size() < buffer.size()) spare_[shortest] = std::move(buffer);
  }

 private:
  static constexpr std::size_t k_pooled_jets = std::size_t{1} << 17;  // 5.2 MB
  static constexpr std::size_t k_pooled_buffers = 4;
  std::vector<std::vector<jet>> spare_;
};

jet_buffer_pool& thread_jet_buffers() {
  thread_local jet_buffer_pool pool;
  return pool;
}

// The functor's outputs and their derivatives by forward-mode automatic
// differentiation, k_jet_stride coordinates per pass: each pass seeds the
// jets of x with unit partials for its coordinates; the values come from the
// last pass. (The passes of ceres' DynamicAutoDiffCostFunction, with its jet
// buffers kept from one evaluation to the next instead of allocated, and
// zeroed, at each: on a long series they are megabytes.)
//
// A least-squares form has n outputs r_t, and what its solve reads of the
// n x k Jacobian J is only J'J and J'r (the gradient is 2 J'r). Both are
// summed here straight from the output jets, pass block by pass block (block
// (a, b) of J'J is the sum over t of the outer product of the partials of
// passes a and b, four by four), so the Jacobian itself is never stored: on a
// series of 10^4 a product of the stored n x 3 Jacobian with itself cost
// about as much as the jet pass that made it.
class evaluator {
 public:
  explicit evaluator(const stage_functor& functor)
      : functor_(functor),
        k_(functor.coordinates().size()),
        outputs_(std::max(functor.num_outputs(), 1)),
        passes_(std::max((k_ + k_jet_stride - 1) / k_jet_stride, 1)),
        least_squares_(functor.of().least_squares()),
        // Criteria that are functions of x alone (ols, mle); the others
        // warm-start their M-scales from the previous evaluation.
        reusable_(functor.of().depends_on_params_alone()),
        input_jets_(static_cast<std::size_t>(std::max(k_, 1))),
        values_(outputs_),
        normal_matrix_(k_, k_),
        normal_vector_(k_),
        first_row_(k_) {
    // A least-squares form keeps every pass's outputs for the cross blocks
    // of J'J; the other forms need only the pass at hand. The buffers may be
    // longer than the outputs (thread_jet_buffers).
    const int buffers = least_squares_ ? passes_ : 1;
    for (int i = 0; i < buffers; ++i)
      output_jets_.push_back(thread_jet_buffers().take(static_cast<std::size_t>(outputs_)));
  }
  ~evaluator() {
    for (std::vector<jet>& buffer : output_jets_) thread_jet_buffers().give(std::move(buffer));
  }
  evaluator(const evaluator&) = delete;
  evaluator& operator=(const evaluator&) = delete;

  int k() const { return k_; }
  bool least_squares() const { return least_squares_; }
  // Whether x has run to the edge of the stationary or invertible region.
  bool at_boundary(const vector& x) const {
    return functor_.coordinates().boundary_closeness(x) > 1.0 - k_boundary_margin;
  }
  int evaluations = 0;

  bool value(const vector& x, double& f) {
    ++evaluations;
    differentiated_at_.resize(0);  // values_ no longer belong to it
    const double* blocks[1] = {x.data()};
    if (!functor_(blocks, values_.data())) return false;
    f = least_squares_ ? values_.squaredNorm() : values_[0];
    return std::isfinite(f);
  }

  // Whether a point differentiated is held until the next evaluation (the
  // criteria of x alone): a differentiation at a trial point is then not
  // repeated once the point is taken.
  bool holds_points() const { return reusable_; }

  // f at x as value() gives it, by the differentiation that gradient() then
  // reads at x without evaluating again (holds_points()).
  bool value_with_derivatives(const vector& x, double& f) {
    ++evaluations;
    differentiated_at_.resize(0);
    if (!differentiate(x)) return false;
    if (reusable_) differentiated_at_ = x;
    f = least_squares_ ? values_.squaredNorm() : values_[0];
    return std::isfinite(f);
  }

  // f and gradient; for least-squares forms J'J and J'r at x are then
  // normal_matrix() and normal_vector(), until the next evaluation.
  bool gradient(const vector& x, double& f, vector& g) {
    // The same point as the last differentiation (the descent's first point,
    // the Newton finish's first point after the descent): its outputs and
    // derivatives are still held.
    const bool held = reusable_ && differentiated_at_.size() == x.size() &&
                      std::memcmp(differentiated_at_.data(), x.data(),
                                  sizeof(double) * static_cast<std::size_t>(x.size())) == 0;
    if (!held) {
      ++evaluations;
      differentiated_at_.resize(0);
      if (!differentiate(x)) return false;
      if (reusable_) differentiated_at_ = x;
    }
    if (least_squares_) {
      f = values_.squaredNorm();
      g = 2.0 * normal_vector_;
    } else {
      f = values_[0];
      g = first_row_;
    }
    return std::isfinite(f) && g.allFinite();
  }

  // J'J is summed when first asked for after a differentiation: the Newton
  // finish and the covariance differentiate only for gradients, and J'J is
  // four fifths of the sums.
  const Eigen::MatrixXd& normal_matrix() {
    if (!normal_matrix_summed_) {
      sum_normal_matrix();
      normal_matrix_summed_ = true;
    }
    return normal_matrix_;
  }
  const vector& normal_vector() const { return normal_vector_; }

 private:
  using block = Eigen::Matrix<double, k_jet_stride, k_jet_stride>;
  using partials = Eigen::Matrix<double, k_jet_stride, 1>;

  // values_ and the derivatives at x.
  bool differentiate(const vector& x) {
    if (k_ == 0) {
      const double* blocks[1] = {x.data()};
      if (!functor_(blocks, values_.data())) return false;
      normal_matrix_.resize(0, 0);
      normal_vector_.resize(0);
      normal_matrix_summed_ = true;
      return true;
    }
    for (int pass = 0; pass < passes_; ++pass) {
      const int first = pass * k_jet_stride;
      const int width = std::min(k_jet_stride, k_ - first);
      for (int i = 0; i < k_; ++i) {
        jet& in = input_jets_[static_cast<std::size_t>(i)];
        in.a = x[i];
        in.v.setZero();
        if (i >= first && i < first + width) in.v[i - first] = 1.0;
      }
      std::vector<jet>& out = output_jets_[least_squares_ ? static_cast<std::size_t>(pass) : 0];
      const jet* blocks[1] = {input_jets_.data()};
      if (!functor_(blocks, out.data())) return false;
      if (!least_squares_) {
        for (int j = 0; j < width; ++j) first_row_[first + j] = out[0].v[j];
      }
    }
    const std::vector<jet>& last = output_jets_[least_squares_ ? passes_ - 1 : 0];
    for (int t = 0; t < outputs_; ++t) values_[t] = last[static_cast<std::size_t>(t)].a;
    if (least_squares_) sum_normal_vector();
    normal_matrix_summed_ = !least_squares_;
    return true;
  }

  // J'r and J'J from the output jets of the passes (unused partials of the
  // last pass are zero and fall outside the k-vector and the k x k matrix).
  void sum_normal_vector() {
    for (int a = 0; a < passes_; ++a) {
      const std::vector<jet>& rows_a = output_jets_[static_cast<std::size_t>(a)];
      const int first_a = a * k_jet_stride;
      const int width_a = std::min(k_jet_stride, k_ - first_a);
      partials cross = partials::Zero();
      for (int t = 0; t < outputs_; ++t) {
        cross += values_[t] * rows_a[static_cast<std::size_t>(t)].v;
      }
      normal_vector_.segment(first_a, width_a) = cross.head(width_a);
    }
  }
  void sum_normal_matrix() {
    for (int a = 0; a < passes_; ++a) {
      const std::vector<jet>& rows_a = output_jets_[static_cast<std::size_t>(a)];
      const int first_a = a * k_jet_stride;
      const int width_a = std::min(k_jet_stride, k_ - first_a);
      for (int b = a; b < passes_; ++b) {
        const std::vector<jet>& rows_b = output_jets_[static_cast<std::size_t>(b)];
        const int first_b = b * k_jet_stride;
        const int width_b = std::min(k_jet_stride, k_ - first_b);
        block sum = block::Zero();
        for (int t = 0; t < outputs_; ++t) {
          sum.noalias() += rows_a[static_cast<std::size_t>(t)].v *
                           rows_b[static_cast<std::size_t>(t)].v.transpose();
        }
        normal_matrix_.block(first_a, first_b, width_a, width_b) =
            sum.topLeftCorner(width_a, width_b);
        if (b != a) {
          normal_matrix_.block(first_b, first_a, width_b, width_a) =
              sum.topLeftCorner(width_a, width_b).transpose();
        }
      }
    }
  }

  const stage_functor& functor_;
  int k_;
  int outputs_;
  int passes_;
  bool least_squares_;
  bool reusable_;
  vector differentiated_at_;  // x of values_ and the derivatives (empty: none)
  std::vector<jet> input_jets_;
  std::vector<std::vector<jet>> output_jets_;  // a buffer a pass (least squares), or one
  vector values_;
  Eigen::MatrixXd normal_matrix_;     // J'J (least squares)
  bool normal_matrix_summed_ = true;  // whether normal_matrix_ is that of the last differentiation
  vector normal_vector_;              // J'r (least squares)
  vector first_row_;                  // the gradient of a single output
};

}  // namespace solve_detail

namespace {

using solve_detail::evaluator;

// Whether a step from x lands on a known minimum (settings.merge_targets).
bool lands_on_target(const converged_solve_settings& settings, const vector& x,
                     const vector& step) {
  if (settings.merge_targets == nullptr || !step.allFinite()) return false;
  const vector landing = x + step;
  for (const vector& target : *settings.merge_targets) {
    if (target.size() == x.size() &&
        (landing - target).cwiseAbs().maxCoeff() <= settings.merge_radius) {
      return true;
    }
  }
  return false;
}

bool stop(const converged_solve_settings& settings) {
  return settings.stop_requested && settings.stop_requested();
}

// Whether a descent must end before its next iteration: a stop request or
// the iteration limit, recorded as the outcome's status.
bool must_end(const converged_solve_settings& settings, converged_solve_outcome& out) {
  if (stop(settings)) {
    out.summary.status = solve_status::interrupted;
    return true;
  }
  if (out.summary.iterations >= settings.maxiter || work_limit_reached()) {
    out.summary.status = solve_status::iteration_limit;
    return true;
  }
  return false;
}

// Levenberg-Marquardt until its Gauss-Newton estimate of the remaining
// decrease is below the hand-over level. Returns false when the outcome is
// final (iteration limit, interrupted).
// Sets `estimated` to the Gauss-Newton estimate of the remaining decrease
// when that estimate is what ended it (NaN otherwise).
bool levenberg_marquardt(evaluator& eval, const converged_solve_settings& settings, vector& x,
                         double& f, vector& g, converged_solve_outcome& out, double& estimated) {
  estimated = std::numeric_limits<double>::quiet_NaN();
  vector trial;
  // The normal equations a = J'J and b = J'r at x, as the evaluator summed
  // them with the derivatives (a trial value replaces the residuals; a
  // rejected step keeps a and b).
  Eigen::MatrixXd a;
  vector b;
  const auto differentiate = [&] {
    if (!eval.gradient(x, f, g)) return false;
    a = eval.normal_matrix();
    b = eval.normal_vector();
    return true;
  };
  if (!differentiate()) return true;
  double damping = k_initial_damping;
  while (true) {
    if (must_end(settings, out)) return false;
    const Eigen::LDLT<Eigen::MatrixXd> gauss_newton(a);
    if (gauss_newton.info() == Eigen::Success) {
      const vector step = gauss_newton.solve(-b);
      if (lands_on_target(settings, x, step)) {
        out.summary.status = solve_status::merged;
        return false;
      }
      const double estimate = -b.dot(step);
      if (step.allFinite() && estimate <= k_descent_handover * settings.tol * f) {
        estimated = estimate;
        return true;
      }
    }
    const double largest = a.diagonal().maxCoeff();
    if (!(largest > 0.0)) return true;
    Eigen::MatrixXd damped = a;
    for (int i = 0; i < eval.k(); ++i) damped(i, i) += damping * std::max(a(i, i), largest * 1e-12);
    const vector step = damped.ldlt().solve(-b);
    ++out.summary.iterations;
    double f_trial = 0.0;
    trial = x + step;
    // Most trial steps are taken: where the evaluator holds its points, the
    // trial is differentiated at once, and the derivatives at the new x cost
    // no further pass (a rejected step wastes one jet pass instead of a
    // plain evaluation).
    const bool with_derivatives = settings.trial_derivatives && eval.holds_points();
    const bool trial_value =
        step.allFinite() && (with_derivatives ? eval.value_with_derivatives(trial, f_trial)
                                              : eval.value(trial, f_trial));
    if (!trial_value || !(f_trial < f)) {
      damping *= k_damping_growth;
      if (damping > k_max_damping) return true;
      continue;
    }
    const double predicted = -(2.0 * b.dot(step) + step.dot(a * step));
    const double ratio = predicted > 0.0 ? (f - f_trial) / predicted : 0.0;
    const double decrease = f - f_trial;
    x = trial;
    if (eval.at_boundary(x)) {
      f = f_trial;
      out.summary.status = solve_status::boundary;
      return false;
    }
    if (!differentiate()) return true;
    damping *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * ratio - 1.0, 3));
    if (decrease <= k_descent_handover * settings.tol * f) return true;
  }
}

// Backtracking along a descent direction d (g'd < 0): the first step
// alpha = 1, 1/2, ... (refined by quadratic interpolation) with sufficient
// decrease. Returns false when no step lowers f.
bool line_search(evaluator& eval, const vector& x, double f, const vector& g, const vector& d,
                 vector& x_new, double& f_new) {
  const double slope = g.dot(d);
  double alpha = 1.0;
  double best_alpha = 0.0, best_f = f;
  for (int i = 0; i < k_max_backtracks; ++i) {
    const vector trial = x + alpha * d;
    double f_trial = 0.0;
    const bool ok = eval.value(trial, f_trial);
    if (ok && f_trial < best_f) {
      best_f = f_trial;
      best_alpha = alpha;
    }
    if (ok && f_trial <= f + k_armijo * alpha * slope) break;
    double next = 0.5 * alpha;
    if (ok && slope < 0.0) {
      const double curvature = f_trial - f - alpha * slope;
      if (curvature > 0.0)
        next = std::clamp(-slope * alpha * alpha / (2.0 * curvature), 0.1 * alpha, 0.5 * alpha);
    }
    alpha = next;
  }
  if (!(best_alpha > 0.0)) return false;
  x_new = x + best_alpha * d;
  f_new = best_f;
  return true;
}

// BFGS until its own estimate of the remaining decrease is small.
bool bfgs(evaluator& eval, const converged_solve_settings& settings, vector& x, double& f,
          vector& g, converged_solve_outcome& out) {
  const int k = eval.k();
  Eigen::MatrixXd inverse = Eigen::MatrixXd::Identity(k, k);
  bool scaled = false;
  vector x_new, g_new;
  while (true) {
    if (must_end(settings, out)) return false;
    vector d = -inverse * g;
    if (!(g.dot(d) < 0.0)) {
      inverse.setIdentity();
      d = -g;
    }
    if (scaled && -g.dot(d) * 0.5 <= k_descent_handover * settings.tol * f) return true;
    if (!(g.squaredNorm() > 0.0)) return true;
    double f_new = f;
    if (!line_search(eval, x, f, g, d, x_new, f_new)) return true;
    ++out.summary.iterations;
    double f_checked = 0.0;
    if (!eval.gradient(x_new, f_checked, g_new)) return true;
    const vector s = x_new - x;
    const vector change = g_new - g;
    const double sy = s.dot(change);
    const double decrease = f - f_new;
    if (sy > 1e-12 * s.norm() * change.norm()) {
      if (!scaled) {
        inverse = Eigen::MatrixXd::Identity(k, k) * (sy / change.squaredNorm());
        scaled = true;
      }
      const double rho = 1.0 / sy;
      const Eigen::MatrixXd left = Eigen::MatrixXd::Identity(k, k) - rho * s * change.transpose();
      inverse = left * inverse * left.transpose() + rho * s * s.transpose();
    }
    x = x_new;
    f = f_checked;
    g = g_new;
    if (eval.at_boundary(x)) {
      out.summary.status = solve_status::boundary;
      return false;
    }
    if (decrease <= k_descent_handover * settings.tol * f) return true;
  }
}

}  // namespace

bool stage_gradient(const stage_functor& functor, const vector& x, double& f, vector& g) {
  evaluator eval(functor);
  return eval.gradient(x, f, g);
}

bool stage_normal_equations(const stage_functor& functor, const vector& x, double& f,
                            Eigen::MatrixXd& jtj, vector& jtr) {
  evaluator eval(functor);
  vector g;
  if (!eval.least_squares() || !eval.gradient(x, f, g)) return false;
  jtj = eval.normal_matrix();
  jtr = eval.normal_vector();
  return true;
}

namespace {

// The finish of a solve whose line search failed: a compass search. Where the
// criterion has a kink (the filtered tau estimator's robust filter switches its Huber step where a
// standardised prediction error crosses +-1.55), the minimum sits on the kink,
// the difference Hessian there is meaningless and no step along the Newton
// direction lowers f. Probing x +- s e_i in every coordinate and along the
// last Newton step d, moving to any probe that lowers f by more than
// tol * |f| and halving s when none does, ends at a point no probe of size
// k_compass_min_step improves: a minimum to that precision along those
// directions, which is what "converged" means for a kinked criterion. False
// when it stops short (a stop request, the iteration or work limit; the
// status says which).
bool compass_finish(evaluator& eval, const converged_solve_settings& settings, const vector& d,
                    vector& x, double& f, converged_solve_outcome& out) {
  const int k = eval.k();
  const double d_norm = d.norm();
  double step = k_compass_first_step;
  vector trial;
  while (step >= k_compass_min_step) {
    if (must_end(settings, out)) return false;
    ++out.summary.iterations;
    bool moved = false;
    for (int i = 0; i <= k && !moved; ++i) {
      if (i == k && !(d_norm > 0.0)) break;
      for (double sign : {1.0, -1.0}) {
        trial = x;
        if (i < k) {
          trial[i] += sign * step * (1.0 + std::abs(x[i]));
        } else {
          trial += (sign * step / d_norm) * d;
        }
        double f_trial = 0.0;
        if (eval.value(trial, f_trial) && f_trial < f - settings.tol * std::abs(f)) {
          x = trial;
          f = f_trial;
          moved = true;
          break;
        }
      }
    }
    if (!moved) step *= 0.5;
  }
  return true;
}

Eigen::MatrixXd hessian_with(evaluator& eval, const vector& x, const vector& g) {
  const int k = eval.k();
  Eigen::MatrixXd h(k, k);
  vector shifted = x, g_step;
  double f_step = 0.0;
  for (int j = 0; j < k; ++j) {
    const double step = k_hessian_step * std::max(1.0, std::abs(x[j]));
    shifted[j] = x[j] + step;
    const double actual = shifted[j] - x[j];
    if (eval.gradient(shifted, f_step, g_step)) {
      h.col(j) = (g_step - g) / actual;
    } else {
      // Outside the domain on this side (an estimate at the edge of mle's
      // stationary region with enforcement off): the other side.
      shifted[j] = x[j] - step;
      if (eval.gradient(shifted, f_step, g_step)) {
        h.col(j) = (g - g_step) / (x[j] - shifted[j]);
      } else {
        h.col(j).setConstant(std::numeric_limits<double>::quiet_NaN());
      }
    }
    shifted[j] = x[j];
  }
  return 0.5 * (h + h.transpose());
}

}  // namespace

Eigen::MatrixXd stage_hessian(const stage_functor& functor, const vector& x) {
  evaluator eval(functor);
  double f = 0.0;
  vector g;
  if (!eval.gradient(x, f, g)) {
    const int k = functor.coordinates().size();
    return Eigen::MatrixXd::Constant(k, k, std::numeric_limits<double>::quiet_NaN());
  }
  return hessian_with(eval, x, g);
}

bool stage_gradient_and_hessian(const stage_functor& functor, const vector& x, double& f, vector& g,
                                Eigen::MatrixXd& h) {
  evaluator eval(functor);
  if (!eval.gradient(x, f, g)) return false;
  h = hessian_with(eval, x, g);
  return true;
}

solve_workspace::solve_workspace(const stage_functor& functor)
    : eval_(std::make_unique<solve_detail::evaluator>(functor)) {}
solve_workspace::~solve_workspace() = default;

solve_summary newton_minimiser::minimise(vector& x, const stop_callback& stop) {
  settings_.stop_requested = stop;
  converged_solve_outcome out = converged_solve(workspace_, x, settings_);
  x = std::move(out.x);
  decrement_ = out.decrement;
  return std::move(out.summary);
}

converged_solve_outcome converged_solve(const stage_functor& functor, const vector& x0,
                                        const converged_solve_settings& settings) {
  solve_workspace workspace(functor);
  return converged_solve(workspace, x0, settings);
}

converged_solve_outcome converged_solve(solve_workspace& workspace, const vector& x0,
                                        const converged_solve_settings& settings) {
  ensure_logging();
  evaluator& eval = *workspace.eval_;
  // The count is the workspace's over all its solves: this solve's is the
  // difference.
  const int evaluations_before = eval.evaluations;
  converged_solve_outcome out;
  out.x = x0;
  out.decrement = std::numeric_limits<double>::quiet_NaN();
  vector& x = out.x;
  double f = 0.0;
  vector g;
  // The value at the end and this solve's evaluations, whichever way it ends.
  const auto finish = [&] {
    out.summary.final_value = f;
    out.summary.evaluations = eval.evaluations - evaluations_before;
  };
  bool go_on = eval.gradient(x, f, g);
  if (go_on) {
    double estimated = std::numeric_limits<double>::quiet_NaN();
    go_on = eval.least_squares() ? levenberg_marquardt(eval, settings, x, f, g, out, estimated)
                                 : bfgs(eval, settings, x, f, g, out);
    if (go_on && settings.descent_may_finish && !std::isnan(estimated)) {
      out.decrement = estimated;
      out.summary.status = eval.at_boundary(x) ? solve_status::boundary : solve_status::converged;
      finish();
      return out;
    }
    // The descent's endings are its own; a point it leaves without a finite
    // gradient is not.
    if (go_on && !eval.gradient(x, f, g)) {
      out.summary.status = solve_status::non_finite_criterion;
      finish();
      return out;
    }
  } else {
    out.summary.status = solve_status::non_finite_criterion;
  }
  if (!go_on) {
    finish();
    return out;
  }

  // Newton finish.
  vector x_new;
  while (true) {
    if (stop(settings)) {
      out.summary.status = solve_status::interrupted;
      break;
    }
    const Eigen::MatrixXd h = hessian_with(eval, x, g);
    if (!h.allFinite()) {
      out.summary.status = solve_status::non_finite_criterion;
      break;
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(h);
    const vector values = eigen.eigenvalues();
    const double largest = values.cwiseAbs().maxCoeff();
    if (!(largest > 0.0)) {
      out.summary.status =
          g.squaredNorm() > 0.0 ? solve_status::line_search_failure : solve_status::flat_criterion;
      break;
    }
    const bool definite = values.minCoeff() > k_definite_ratio * largest;
    vector inverse_values(values.size());
    for (Eigen::Index i = 0; i < values.size(); ++i)
      inverse_values[i] = 1.0 / std::max(std::abs(values[i]), k_definite_ratio * largest);
    const Eigen::MatrixXd& vectors = eigen.eigenvectors();
    const vector step = -(vectors * (inverse_values.asDiagonal() * (vectors.transpose() * g)));
    const double decrement = -0.5 * g.dot(step);
    out.decrement = definite ? decrement : std::numeric_limits<double>::quiet_NaN();
    if (definite && lands_on_target(settings, x, step)) {
      out.summary.status = solve_status::merged;
      break;
    }
    if (definite && decrement <= settings.tol * f) {
      // At a minimum to the requested precision; the last Newton step is
      // taken when it lowers f, as it does on a smooth criterion.
      double f_new = 0.0;
      const vector trial = x + step;
      if (eval.value(trial, f_new) && f_new < f) {
        x = trial;
        f = f_new;
      }
      out.summary.status = solve_status::converged;
      break;
    }
    if (out.summary.iterations >= settings.maxiter || work_limit_reached()) {
      out.summary.status = solve_status::iteration_limit;
      break;
    }
    ++out.summary.iterations;
    double f_new = f;
    if (!line_search(eval, x, f, g, step, x_new, f_new)) {
      if (compass_finish(eval, settings, step, x, f, out)) {
        out.summary.status = solve_status::converged;
      }
      break;
    }
    x = x_new;
    if (eval.at_boundary(x)) {
      f = f_new;
      out.summary.status = solve_status::boundary;
      break;
    }
    if (!eval.gradient(x, f, g)) {
      out.summary.status = solve_status::non_finite_criterion;
      break;
    }
  }
  if (out.summary.status != solve_status::interrupted &&
      out.summary.status != solve_status::merged && eval.at_boundary(x)) {
    out.summary.status = solve_status::boundary;
  }
  finish();
  return out;
}

}  // namespace quorvex
