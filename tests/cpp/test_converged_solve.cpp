// The converged solve's gradient: its own forward-mode passes (jet buffers
// kept across evaluations) give the value that ceres'
// DynamicAutoDiffCostFunction gives on the same functor bit for bit, and the
// gradient 2 J'r and normal matrix J'J of its Jacobian to the rounding of
// their sums (summed from the partials, in another order than a matrix
// product), with one pass (k <= 4 coordinates) or several (k > 4, whose
// blocks across passes are summed apart), and with a fixed parameter taking
// no coordinate. A least-squares solve allowed to end with
// its descent ends at a point whose Gauss-Newton decrement (from ceres'
// Jacobian) is within the tolerance, in fewer evaluations than the full
// solve; other forms ignore the permission.
#include <ceres/dynamic_autodiff_cost_function.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "arma_series.hpp"
#include "solve/converged_solve.hpp"
#include "solve/solve_coordinates.hpp"
#include "solve/stage_criteria.hpp"
#include "solve/standardise.hpp"

namespace {

using row_matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

quorvex::vector scaled(const std::vector<double>& v, double factor) {
  quorvex::vector out(static_cast<Eigen::Index>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<Eigen::Index>(i)] = factor * v[i];
  return out;
}

struct adapter {
  const quorvex::stage_functor* functor;
  template <typename T>
  bool operator()(T const* const* blocks, T* out) const {
    return (*functor)(blocks, out);
  }
};

struct gradient_case {
  const quorvex::criterion_facts* stage;
  std::vector<double> phi, theta;
  bool mu_fixed;
};

TEST(ConvergedSolve, GradientAndNormalEquationsAreThoseOfCeresJacobian) {
  const std::vector<gradient_case> cases = {
      {&quorvex::k_mle_criterion, {0.5, -0.3}, {0.4, 0.2}, false},  // k = 5: two passes
      {&quorvex::k_mle_criterion, {0.5, -0.3}, {0.4, 0.2}, true},   // k = 4: one pass
      {&quorvex::k_mle_criterion, {0.3, 0.2, -0.1}, {0.4, 0.3}, false},
      {&quorvex::k_ols_criterion, {0.6}, {0.3}, false},
      {&quorvex::k_ols_criterion, {0.5, 0.2}, {0.4, -0.2}, false},
      // k = 9: three passes, so blocks of J'J between the first and the last.
      {&quorvex::k_ols_criterion, {0.3, 0.2, -0.1, 0.1}, {0.4, 0.3, 0.2, 0.1}, false},
  };
  for (const gradient_case& c : cases) {
    const int p = static_cast<int>(c.phi.size()), q = static_cast<int>(c.theta.size());
    const quorvex::arma_model model(quorvex_test::simulate_arma(c.phi, c.theta, 1.0, 700, 17), p,
                                    q);
    const quorvex::unit_change units = quorvex::standardising_units(model);
    const quorvex::arma_model standard = quorvex::standardised(model, units);
    quorvex::solve_coordinates coordinates{p, q, true, true};
    if (c.mu_fixed) {
      coordinates.fixed.assign(static_cast<std::size_t>(p + q + 1),
                               std::numeric_limits<double>::quiet_NaN());
      coordinates.fixed.back() = 0.05;
    }
    const quorvex::stage_functor functor(standard, *c.stage,
                                         std::numeric_limits<double>::quiet_NaN(), coordinates);
    const quorvex::vector x = coordinates.from_params(
        quorvex::arma_params(scaled(c.phi, 0.9), scaled(c.theta, 0.9), 0.1));
    const int k = coordinates.size();
    ASSERT_EQ(x.size(), k);

    double f = 0.0;
    quorvex::vector g;
    ASSERT_TRUE(quorvex::stage_gradient(functor, x, f, g));

    const int outputs = functor.num_outputs();
    ceres::DynamicAutoDiffCostFunction<adapter, quorvex::k_jet_stride> cost(new adapter{&functor});
    cost.AddParameterBlock(k);
    cost.SetNumResiduals(outputs);
    quorvex::vector r(outputs);
    row_matrix jacobian(outputs, k);
    const double* blocks[1] = {x.data()};
    double* jacobians[1] = {jacobian.data()};
    ASSERT_TRUE(cost.Evaluate(blocks, r.data(), jacobians));
    const quorvex::vector expected = 2.0 * (jacobian.transpose() * r);
    const Eigen::MatrixXd expected_normal = jacobian.transpose() * jacobian;
    // A sum of n products is exact to n eps times the sum of their sizes.
    const double rounding = outputs * std::numeric_limits<double>::epsilon();
    const quorvex::vector gradient_size = 2.0 * (jacobian.cwiseAbs().transpose() * r.cwiseAbs());
    const Eigen::MatrixXd normal_size = jacobian.cwiseAbs().transpose() * jacobian.cwiseAbs();

    EXPECT_EQ(f, r.squaredNorm());
    for (int i = 0; i < k; ++i) {
      EXPECT_NEAR(g[i], expected[i], rounding * gradient_size[i]) << "coordinate " << i;
    }
    double f_normal = 0.0;
    Eigen::MatrixXd normal;
    quorvex::vector jtr;
    ASSERT_TRUE(quorvex::stage_normal_equations(functor, x, f_normal, normal, jtr));
    EXPECT_EQ(f_normal, f);
    ASSERT_EQ(normal.rows(), k);
    ASSERT_EQ(normal.cols(), k);
    for (int i = 0; i < k; ++i) {
      EXPECT_EQ(2.0 * jtr[i], g[i]) << "coordinate " << i;
      for (int j = 0; j < k; ++j) {
        EXPECT_NEAR(normal(i, j), expected_normal(i, j), rounding * normal_size(i, j))
            << "entry (" << i << ", " << j << ")";
      }
    }
  }
}

struct descent_case {
  const quorvex::criterion_facts* stage;
  std::vector<double> phi, theta;
  bool least_squares;
};

TEST(ConvergedSolve, DescentMayFinishALeastSquaresSolveOnly) {
  const std::vector<descent_case> cases = {
      {&quorvex::k_ols_criterion, {0.6}, {0.3}, true},
      {&quorvex::k_ols_criterion, {0.5, -0.3}, {0.4, 0.2}, true},
      {&quorvex::k_mle_criterion, {0.5, 0.2}, {0.4}, true},
      {&quorvex::k_s_criterion, {0.6}, {0.3}, false},
  };
  for (const descent_case& c : cases) {
    const int p = static_cast<int>(c.phi.size()), q = static_cast<int>(c.theta.size());
    const quorvex::arma_model model(quorvex_test::simulate_arma(c.phi, c.theta, 1.0, 500, 23), p,
                                    q);
    const quorvex::unit_change units = quorvex::standardising_units(model);
    const quorvex::arma_model standard = quorvex::standardised(model, units);
    const quorvex::solve_coordinates coordinates{p, q, true, true};
    // A functor for each solve: the robust criteria warm-start their M-scales
    // from the functor's previous evaluation.
    const quorvex::stage_functor functor(standard, *c.stage,
                                         std::numeric_limits<double>::quiet_NaN(), coordinates);
    const quorvex::stage_functor other(standard, *c.stage, std::numeric_limits<double>::quiet_NaN(),
                                       coordinates);
    // A start away from the optimum, so that the descent has work to do.
    const quorvex::vector x0 = coordinates.from_params(
        quorvex::arma_params(scaled(c.phi, 0.3), scaled(c.theta, 0.3), 0.2));
    quorvex::converged_solve_settings full;
    full.tol = 1e-10;
    quorvex::converged_solve_settings descent = full;
    descent.descent_may_finish = true;
    const quorvex::converged_solve_outcome a = quorvex::converged_solve(functor, x0, full);
    const quorvex::converged_solve_outcome b = quorvex::converged_solve(other, x0, descent);
    ASSERT_TRUE(a.summary.converged()) << c.stage->name;
    ASSERT_TRUE(b.summary.converged()) << c.stage->name;
    if (!c.least_squares) {
      EXPECT_EQ(b.summary.evaluations, a.summary.evaluations) << c.stage->name;
      for (int i = 0; i < a.x.size(); ++i) EXPECT_EQ(b.x[i], a.x[i]) << c.stage->name;
      continue;
    }
    // (The descent may also end on a small decrease rather than its
    // estimate; the finish then runs as in the full solve.)
    EXPECT_LE(b.summary.evaluations, a.summary.evaluations) << c.stage->name;
    if (c.stage == &quorvex::k_ols_criterion) {
      EXPECT_LT(b.summary.evaluations, a.summary.evaluations) << c.stage->name;
    }
    // The Gauss-Newton decrement b'(J'J)^{-1}b, b = J'r, at the end point
    // from ceres' own Jacobian.
    const int outputs = functor.num_outputs();
    const int k = coordinates.size();
    ceres::DynamicAutoDiffCostFunction<adapter, quorvex::k_jet_stride> cost(new adapter{&functor});
    cost.AddParameterBlock(k);
    cost.SetNumResiduals(outputs);
    quorvex::vector r(outputs);
    row_matrix jacobian(outputs, k);
    const double* blocks[1] = {b.x.data()};
    double* jacobians[1] = {jacobian.data()};
    ASSERT_TRUE(cost.Evaluate(blocks, r.data(), jacobians));
    const Eigen::MatrixXd normal = jacobian.transpose() * jacobian;
    const quorvex::vector slope = jacobian.transpose() * r;
    const double decrement = slope.dot(normal.ldlt().solve(slope));
    EXPECT_LE(decrement, full.tol * r.squaredNorm()) << c.stage->name;
  }
}

}  // namespace

