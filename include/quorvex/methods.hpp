// The table of estimation methods: one row per value of estimation_method, in
// the order of the enumeration. The summary text reads the display names, the
// Python enumeration the member names, and the module registers one function
// per row that has one. A new estimator is one row here plus its own files.
#pragma once

#include <array>
#include <quorvex/records.hpp>

namespace quorvex {

struct method_entry {
  estimation_method value;
  const char* name;          // member name of the enumeration ("ols", "bmm", ...)
  const char* display_name;  // as the summary text prints it ("OLS", "BMM", ...)
  // The function a caller runs, its module name and the sentence that
  // introduces it; null for the stages that are never run on their own
  // (hannan_rissanen, bs).
  arma_fit (*estimator)(const arma_model&);
  const char* function_name;
  const char* description;
};

constexpr int k_method_count = 8;

// Every method, in the order of the enumeration's values.
const std::array<method_entry, k_method_count>& method_table();

}  // namespace quorvex
