#include "fitting/starting_point.hpp"

#include <quorvex/estimators.hpp>
#include <stdexcept>

#include "fitting/method_roads.hpp"

namespace quorvex {

void check_start_name(const std::string& start) {
  if (start != "auto" && start != "hannan_rissanen" && start != "robust") {
    throw std::invalid_argument("unknown start \"" + start +
                                "\": expected one of auto, hannan_rissanen, robust.");
  }
}

arma_fit starting_point(const arma_model& model, const std::string& method,
                        const std::string& start) {
  check_start_name(start);
  const bool robust = start == "robust" || (start == "auto" && is_robust_method(method));
  // Robust starting values are not built yet: every start is Hannan-Rissanen.
  static_cast<void>(robust);
  return hannan_rissanen(model);
}

}  // namespace quorvex
