// Where the fitting road starts a solve.
#pragma once

#include <quorvex/fitting.hpp>
#include <quorvex/records.hpp>
#include <string>

namespace quorvex {

// Throws std::invalid_argument for a name that is not a start rule.
void check_start_name(const std::string& start);

// The starting fit for a method (robust_method: whether it is one of the
// robust ones): "hannan_rissanen" gives the Hannan-Rissanen regression,
// "robust" robust starting values (robust_start.hpp; the result has the
// method bs and the criterion value there), "auto" the robust ones for the
// robust methods and Hannan-Rissanen for the classical ones. Its params are
// the starting values and its result says which rule produced them. memo: the
// robust start's memo of a model search (robust_start.hpp), or null.
arma_fit starting_point(const arma_model& model, bool robust_method, const std::string& start,
                        robust_start_memo* memo = nullptr);

// Whether that starting fit is the robust one (which reads the model's
// M-scale).
bool robust_start_chosen(bool robust_method, const std::string& start);

}  // namespace quorvex
