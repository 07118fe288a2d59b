/*
 * Keeps one constant table that ties estimation methods to their names, fitting function and
 * description, and finds display names by scanning it.
 */
#include <quorvex/estimators.hpp>
#include <quorvex/methods.hpp>

namespace quorvex {

const std::array<method_entry, k_method_count>& method_table() {
  // Built on the first call and then shared, so references to it stay valid. The last three fields
  // are null together where the row offers no fitting function, as for bs. Function names can
  // differ from the short name: bmm is fitted by bip_mm.
  static const std::array<method_entry, k_method_count> table = {{
      {estimation_method::hannan_rissanen, "hannan_rissanen", "Hannan-Rissanen", nullptr, nullptr,
       nullptr},
      {estimation_method::ols, "ols", "OLS", &ols, "ols",
       "Fit an ARMA(p, q) process using the ordinary least squares (OLS) estimator."},
      {estimation_method::mle, "mle", "MLE", &mle, "mle",
       "Fit an ARMA(p, q) process using the maximum likelihood estimator (MLE)."},
      {estimation_method::ftau, "ftau", "FTAU", &ftau, "ftau",
       "Fit an ARMA(p, q) process using the filtered tau estimator."},
      {estimation_method::s, "s", "S", &s, "s", "Fit an ARMA(p, q) process using the S estimator."},
      {estimation_method::bs, "bs", "BS", nullptr, nullptr, nullptr},
      {estimation_method::mm, "mm", "MM", &mm, "mm",
       "Fit an ARMA(p, q) process using the MM estimator."},
      {estimation_method::bmm, "bmm", "BMM", &bip_mm, "bip_mm",
       "Fit an ARMA(p, q) process using the BIP-MM estimator."},
  }};
  return table;
}

const char* method_name(estimation_method method) {
  for (const method_entry& entry : method_table()) {
    if (entry.value == method) return entry.display_name;
  }
  // Reached for a value that matches no row, such as an out-of-range integer cast to the enum.
  return "unknown";
}

}  // namespace quorvex
