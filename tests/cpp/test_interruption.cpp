// A stop request reaches the work inside one evaluation: every estimator and
// the fitting road throw `interrupted` out of the call soon after the poll
// says stop (and, under the sanitizers, unwind through the solver without a
// leak); without a poll, or with one that never asks, nothing changes.
#include <gtest/gtest.h>

#include <functional>
#include <quorvex/estimators.hpp>
#include <quorvex/fitting.hpp>
#include <quorvex/interruption.hpp>
#include <string>

#include "arma_series.hpp"

namespace {

using quorvex::arma_fit;
using quorvex::arma_model;

// A poll that says stop from its `after`-th call on, counting the calls.
struct counting_poll {
  int after;
  int calls = 0;
  std::function<bool()> function() {
    return [this] { return ++calls >= after; };
  }
};

struct estimator_case {
  const char* name;
  arma_fit (*run)(const arma_model&);
};

const estimator_case k_estimators[] = {
    {"ols", &quorvex::ols}, {"mle", &quorvex::mle},   {"s", &quorvex::s},
    {"mm", &quorvex::mm},   {"ftau", &quorvex::ftau}, {"bip_mm", &quorvex::bip_mm},
};

TEST(Interruption, EveryEstimatorStopsInsideItsWork) {
  const Eigen::VectorXd y = quorvex_test::simulate_arma({0.6}, {0.3}, 0.0, 100000, 7);
  const arma_model model(y, 2, 1);
  for (const estimator_case& estimator : k_estimators) {
    counting_poll poll{3};
    const std::function<bool()> function = poll.function();
    const quorvex::interruption_scope scope(function);
    EXPECT_THROW(estimator.run(model), quorvex::interrupted) << estimator.name;
    // The third poll stops it, and nothing polls after the throw.
    EXPECT_EQ(poll.calls, 3) << estimator.name;
  }
}

TEST(Interruption, TheFittingRoadStopsForEveryMethod) {
  const Eigen::VectorXd y = quorvex_test::simulate_arma({0.6}, {0.3}, 0.0, 100000, 8);
  for (const char* method : {"ols", "mle", "s", "mm", "ftau", "bip_mm", "robust"}) {
    counting_poll poll{5};
    quorvex::fit_settings settings;
    settings.method = method;
    settings.stop_requested = poll.function();
    EXPECT_THROW(quorvex::fit_arma(y, 1, 1, settings), quorvex::interrupted) << method;
    // The road also polls between solver iterations, where a stop ends the
    // solve; the next poll inside the work throws.
    EXPECT_GE(poll.calls, 5) << method;
    EXPECT_LE(poll.calls, 6) << method;
  }
}

TEST(Interruption, APollThatNeverStopsChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  // Twelve full fits of 30,000 values take minutes under the sanitizer, and
  // this test checks numbers, not memory: the normal run has it.
  GTEST_SKIP() << "numbers only; checked in the normal run";
#endif
  const Eigen::VectorXd y = quorvex_test::simulate_arma({0.5}, {0.4}, 1.0, 30000, 9);
  const arma_model model(y, 1, 1);
  for (const estimator_case& estimator : k_estimators) {
    const arma_fit alone = estimator.run(model);
    counting_poll poll{1 << 30};
    const std::function<bool()> function = poll.function();
    const quorvex::interruption_scope scope(function);
    const arma_fit polled = estimator.run(model);
    EXPECT_GT(poll.calls, 0) << estimator.name;
    EXPECT_EQ(alone.params.phi, polled.params.phi) << estimator.name;
    EXPECT_EQ(alone.params.theta, polled.params.theta) << estimator.name;
    EXPECT_EQ(alone.params.mu, polled.params.mu) << estimator.name;
  }
}

TEST(Interruption, ScopesNestAndRestoreThePreviousPoll) {
  counting_poll outer{1 << 30}, inner{1 << 30};
  const std::function<bool()> outer_function = outer.function();
  const std::function<bool()> inner_function = inner.function();
  const quorvex::interruption_scope outer_scope(outer_function);
  {
    const quorvex::interruption_scope inner_scope(inner_function);
    quorvex::interruption_point(std::int64_t{1} << 40);
  }
  quorvex::interruption_point(std::int64_t{1} << 40);
  EXPECT_EQ(inner.calls, 1);
  EXPECT_EQ(outer.calls, 1);
}

}  // namespace
