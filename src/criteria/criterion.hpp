// The criteria the package's fits minimise, one type per estimation stage,
// each carrying its own facts: what it is the criterion of, its outputs and
// least-squares form, its domain, the recursion its residuals come from, how
// its value carries to the caller's units, and what inference reads from it.
//
// Stage  criterion c (the estimator's own number)            solver form f
// ols    sum_t e_t^2 (conditional residuals, t >= r)         sum of squares of e_t
// mle    n log(sum e_t^2) + sum log F_t (exact likelihood)   sum of squares of
//                                                            e_t exp(sum log F / 2n): exp(c / n)
// s      M-scale of the n conditional residuals              c
//        (rho_opt_s, delta 1.625), solved to rounding
// bs     M-scale of the BIP residuals at sigma_b, likewise   c
// mm     (1 / (n - p)) sum_t rho_opt(e_t / sigma)            sum of squares of
//        at a fixed sigma                                    sign(u) sqrt(2 rho_opt(u) / m),
//                                                            m = n - p: 2 c
// bmm    sum_t rho_opt(a_t / sigma), BIP residuals a_t       sum of squares of
//        at a fixed sigma                                    sign(u) sqrt(2 rho_opt(u)): 2 c
// ftau   sum log a_t^2 + n log(sigma_M^2 sum rho_tau~(u~_t / sigma_M))
//                                                            exp((c / n - log n) / 2)
//
// Precision. These are the criteria of the estimators of src/estimators (the
// module's, with its specified settings: Ceres cost functors, the M-scale
// stopped at 1e-6, the tau loss with its jump) at the package's converged
// precision, which makes "converged" mean "at a minimum":
//   - every M-scale inside a criterion is solved to rounding
//     (kernels/m_scale_to_precision.hpp) instead of to 1e-6, whose staircase
//     no solver can descend below 1e-6 relative;
//   - the filtered tau criterion's loss is the continuous tau loss (kernels/losses.hpp,
//     rho_tau_continuous), the module's with its outer value lowered from 1
//     to the polynomial's peak.
// The module keeps its own functors: its numbers are specified to the last
// bit, and the two precisions are two criteria, not two copies of one.
// Where a least-squares form exists (ols, mle, mm, bmm), the solver runs
// Levenberg-Marquardt on it: the exact likelihood is a nonlinear least
// squares problem in e_t (prod F_t)^(1/2n), and the bounded losses in their
// signed square roots (u itself for |u| <= 2).
//
// A criterion holds its own copy of the model (the series up to n, with NaN
// at missing values: kernels/gap_recursions.hpp skips them) and its storage,
// reused from one evaluation to the next; one object serves the solves of one
// stage from several starts.
#pragma once

#include <Eigen/Core>
#include <functional>
#include <memory>
#include <quorvex/records.hpp>
#include <string>
#include <vector>

#include "kernels/jet.hpp"
#include "kernels/losses.hpp"

namespace quorvex {

// The recursion a criterion's residuals come from; a fit's outputs, its
// covariance and its information criteria read the same one.
enum class residual_recursion {
  conditional,    // e_t of the ARMA recursion with r pre-sample zeros
  bip,            // a_t of the BIP recursion at a scale
  exact_filter,   // the prediction errors of the exact Gaussian Kalman filter
  robust_filter,  // the rescaled prediction errors of the robust filter
};

// How a fit's precision is read off its criterion: the observed information
// of a Gaussian log-likelihood (ols, mle), or the sandwich of an M-estimator
// of the criterion's residual recursion (every robust criterion). Each
// criterion states which (a pure virtual member), so none can fall through
// to a covariance of NaN.
enum class precision_rule { observed_information, m_estimator };

// What the covariance of an M-estimator of the residual recursion reads: the
// scale that standardises the residuals and the loss's psi and psi'.
struct m_estimator_form {
  double sigma;
  std::function<loss_slopes(double)> slopes;
};

class criterion;

// The facts of one criterion that hold before any data: a row of the table
// of criteria.
struct criterion_facts {
  const char* name;          // the stage's name ("ols", "mle", "s", ...)
  estimation_method method;  // the estimation_method of a fit of this stage
  residual_recursion recursion;
  bool robust;             // a robust criterion (bounded loss or robust scale)
  bool fixed_scale;        // needs a scale given from an earlier stage (mm, bmm)
  bool stationary_domain;  // defined only where the AR part is stationary (mle)
  // The criterion on a model; fixed_scale in the model's units (ignored where
  // the facts say none), bound the BIP recursion's bound cb (bmm: the
  // recursion runs at cb sigma, the loss at sigma; 1 for the others).
  std::unique_ptr<criterion> (*make)(const arma_model& model, double fixed_scale, double bound);
};

class criterion {
 public:
  explicit criterion(const arma_model& model);
  virtual ~criterion();
  criterion(const criterion&) = delete;
  criterion& operator=(const criterion&) = delete;

  virtual const criterion_facts& facts() const = 0;
  const arma_model& model() const { return model_; }
  // The observed values of the series (not NaN), and whether any is missing.
  int observed() const { return observed_; }
  bool gaps() const { return gaps_; }

  // Outputs of one evaluation of the solver form: the residuals of the
  // least-squares form, or one value.
  virtual int num_outputs() const { return 1; }
  virtual bool least_squares() const { return false; }
  // Whether the form is a function of the parameters alone, so that an
  // evaluation may be reused at the same point (the robust scales inside the
  // others start from the previous evaluation's solution).
  virtual bool depends_on_params_alone() const { return false; }

