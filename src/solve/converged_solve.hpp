// The package's minimiser of one stage criterion, built so that "converged"
// means the point is a minimum to the requested precision.
//
// Descent. Least-squares forms (stage_criteria.hpp) run Levenberg-Marquardt
// on the residuals with their automatic Jacobian; the other criteria run
// BFGS with a backtracking line search on the automatic gradient.
//
// Finish. Every solve ends with Newton steps on the Hessian H obtained by
// forward differences of the automatic gradient (k more gradients). At x with
// gradient g and H positive definite, the local quadratic model promises a
// further decrease of at most
//   decrement = g' H^{-1} g / 2;
// the solve is converged when decrement <= tol * f, with f the solver form of
// the criterion (positive for every stage). This tests the point itself, not
// the size of the last step, so a solve that stalls far from a minimum is
// never reported converged. When H is not positive definite the point is not
// a minimum: the step uses |H| (eigenvalues made positive) and the solve
// continues.
//
// Kinks. When no step along the Newton direction lowers the criterion while
// the decrement is still above tol (a kink, where the minimum of a
// non-smooth criterion sits, or noise larger than tol), a compass search
// finishes the solve: probes of shrinking size in every coordinate and along
// the Newton step, down to 1e-8 (relative). It ends converged at a point no
// probe improves by more than tol * |f|.
//
// Endings (the statuses of solve/solve_status.hpp): converged; merged
// (headed for a known minimum of settings.merge_targets); iteration limit
// (maxiter descent and Newton iterations together); interrupted; non-finite
// criterion (at the start); flat criterion (a zero gradient and Hessian:
// nothing to minimise); line search failure; boundary (the estimate tends to
// the edge of the stationary or invertible region: its partial
// autocorrelations are within 1e-7 of +-1, where the criterion keeps falling
// towards a limit it never reaches).
#pragma once

#include <Eigen/Core>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "solve/minimiser.hpp"
#include "solve/solve_summary.hpp"
#include "solve/stage_criteria.hpp"
#include "solve/stop_callback.hpp"

namespace quorvex {

struct converged_solve_settings {
  double tol = 1e-10;
  int maxiter = 1000;
  // Polled every iteration; may be empty. newton_minimiser::minimise sets it
  // from the stop callback it is given.
  stop_callback stop_requested;
  // Minima that other solves of the same criterion have already converged to
  // (solver coordinates), or null. Where the local model of this solve points
  // at one of them (its Gauss-Newton or Newton step lands within merge_radius
  // of it in every coordinate), the solve would only retrace the other's last
  // steps to the same point: it ends at once with status "merged". The
  // radius is in solver coordinates (partial autocorrelations through tanh,
  // mu on the standardised series), where two maxima of one likelihood lie
  // far further apart than 1e-2: with 1e-2 instead of 1e-4 the later starts
  // of the mle road merge one to three iterations sooner, and on the fits of
  // bench/fit_floor_check.py (300 short series, where several maxima are
  // common), bench/engine_equivalence.py and the 600 contaminated series of
  // bench/mle_local_optima.py no estimate moved.
  const std::vector<vector>* merge_targets = nullptr;
  double merge_radius = 1e-2;
  // Whether a least-squares solve may end with its descent: when the
  // Levenberg-Marquardt iteration hands over because the Gauss-Newton
  // estimate of the remaining decrease, b'(J'J)^{-1}b with b = J'r (the
  // Newton decrement of the Gauss-Newton Hessian 2 J'J), is below a tenth of
  // tol * f, the solve ends converged there without the Newton finish and
  // its k difference gradients. For a solve whose end only starts another
  // solve (mle's start at the ols optimum): the point is that of the full
  // solve to about the step the finish would still take. Other forms and
  // other endings of the descent run the finish as usual.
  bool descent_may_finish = false;
  // Whether the Levenberg-Marquardt descent of a criterion of x alone
  // evaluates each trial point with its derivatives (one jet pass, read at
  // once when the step is taken, as most are) instead of its value first and
  // the derivatives after. The two differ only in the rounding of the trial
  // values (a jet's filter settles when its partials do); a solve that ends
  // at no minimum ends wherever that rounding leads it, and false repeats
  // the path of the value-first descent.
  bool trial_derivatives = true;
};

struct converged_solve_outcome {
  vector x;  // solver coordinates at the end
  // The ending, iterations (descent and Newton together), evaluations of
  // the criterion and gradient, and the solver form at x (final_value).
  solve_summary summary;
  double decrement = 0;  // g' H^{-1} g / 2 at the end (NaN if H was not positive definite)
};

namespace solve_detail {
class evaluator;
}

// The solver's storage for one functor (the outputs, their Jacobian and the
// jet buffers, each of the series' length), kept for solves of the same
// criterion from several starts, so that each solve after the first
// allocates none of it afresh. Holds a reference to the functor.
class solve_workspace {
 public:
  explicit solve_workspace(const stage_functor& functor);
  ~solve_workspace();
  solve_workspace(const solve_workspace&) = delete;
  solve_workspace& operator=(const solve_workspace&) = delete;

 private:
  friend converged_solve_outcome converged_solve(solve_workspace&, const vector&,
                                                 const converged_solve_settings&);
  std::unique_ptr<solve_detail::evaluator> eval_;
};

// Minimises the functor's solver form from x0.
converged_solve_outcome converged_solve(const stage_functor& functor, const vector& x0,
                                        const converged_solve_settings& settings);
// The same with the storage of a workspace (of the functor to minimise).
converged_solve_outcome converged_solve(solve_workspace& workspace, const vector& x0,
                                        const converged_solve_settings& settings);

// The converged solve behind the minimiser interface (solve/minimiser.hpp),
// on the functor of a workspace, with the given settings (their
// stop_requested is the stop callback each solve is given).
class newton_minimiser : public minimiser {
 public:
  newton_minimiser(solve_workspace& workspace, const converged_solve_settings& settings)
      : workspace_(workspace), settings_(settings) {}
  solve_summary minimise(vector& x, const stop_callback& stop) override;
  // g' H^{-1} g / 2 at the end of the last solve (NaN if H was not positive
  // definite).
  double decrement() const { return decrement_; }

 private:
  solve_workspace& workspace_;
  converged_solve_settings settings_;
  double decrement_ = 0;
};

// The value and automatic gradient of the solver form at x (false outside the
// domain).
bool stage_gradient(const stage_functor& functor, const vector& x, double& f, vector& g);

// For a least-squares form (r_t, t < n, with f = sum r_t^2): f, J'J and J'r at
// x as the Levenberg-Marquardt descent reads them, summed from the automatic
// partials without storing the Jacobian J (false outside the domain, or for a
// form that is no least-squares one).
bool stage_normal_equations(const stage_functor& functor, const vector& x, double& f,
                            Eigen::MatrixXd& jtj, vector& jtr);

// Forward-difference Hessian of the automatic gradient of the solver form at
// x, symmetrised. Steps of 1e-6 max(1, |x_i|): the truncation error (of order
// the step) and the rounding of the gradients divided by the step are both
// near 1e-7 relative for a smooth criterion, ample for a Newton step and a
// covariance. A step that leaves the domain is taken backwards; NaN entries
// where neither side can be evaluated.
Eigen::MatrixXd stage_hessian(const stage_functor& functor, const vector& x);

// Both at once: f and g as stage_gradient gives them (false where it fails),
// and h as stage_hessian, without differentiating at x twice.
bool stage_gradient_and_hessian(const stage_functor& functor, const vector& x, double& f, vector& g,
                                Eigen::MatrixXd& h);

}  // namespace quorvex
