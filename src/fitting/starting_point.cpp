#include "fitting/starting_point.hpp"

#include <quorvex/estimators.hpp>
#include <stdexcept>
#include <utility>

#include "fitting/robust_start.hpp"

namespace quorvex {

void check_start_name(const std::string& start) {
  if (start != "auto" && start != "hannan_rissanen" && start != "robust") {
    throw std::invalid_argument("unknown start \"" + start +
                                "\": expected one of auto, hannan_rissanen, robust.");
  }
}

bool robust_start_chosen(bool robust_method, const std::string& start) {
  return start == "robust" || (start == "auto" && robust_method);
}

arma_fit starting_point(const arma_model& model, bool robust_method, const std::string& start,
                        robust_start_memo* memo) {
  check_start_name(start);
  if (!robust_start_chosen(robust_method, start)) return hannan_rissanen(model);
  // The robust start is a search of the BIP-S criterion (robust_start.hpp);
  // its result carries the method bs and the criterion value there. No solve
  // ran, so nothing can have failed to converge.
  robust_start_point point = robust_start(model, memo);
  return arma_fit(model, std::move(point.params),
                  estimation_result(estimation_method::bs, true, point.criterion,
                                    "robust start: search of BIP-S at the innovation scale"));
}

}  // namespace quorvex
