// Value records shared by every part of quorvex: the model to fit, a parameter
// set, the outcome of one optimisation and the complete answer of an estimator.
//
// Sign convention of the whole library:
//   y_t - mu = phi_1 (y_{t-1} - mu) + ... + phi_p (y_{t-p} - mu)
//              + e_t + theta_1 e_{t-1} + ... + theta_q e_{t-q},
// so the AR polynomial is 1 - phi_1 z - ... - phi_p z^p and the MA polynomial
// is 1 + theta_1 z + ... + theta_q z^q.
#pragma once

#include <Eigen/Core>
#include <optional>
#include <ostream>
#include <string>

namespace quorvex {

using vector = Eigen::VectorXd;

// The largest order of differencing a model takes: ARIMA(p, d, q), d <= 2.
constexpr int k_max_differences = 2;

// Which estimator produced a result. The integer values are part of the
// Python interface and never change.
enum class estimation_method : int {
  hannan_rissanen = 0,
  ols = 1,
  mle = 2,
  ftau = 3,
  s = 4,
  bs = 5,
  mm = 6,
  bmm = 7,
};

// Display name used by the summary text ("OLS", "BMM", ...); "unknown" for a
// value outside the enumeration.
const char* method_name(estimation_method method);

// A series and the orders to fit. The constructor derives n, r, the median mu
// and the scale sigma (the robust M-scale unless asked otherwise); after that
// the fields are independent (assigning y recomputes nothing), and every
// estimator reads them as they stand.
struct arma_model {
  vector y;
  int p = 0;
  int q = 0;
  int n = 0;
  int r = 0;
  int num_params = 0;  // exposed for callers; the library never computes it
  double sigma = 0.0;
  double mu = 0.0;

  // The scale the constructor derives. The robust estimators read the
  // M-scale (their criteria, filters and starts are built on it). The
  // classical ones (ols, mle) use sigma only to standardise the series, and
  // their criteria are affine-equivariant: any positive scale that is a
  // function of the data gives them the same optimum, to the solver's
  // precision; the root mean square of the deviations from the median is
  // one pass over the series instead of the M-scale's iterations.
  enum class scale_rule { m_scale, root_mean_square };

  // Throws std::invalid_argument for an empty series: a median needs at
  // least one observation.
  arma_model(const vector& y, int p, int q);
  arma_model(const vector& y, int p, int q, scale_rule scale);
};

struct arma_params {
  vector phi;
  vector theta;
  double mu = 0.0;

  arma_params() = default;
  arma_params(vector phi, vector theta, double mu)
      : phi(std::move(phi)), theta(std::move(theta)), mu(mu) {}
};

struct estimation_result {
  estimation_method method = estimation_method::hannan_rissanen;
  bool convergence = false;
  double final_cost = 0.0;
  std::string report;

  estimation_result() = default;
  estimation_result(estimation_method method, bool convergence, double final_cost,
                    std::string report)
      : method(method),
        convergence(convergence),
        final_cost(final_cost),
        report(std::move(report)) {}
};

// The answer of an estimator. It refers to the model it was fitted on (it
// does not copy it); whoever holds a fit keeps that model alive.
struct arma_fit {
  const arma_model* model_ptr;
  arma_params params;
  estimation_result result;
  std::optional<arma_params> initial_params;
  std::optional<estimation_result> initial_result;

  arma_fit(const arma_model& model, arma_params params, estimation_result result,
           std::optional<arma_params> initial_params = std::nullopt,
           std::optional<estimation_result> initial_result = std::nullopt)
      : model_ptr(&model),
        params(std::move(params)),
        result(std::move(result)),
        initial_params(std::move(initial_params)),
        initial_result(std::move(initial_result)) {}

  const arma_model& model() const { return *model_ptr; }
};

// Fixed-layout summary text (labels left-justified, numbers fixed with four
// decimals). Both leave the stream in left/fixed mode.
std::ostream& operator<<(std::ostream& os, const estimation_result& result);
std::ostream& operator<<(std::ostream& os, const arma_fit& fit);

}  // namespace quorvex
