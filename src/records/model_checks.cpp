#include "records/model_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "records/allocation_limit.hpp"

namespace quorvex {

void check_model(const arma_model& model) {
  const auto fail = [](const std::string& what) { throw std::invalid_argument(what); };
  if (model.p < 0) fail("the AR order p = " + std::to_string(model.p) + " is negative.");
  if (model.q < 0) fail("the MA order q = " + std::to_string(model.q) + " is negative.");
  if (model.r < model.p || model.r < model.q) {
    fail("model.r = " + std::to_string(model.r) +
         " is smaller than max(p, q) = " + std::to_string(std::max(model.p, model.q)) + ".");
  }
  if (model.n < 1) fail("model.n = " + std::to_string(model.n) + " is below 1.");
  if (model.n > model.y.size()) {
    fail("model.n = " + std::to_string(model.n) + " exceeds the length of y (" +
         std::to_string(model.y.size()) + ").");
  }
  // When r is max(p, q) itself the series is simply too short, which the
  // length check of the starting regression reports with the number of
  // observations needed; an r raised above the orders is the caller's mistake.
  if (model.r >= model.n && model.r > std::max(model.p, model.q)) {
    fail("model.r = " + std::to_string(model.r) +
         " leaves no residual to fit in n = " + std::to_string(model.n) + " observations.");
  }
}

void check_params(const arma_model& model, const vector& phi, const vector& theta) {
  if (phi.size() < model.p) {
    throw std::invalid_argument("phi has length " + std::to_string(phi.size()) +
                                ", shorter than the AR order p = " + std::to_string(model.p) + ".");
  }
  if (theta.size() < model.q) {
    throw std::invalid_argument("theta has length " + std::to_string(theta.size()) +
                                ", shorter than the MA order q = " + std::to_string(model.q) + ".");
  }
}

void check_estimation_limits(const arma_model& model) {
  for (const auto& [name, order] : {std::pair{"AR order p", model.p}, {"MA order q", model.q}}) {
    if (order > k_max_estimation_order) {
      throw std::invalid_argument(std::string("the ") + name + " = " + std::to_string(order) +
                                  " is above the largest order the estimators accept, " +
                                  std::to_string(k_max_estimation_order) + ".");
    }
  }
  check_fit_memory(model.n, model.p, model.q);
}

void check_fit_memory(std::int64_t length, int p, int q) {
  // Doubles held at the peak of a fit: the two Hannan-Rissanen designs with
  // their targets, residuals and factorisations, and the copies of the series
  // that the solves and their cost functors keep (the BIP-MM estimator holds the most).
  constexpr std::uint64_t k_series_copies = 12;
  const std::uint64_t n = static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0));
  const std::uint64_t m = 2 * static_cast<std::uint64_t>(std::max({p, q, 0})) + 1;
  const std::uint64_t rows = n > m ? n - m : 0;
  const std::uint64_t doubles = 2 * rows * (m + 2) +
                                2 * rows * static_cast<std::uint64_t>(std::max(p + q, 0) + 1) +
                                k_series_copies * n;
  check_allocation(doubles * sizeof(double), "fitting ARMA(" + std::to_string(p) + ", " +
                                                 std::to_string(q) + ") to " +
                                                 std::to_string(length) + " observations");
}

void check_hannan_rissanen_length(const arma_model& model) {
  // 64-bit: 3 max(p, q) + 2 overflows an int for huge orders.
  const std::int64_t needed = 3 * static_cast<std::int64_t>(std::max(model.p, model.q)) + 2;
  if (model.n < needed) {
    throw series_too_short("series of length " + std::to_string(model.n) +
                           " is too short for ARMA(" + std::to_string(model.p) + ", " +
                           std::to_string(model.q) + "): at least " + std::to_string(needed) +
                           " observations are needed");
  }
}

}  // namespace quorvex
