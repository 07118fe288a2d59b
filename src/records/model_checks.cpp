#include "records/model_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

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