// The descent that differentiates its trial points ends at the minimum of the
// value-first descent, to the solve's precision, in fewer evaluations; for a
// criterion whose trial values are the same in both number types (ols's
// conditional residuals) it takes the very same path.
TEST(ConvergedSolve, TrialDerivativesKeepTheMinimumForFewerEvaluations) {
  const std::vector<descent_case> cases = {
      {&quorvex::k_ols_criterion, {0.6}, {0.3}, true},
      {&quorvex::k_mle_criterion, {0.6}, {0.3}, true},
      {&quorvex::k_mle_criterion, {0.5, -0.3}, {0.4, 0.2}, true},
  };
  for (const descent_case& c : cases) {
    const int p = static_cast<int>(c.phi.size()), q = static_cast<int>(c.theta.size());
    const quorvex::arma_model model(quorvex_test::simulate_arma(c.phi, c.theta, 1.0, 600, 29), p,
                                    q);
    const quorvex::arma_model standard =
        quorvex::standardised(model, quorvex::standardising_units(model));
    const quorvex::solve_coordinates coordinates{p, q, true, true};
    const quorvex::stage_functor functor(standard, *c.stage,
                                         std::numeric_limits<double>::quiet_NaN(), coordinates);
    const quorvex::vector x0 = coordinates.from_params(
        quorvex::arma_params(scaled(c.phi, 0.2), scaled(c.theta, -0.5), 0.3));
    quorvex::converged_solve_settings value_first;
    value_first.trial_derivatives = false;
    const quorvex::converged_solve_settings differentiated;
    const quorvex::converged_solve_outcome a = quorvex::converged_solve(functor, x0, value_first);
    const quorvex::converged_solve_outcome b =
        quorvex::converged_solve(functor, x0, differentiated);
    ASSERT_TRUE(a.summary.converged()) << c.stage->name;
    ASSERT_TRUE(b.summary.converged()) << c.stage->name;
    EXPECT_EQ(b.summary.iterations, a.summary.iterations) << c.stage->name;
    EXPECT_LT(b.summary.evaluations, a.summary.evaluations) << c.stage->name;
    for (int i = 0; i < a.x.size(); ++i) {
      if (c.stage == &quorvex::k_ols_criterion) {
        EXPECT_EQ(b.x[i], a.x[i]) << c.stage->name;
      } else {
        EXPECT_NEAR(b.x[i], a.x[i], 1e-7) << c.stage->name;
      }
    }
  }
}

