// Conditional ARMA residuals and the unpacking of solver parameter blocks, in
// double and in jet form.
#include <gtest/gtest.h>

#include <cmath>
#include <quorvex/records.hpp>
#include <vector>

#include "estimators/param_blocks.hpp"
#include "kernels/jet.hpp"

namespace {

using quorvex::arma_model;
using quorvex::jet;
using quorvex::vec_t;
using quorvex::vector;

vector vec(std::initializer_list<double> values) {
  vector v(static_cast<Eigen::Index>(values.size()));
  std::copy(values.begin(), values.end(), v.data());
  return v;
}

struct residual_case {
  const char* name;
  vector y;
  int p, q, r;  // r < 0: as the constructor sets it
  vector phi, theta;
  double mu;
  vector expected;
};

// Worked by hand from e_t = ((y_t - c) - sum phi_j y_{t-j}) - sum theta_j e_{t-j}
// for t >= r, c = (1 - sum phi) mu, and e_t = 0 below r.
TEST(Residuals, HandWorkedRecursions) {
  const std::vector<residual_case> cases = {
      {"AR(1)", vec({2, 4, 3}), 1, 0, -1, vec({0.5}), vector(), 2.0, vec({0, 2, 0})},
      {"MA(1): e_0 = 0 enters as the first lag", vec({1, 2, 3}), 0, 1, -1, vector(), vec({0.5}),
       0.0, vec({0, 2, 2})},
      {"white noise: y - mu from t = 0", vec({1, 2, 4}), 0, 0, -1, vector(), vector(), 1.5,
       vec({-0.5, 0.5, 2.5})},
      {"ARMA(1,1)", vec({1, 3, 2, 5}), 1, 1, -1, vec({0.5}), vec({0.4}), 1.0,
       vec({0, 2, -0.8, 3.82})},
      {"no room: n <= r", vec({1, 2}), 2, 0, -1, vec({0.1, 0.1}), vector(), 1.0, vec({0, 0})},
      {"r raised above max(p, q)", vec({2, 4, 3, 5}), 1, 0, 2, vec({0.5}), vector(), 2.0,
       vec({0, 0, 0, 2.5})},
      // The lagged residuals of MA orders 1 to 4 are held apart from e; each
      // lag must reach back to its own e_{t-j}.
      {"MA(2): both lags", vec({1, 2, 3, 4, 5}), 0, 2, -1, vector(), vec({0.5, 0.25}), 0.0,
       vec({0, 0, 3, 2.5, 3})},
      {"MA(4): the fourth lag alone", vec({1, 2, 3, 4, 5, 6, 7, 8, 9}), 0, 4, -1, vector(),
       vec({0, 0, 0, 1}), 0.0, vec({0, 0, 0, 0, 5, 6, 7, 8, 4})},
      {"MA(5): first and fifth lags", vec({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 0, 5, -1, vector(),
       vec({0.5, 0, 0, 0, 0.5}), 0.0, vec({0, 0, 0, 0, 0, 6, 4, 6, 6, 7, 4.5})},
      // The intercept sums every entry of phi; the recursion reads only p of them.
      {"phi longer than p", vec({2, 4, 3}), 1, 0, -1, vec({0.5, 0.25}), vector(), 2.0,
       vec({0, 2.5, 0.5})},
  };
  for (const residual_case& c : cases) {
    arma_model model(c.y, c.p, c.q);
    if (c.r >= 0) model.r = c.r;
    const vector e = quorvex::arma_residuals<double>(model, c.phi, c.theta, c.mu);
    ASSERT_EQ(e.size(), c.expected.size()) << c.name;
    for (Eigen::Index t = 0; t < e.size(); ++t) {
      EXPECT_NEAR(e[t], c.expected[t], 1e-14) << c.name << ", t = " << t;
    }
  }
}

TEST(Residuals, UnpackCopiesTheBlocksAndSkipsEmptyOnes) {
  const arma_model arma21(vec({1, 2, 3, 4, 5}), 2, 1);
  const double ar[] = {0.1, 0.2}, ma[] = {0.3}, mean[] = {4.5};
  const double* blocks[] = {ar, ma, mean};
  const auto triple = quorvex::unpack_params<double>(arma21, blocks);
  EXPECT_EQ(triple.phi, vec({0.1, 0.2}));
  EXPECT_EQ(triple.theta, vec({0.3}));
  EXPECT_EQ(triple.mu, 4.5);

  // Blocks of an order 0 are never dereferenced: null pointers must do.
  const arma_model white(vec({1, 2, 3}), 0, 0);
  const jet jet_mean[] = {jet(2.5, 3)};
  const jet* jet_blocks[] = {nullptr, nullptr, jet_mean};
  const auto jet_triple = quorvex::unpack_params<jet>(white, jet_blocks);
  EXPECT_EQ(jet_triple.phi.size(), 0);
  EXPECT_EQ(jet_triple.theta.size(), 0);
  EXPECT_EQ(jet_triple.mu.a, 2.5);
  EXPECT_EQ(jet_triple.mu.v[3], 1.0);
}

// Parameters of one model packed as [phi..., theta..., mu]; at most four, the
// number of partials a jet carries.
vector residuals_at(const arma_model& model, const vector& packed) {
  return quorvex::arma_residuals<double>(
      model, packed.head(model.p), packed.segment(model.p, model.q), packed[model.p + model.q]);
}

// The jet form computes the same values as the double form, and its partials
// with respect to phi, theta and mu are the derivatives of the double form
// (checked by central differences).
TEST(Residuals, JetFormMatchesDoubleFormAndFiniteDifferences) {
  const vector y = vec({0.3, 1.9, -0.4, 2.2,  1.1, -1.7, 0.6,  2.8, 1.4, -0.2, 0.9,  3.1, -1.2,
                        0.4, 1.6, 2.0,  -0.9, 0.7, 1.3,  -0.5, 2.4, 0.1, 1.8,  -1.1, 0.8});
  const struct {
    int p, q;
    vector packed;
  } cases[] = {
      {2, 1, vec({0.5, -0.3, 0.4, 0.8})},
      {1, 2, vec({-0.6, 0.3, 0.2, -0.5})},
      {3, 0, vec({0.2, 0.1, -0.3, 1.2})},
      {0, 3, vec({0.7, -0.2, 0.1, 0.3})},
      {0, 0, vec({0.9})},
  };
  for (const auto& c : cases) {
    const arma_model model(y, c.p, c.q);
    const int k = c.p + c.q + 1;
    vec_t<jet> packed(k);
    for (int i = 0; i < k; ++i) packed[i] = jet(c.packed[i], i);
    const vec_t<jet> e_jet = quorvex::arma_residuals<jet>(
        model, packed.head(c.p), packed.segment(c.p, c.q), packed[c.p + c.q]);
    const vector e = residuals_at(model, c.packed);
    ASSERT_EQ(e_jet.size(), e.size());
    for (Eigen::Index t = 0; t < e.size(); ++t) {
      EXPECT_DOUBLE_EQ(e_jet[t].a, e[t]) << "ARMA(" << c.p << "," << c.q << ") t = " << t;
    }
    const double h = 1e-6;
    for (int i = 0; i < k; ++i) {
      vector up = c.packed, down = c.packed;
      up[i] += h;
      down[i] -= h;
      const vector slope = (residuals_at(model, up) - residuals_at(model, down)) / (2 * h);
      for (Eigen::Index t = 0; t < e.size(); ++t) {
        EXPECT_NEAR(e_jet[t].v[i], slope[t], 1e-6 * (1.0 + std::abs(slope[t])))
            << "ARMA(" << c.p << "," << c.q << ") parameter " << i << " t = " << t;
      }
      for (int unused = k; unused < 4; ++unused) EXPECT_EQ(e_jet[e.size() - 1].v[unused], 0.0);
    }
  }
}

}  // namespace
