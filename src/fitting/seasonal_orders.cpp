/*
 * Checks the seasonal part of a request ahead of the solve and, after it, turns the estimates of
 * the expanded ARMA model back into factors. The two functions share one seasonal_factors value,
 * whose orders fix how a coefficient vector is cut up: phi, theta, Phi, Theta, then mu. A request
 * without seasonal AR or MA terms passes through both almost untouched.
 */
#include "fitting/seasonal_orders.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "fitting/method_roads.hpp"

namespace quorvex {
namespace {

std::string named(int p, int d, int q, const seasonal_order& s) {
  return "(" + std::to_string(p) + ", " + std::to_string(d) + ", " + std::to_string(q) + ")(" +
         std::to_string(s.P) + ", " + std::to_string(s.D) + ", " + std::to_string(s.Q) + ")_" +
         std::to_string(s.s);
}

}  // namespace

seasonal_factors checked_seasonal_orders(int p, int q, const fit_settings& settings) {
  const seasonal_order& s = settings.seasonal;
  if (s.P < 0 || s.D < 0 || s.Q < 0 || s.s < 0) {
    throw std::invalid_argument("the seasonal orders (P, D, Q, s) must not be negative.");
  }
  if (s.D > k_max_differences) {
    throw std::invalid_argument("D = " + std::to_string(s.D) + " is outside 0 .. " +
                                std::to_string(k_max_differences) + ".");
  }
  seasonal_factors out;
  // The sign and D checks above hold for every request; past this return, out still has its
  // default orders, p and q included.
  if (!s.any()) return out;
  const std::string model = "seasonal ARIMA" + named(p, settings.d, q, s);
  if (s.s < 2) {
    throw std::invalid_argument(model + ": the period s must be at least 2.");
  }
  // Each side matters only with its own seasonal order. With s = 12 and P = 1, p = 12 is refused
  // because lag 12 would belong to both AR factors; with P = 0 the same p passes.
  if ((s.P > 0 && p >= s.s) || (s.Q > 0 && q >= s.s)) {
    throw std::invalid_argument(model +
                                ": the nonseasonal lags reach the seasonal ones; take "
                                "p and q below s.");
  }
  // Seasonal differencing alone (D > 0, P = Q = 0) asks nothing of the method, so its registry row
  // is not consulted.
  if ((s.P > 0 || s.Q > 0) && !find_road(settings.method).facts.seasonal_arma) {
    throw std::invalid_argument("seasonal AR and MA terms are not available for method '" +
                                settings.method + "' yet; " +
                                methods_with(&fit_method::seasonal_arma) + " take them.");
  }
  out.p = p;
  out.q = q;
  out.P = s.P;
  out.Q = s.Q;
  out.s = s.s;
  if (!out.active()) return out;
  try {
    // The cost is that of the expanded orders: p = 1, P = 1, s = 12 counts as AR order 13. A
    // refusal is rethrown with those orders spelled out, since the caller gave only the small
    // ones.
    check_order_cost(settings.method, out.expanded_p(), out.expanded_q());
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(model + " is fitted as ARMA(" + std::to_string(out.expanded_p()) +
                                ", " + std::to_string(out.expanded_q()) +
                                ") (p + s P, q + s Q): " + e.what());
  }
  return out;
}

void read_seasonal_factors(const seasonal_factors& factors, const fit_settings& settings,
                           fit_report& report) {
  report.seasonal = settings.seasonal;
  if (!factors.active()) return;
  // With p = q = P = Q = 1 the entries are phi at 0, theta at 1, Phi at 2, Theta at 3 and mu at 4,
  // which is where the segment offsets come from.
  const vector all = factors_of(factors, report.phi, report.theta, report.mu);
  report.seasonal_phi = all.segment(factors.p + factors.q, factors.P);
  report.seasonal_theta = all.segment(factors.p + factors.q + factors.P, factors.Q);
  const std::vector<double>& fixed = settings.fixed;
  if (fixed.empty()) return;
  vector values = all;
  // NaN marks a coefficient left free, which keeps its estimate. The list must not be longer than
  // values, as its positions index that vector directly.
  for (std::size_t i = 0; i < fixed.size(); ++i)
    if (!std::isnan(fixed[i])) values[static_cast<Eigen::Index>(i)] = fixed[i];
  // The fixed factors exactly as given (the solve holds mu in standard units),
  // and the products from them.
  vector expanded_phi(factors.expanded_p()), expanded_theta(factors.expanded_q());
  const double* x = values.data();
  // The signs follow the polynomials, 1 - phi B for AR and 1 + theta B for MA. With s = 12,
  // factors 0.5 and 0.4 give -0.2 at lag 13 on the AR side and +0.2 on the MA side.
  expand_factors(x, factors.p, x + factors.p + factors.q, factors.P, factors.s, -1.0,
                 expanded_phi.data());
  expand_factors(x + factors.p, factors.q, x + factors.p + factors.q + factors.P, factors.Q,
                 factors.s, 1.0, expanded_theta.data());
  report.phi = expanded_phi;
  report.theta = expanded_theta;
  report.mu = values[factors.count()];
  report.seasonal_phi = values.segment(factors.p + factors.q, factors.P);
  report.seasonal_theta = values.segment(factors.p + factors.q + factors.P, factors.Q);
}

}  // namespace quorvex