// The evaluators of a thread pass their jet buffers on, longer ones to
// shorter series too: what a solve reads is only what its own evaluations
// wrote. The same solve before and after solves of other lengths and orders
// (whose buffers it may then receive, longer and filled) ends bit for bit
// where it did.
TEST(ConvergedSolve, PassedOnBuffersLeaveNoTrace) {
  const auto solve = [](int n, std::vector<double> phi, std::vector<double> theta,
                        const quorvex::criterion_facts& stage) {
    const int p = static_cast<int>(phi.size()), q = static_cast<int>(theta.size());
    const quorvex::arma_model model(quorvex_test::simulate_arma(phi, theta, 1.0, n, 41), p, q);
    const quorvex::arma_model standard =
        quorvex::standardised(model, quorvex::standardising_units(model));
    const quorvex::solve_coordinates coordinates{p, q, true, true};
    const quorvex::stage_functor functor(standard, stage, std::numeric_limits<double>::quiet_NaN(),
                                         coordinates);
    const quorvex::vector x0 =
        coordinates.from_params(quorvex::arma_params(scaled(phi, 0.5), scaled(theta, 0.5), 0.1));
    return quorvex::converged_solve(functor, x0, quorvex::converged_solve_settings{});
  };
  const quorvex::converged_solve_outcome first = solve(150, {0.6}, {0.3}, quorvex::k_mle_criterion);
  for (int n : {3000, 700, 90000}) {
    solve(n, {0.5, -0.3}, {0.4, 0.2}, quorvex::k_mle_criterion);
    solve(n, {0.5}, {0.4}, quorvex::k_ols_criterion);
  }
  const quorvex::converged_solve_outcome again = solve(150, {0.6}, {0.3}, quorvex::k_mle_criterion);
  ASSERT_TRUE(first.summary.converged());
  EXPECT_EQ(again.summary.evaluations, first.summary.evaluations);
  for (int i = 0; i < first.x.size(); ++i) EXPECT_EQ(again.x[i], first.x[i]);
}
