// The method registry against the fitting road: the road reads its runner and
// facts from the registry's rows, so every row must agree with what the road
// does for that name (which names it runs, which it treats as robust, which
// orders it refuses), and unknown names are refused with the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <quorvex/fit_methods.hpp>
#include <quorvex/order_limits.hpp>
#include <set>
#include <stdexcept>
#include <string>

#include "fitting/method_roads.hpp"

namespace quorvex {
namespace {

TEST(FitMethodRegistry, NamesAreUniqueAndFoundAndTheRoadRunsEachOfThem) {
  std::set<std::string> names;
  for (const fit_method& method : fit_methods()) {
    EXPECT_TRUE(names.insert(method.name).second) << method.name;
    EXPECT_EQ(&find_fit_method(method.name), &method);
    EXPECT_NO_THROW(check_method_name(method.name)) << method.name;
    EXPECT_EQ(is_robust_method(method.name), method.robust) << method.name;
  }
  // Every method of the road has a row.
  for (const char* name : {"ols", "mle", "s", "mm", "ftau", "bip_mm", "robust"}) {
    EXPECT_TRUE(names.count(name)) << name;
  }
}

TEST(FitMethodRegistry, UnknownNamesAreRefusedWithTheList) {
  for (const std::string name : {"", "MLE", "bmm", "hannan_rissanen", "robust "}) {
    try {
      find_fit_method(name);
      ADD_FAILURE() << "accepted \"" << name << "\"";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("\"" + name + "\""), std::string::npos) << message;
      for (const fit_method& method : fit_methods()) {
        EXPECT_NE(message.find(method.name), std::string::npos) << message;
      }
    }
  }
}

// The state-dimension limit applies exactly to the rows with a filtered
// state: AR(21) has 21 coefficients (within the common limit of 30) and a
// state of dimension 21 (past the filters' 20); MA(20) needs q + 1 = 21.
TEST(FitMethodRegistry, TheFilteredStateLimitIsTheRoadsOrderLimit) {
  for (const fit_method& method : fit_methods()) {
    for (const auto& [p, q] : {std::pair{21, 0}, std::pair{0, 20}, std::pair{5, 20}}) {
      bool refused = false;
      try {
        check_order_cost(method.name, p, q);
      } catch (const std::invalid_argument&) {
        refused = true;
      }
      EXPECT_EQ(refused, method.filtered_state) << method.name << " (" << p << ", " << q << ")";
    }
    EXPECT_NO_THROW(check_order_cost(method.name, k_max_filter_states, 0)) << method.name;
    EXPECT_GT(method.relative_cost, 0.0) << method.name;
    EXPECT_GE(method.max_ma_order, 1) << method.name;
  }
}

}  // namespace
}  // namespace quorvex