  // The solver form at (phi, theta, mu); false outside the criterion's domain.
  virtual bool form(const double* phi, const double* theta, double mu, double* out) const = 0;
  virtual bool form(const jet* phi, const jet* theta, const jet& mu, jet* out) const = 0;
  // c from the solver form f (f itself by default).
  virtual double from_form(double f) const { return f; }
  // c at a parameter set, in double; NaN outside the domain.
  virtual double value(const arma_params& params) const;
  // c on the model that this criterion's model is divided by `scale`
  // (standardised) from c on this one: the units rule of the criterion.
  virtual double in_caller_units(double c, double scale) const = 0;

  // Inference. Under observed_information the criterion is (minus twice) a
  // Gaussian log-likelihood of likelihood_terms() terms, whose observed
  // information is its covariance and log_likelihood(c) its log-likelihood
  // at the estimates from c in the caller's units; under m_estimator it has
  // the sandwich of its residual recursion, read through m_form. A member a
  // criterion's rule does not read throws std::logic_error.
  virtual precision_rule precision() const = 0;
  virtual double likelihood_terms() const;
  virtual double log_likelihood(double c) const;
  // The residuals of the criterion's own recursion at (phi, theta, mu), n of
  // them (for the Jacobian of the M-estimator covariance), and the first that
  // informs the fit.
  virtual bool residuals(const double* phi, const double* theta, double mu, double* out) const;
  virtual bool residuals(const jet* phi, const jet* theta, const jet& mu, jet* out) const;
  virtual int first_residual() const { return model_.r; }
  // The M-estimator form at the estimates: the scale and loss of the
  // estimating equations, given the residuals from first_residual() on at
  // the observed values and the fit's scale (standard units).
  virtual m_estimator_form m_form(const vector& residuals, double scale) const;

 protected:
  arma_model model_;
  int observed_ = 0;
  bool gaps_ = false;
};

// The table of criteria, in the order ols, mle, s, bs, mm, bmm, ftau.
const std::vector<const criterion_facts*>& criteria();
// The criterion of a stage, by its name (std::invalid_argument listing the
// names for any other) or by its method (std::invalid_argument for the
// Hannan-Rissanen start, which has none).
const criterion_facts& criterion_named(const std::string& name);
const criterion_facts& criterion_of(estimation_method method);
// The same, or null when no criterion has that name.
const criterion_facts* find_criterion(const std::string& name);

// The precision a criterion is evaluated at. converged: the package's forms
// (a least-squares form where one exists, every M-scale to rounding), which
// the converged solve minimises. specified: one output, c itself, as the
// module's estimators and the robust road's Ceres solves minimise it (r^2 / 2
// with r = c; the robust road's M-scales by root finding,
// kernels/m_scale_root.hpp).
enum class criterion_precision { converged, specified };

// The robust road's criteria (fitting/robust_road.hpp), at the specified
// precision: mm and bmm (the recursion bounded at bound * scale), and BIP-S at
// the innovation scale of the plus-sign ARMA (kernels/innovation_scale.hpp)
// derived from series_scale, the M-scale (rho_opt_s, delta 1.625) of its BIP
// residuals at the observed values. Their facts are those of mm, bmm and bs.
std::unique_ptr<criterion> specified_mm_criterion(const arma_model& model, double scale);
std::unique_ptr<criterion> specified_bmm_criterion(const arma_model& model, double scale,
                                                   double bound);
std::unique_ptr<criterion> bip_s_innovation_criterion(const arma_model& model, double series_scale);
// The module's ols, s and bs (src/estimators) at the specified precision: the
// sum of squares of all n conditional residuals, and the M-scales stopped at
// a relative change of 1e-6 (kernels/m_scale.hpp).
std::unique_ptr<criterion> specified_ols_criterion(const arma_model& model);
// The module's mle: n log(sum e_t^2) + sum log F_t of the exact Kalman filter
// (kernels/kalman_likelihood.hpp), c itself.
std::unique_ptr<criterion> specified_mle_criterion(const arma_model& model);
// The constants of the module's filtered tau: the state dimension, the
// filter's noise scale s (the bisquare M-scale of the median-centred series)
// as the double and as the jet evaluation computes it, and the start
// covariance (the clipped autocovariances in units of s).
struct ftau_module_constants {
  int state_dim = 1;
  double scale = 0.0;
  double scale_jet = 0.0;
  Eigen::MatrixXd start_cov;
};
ftau_module_constants ftau_module_constants_of(const arma_model& model);
// The module's ftau: c itself with the tau loss as specified (its jump at
// 2.8) and the M-scale stopped at 1e-6, over all n entries.
std::unique_ptr<criterion> specified_ftau_criterion(const arma_model& model,
                                                    const ftau_module_constants& constants);
std::unique_ptr<criterion> specified_s_criterion(const arma_model& model);
std::unique_ptr<criterion> specified_bs_criterion(const arma_model& model);

// The rows of the table that the package's roads of several stages solve by
// name (each defined beside its criterion; the table, criterion.cpp, lists
// every row).
extern const criterion_facts k_ols_criterion;
extern const criterion_facts k_mle_criterion;
extern const criterion_facts k_s_criterion;
extern const criterion_facts k_bs_criterion;
extern const criterion_facts k_mm_criterion;
extern const criterion_facts k_bmm_criterion;

}  // namespace quorvex
