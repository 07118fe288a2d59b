// Bounded losses: values at a shared table of probes, branch boundaries,
// non-finite arguments, the vector forms, and the jet forms against the double
// forms and against central finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernels/losses.hpp"

namespace quorvex {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using scalar_loss = double (*)(double);
using jet_loss = jet (*)(const jet&);
using jet_vector = Eigen::Matrix<jet, Eigen::Dynamic, 1>;

struct loss_entry {
  const char* name;
  scalar_loss value;
  jet_loss jet_form;
  std::vector<double> boundaries;  // branch bounds, where derivatives may jump
};

const std::vector<loss_entry>& losses() {
  static const std::vector<loss_entry> table = {
      {"rho_opt", static_cast<scalar_loss>(rho_opt), static_cast<jet_loss>(rho_opt), {2.0, 3.0}},
      {"rho_opt_s",
       static_cast<scalar_loss>(rho_opt_s),
       static_cast<jet_loss>(rho_opt_s),
       {2.0 * 0.405, 3.0 * 0.405}},
      {"psi_opt", static_cast<scalar_loss>(psi_opt), static_cast<jet_loss>(psi_opt), {2.0, 3.0}},
      {"rho_bisquare",
       static_cast<scalar_loss>(rho_bisquare),
       static_cast<jet_loss>(rho_bisquare),
       {1.55}},
      {"rho_tau", static_cast<scalar_loss>(rho_tau), static_cast<jet_loss>(rho_tau), {2.8}},
  };
  return table;
}

// One probe and the value of every loss there. The values are the formulas
// evaluated by hand (exact decimal arithmetic), e.g.
//   rho_opt(2.5)   = 0.002*1525.87890625 - 0.052*244.140625 + 0.432*39.0625
//                    - 0.972*6.25 + 1.792 = 2.9484453125
//   psi_opt(2.5)   = 0.016*610.3515625 - 0.312*97.65625 + 1.728*15.625 - 1.944*2.5
//                  = 1.436875
//   rho_tau(2.8)   = 0.14*7.84 + 0.012*61.4656 - 0.0018*481.890304 = 0.9677846528
//   rho_opt_s(0.5) = (0.5/0.405)^2 / 2 = 0.7620789513793629
//   default_rho(1) = 1 - (1 - (1/1.547645)^2)^3 = 0.802354913985546
struct probe {
  double x;
  double rho_opt, rho_opt_s, psi_opt, rho_bisquare, rho_tau, default_rho;
};

const std::vector<probe> probes = {
    // x        rho_opt             rho_opt_s           psi_opt              bisquare            tau
    // default_rho
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    {0.5, 0.125, 0.7620789513793629, 0.5, 0.2808172014781762, 0.035721875, 0.2815801295924337},
    {-0.5, 0.125, 0.7620789513793629, -0.5, 0.2808172014781762, 0.035721875, 0.2815801295924337},
    {1.0, 0.5, 2.902632894989613, 1.0, 0.801061691596522, 0.1502, 0.802354913985546},
    {-1.0, 0.5, 2.902632894989613, -1.0, 0.801061691596522, 0.1502, 0.802354913985546},
    {1.55, 1.20125, 3.25, 1.55, 1.0, 0.380653033971875, 1.0},
    {-1.55, 1.20125, 3.25, -1.55, 1.0, 0.380653033971875, 1.0},
    {2.0, 2.0, 3.25, 2.0, 1.0, 0.6368, 1.0},
    {2.5, 2.9484453125, 3.25, 1.436875, 1.0, 0.904296875, 1.0},
    {-2.5, 2.9484453125, 3.25, -1.436875, 1.0, 0.904296875, 1.0},
    {2.8, 3.22240335872, 3.25, 0.3821934592, 1.0, 0.9677846528, 1.0},
    {2.8000001, 3.2224033969393298, 3.25, 0.382193137593843, 1.0, 1.0, 1.0},
    {3.0, 3.25, 3.25, 0.0, 1.0, 1.0, 1.0},
    {3.5, 3.25, 3.25, 0.0, 1.0, 1.0, 1.0},
    // Non-finite arguments fail every branch test and take the outer value.
    {nan, 3.25, 3.25, 0.0, 1.0, 1.0, 1.0},
    {inf, 3.25, 3.25, 0.0, 1.0, 1.0, 1.0},
    {-inf, 3.25, 3.25, 0.0, 1.0, 1.0, 1.0},
};

std::vector<double> expected_column(const std::string& name) {
  std::vector<double> out;
  for (const probe& p : probes) {
    if (name == "rho_opt") out.push_back(p.rho_opt);
    if (name == "rho_opt_s") out.push_back(p.rho_opt_s);
    if (name == "psi_opt") out.push_back(p.psi_opt);
    if (name == "rho_bisquare") out.push_back(p.rho_bisquare);
    if (name == "rho_tau") out.push_back(p.rho_tau);
    if (name == "default_rho") out.push_back(p.default_rho);
  }
  return out;
}

Eigen::VectorXd probe_vector() {
  Eigen::VectorXd x(static_cast<Eigen::Index>(probes.size()));
  for (std::size_t i = 0; i < probes.size(); ++i) x[static_cast<Eigen::Index>(i)] = probes[i].x;
  return x;
}

// Rounding in the polynomials (terms up to about 40 cancelling to a few units).
constexpr double value_tolerance = 1e-12;

jet make_jet(double value) {
  jet x(value);
  x.v << 1.0, -2.0, 0.5, 3.0;
  return x;
}

TEST(Losses, ValuesAtTheProbeTable) {
  for (const loss_entry& loss : losses()) {
    const std::vector<double> expected = expected_column(loss.name);
    for (std::size_t i = 0; i < probes.size(); ++i) {
      EXPECT_NEAR(loss.value(probes[i].x), expected[i], value_tolerance)
          << loss.name << "(" << probes[i].x << ")";
    }
  }
}

TEST(Losses, StatedValues) {
  EXPECT_NEAR(rho_opt(2.5), 2.9484453, 1e-7);
  EXPECT_EQ(rho_opt(-2.5), rho_opt(2.5));
  EXPECT_EQ(rho_opt(3.5), 3.25);
  EXPECT_EQ(psi_opt(-2.5), -psi_opt(2.5));
  EXPECT_NEAR(rho_tau(2.8), 0.9677847, 1e-7);
  EXPECT_EQ(rho_tau(2.8000001), 1.0);
  EXPECT_EQ(rho_opt(nan), 3.25);
  EXPECT_EQ(rho_opt_s(nan), 3.25);
  EXPECT_EQ(psi_opt(nan), 0.0);
  EXPECT_EQ(rho_bisquare(nan), 1.0);
  EXPECT_EQ(rho_tau(nan), 1.0);
  const Eigen::VectorXd one = Eigen::VectorXd::Constant(1, 1.0);
  EXPECT_NEAR(base::default_rho(one)[0], 0.8023549, 1e-7);
}

// rho_opt_s has no factor 0.405^2 in front: it runs from 0 to 3.25 like rho_opt.
TEST(Losses, RhoOptSIsRhoOptOfTheScaledArgument) {
  for (double x : {-1.3, -0.9, -0.3, 0.1, 0.7, 0.95, 1.1, 1.2, 2.0}) {
    EXPECT_NEAR(rho_opt_s(x), rho_opt(x / 0.405), 1e-14) << x;
  }
  EXPECT_EQ(rho_opt_s(3.0 * 0.405 + 1e-9), 3.25);
}

// rho_opt, psi_opt, rho_bisquare and default_rho join continuously at their
// bounds; rho_tau jumps at 2.8 from about 0.9677847 to 1.
TEST(Losses, ContinuityAtTheBranchBounds) {
  struct bound {
    const char* name;
    scalar_loss f;
    double at;
    double value;
  };
  const auto default_rho_at = [](double x) {
    return base::default_rho(Eigen::VectorXd::Constant(1, x))[0];
  };
  const std::vector<bound> bounds = {
      {"rho_opt", static_cast<scalar_loss>(rho_opt), 2.0, 2.0},
      {"rho_opt", static_cast<scalar_loss>(rho_opt), 3.0, 3.25},
      {"rho_opt_s", static_cast<scalar_loss>(rho_opt_s), 2.0 * 0.405, 2.0},
      {"rho_opt_s", static_cast<scalar_loss>(rho_opt_s), 3.0 * 0.405, 3.25},
      {"psi_opt", static_cast<scalar_loss>(psi_opt), 2.0, 2.0},
      {"psi_opt", static_cast<scalar_loss>(psi_opt), 3.0, 0.0},
      {"rho_bisquare", static_cast<scalar_loss>(rho_bisquare), 1.55, 1.0},
  };
  for (const bound& b : bounds) {
    for (double sign : {1.0, -1.0}) {
      const double odd = b.name == std::string("psi_opt") ? sign : 1.0;
      for (double h : {1e-12, 1e-9}) {
        const double x = sign * b.at;
        EXPECT_NEAR(b.f(x - sign * h), odd * b.value, 1e-7) << b.name << " inside " << x;
        EXPECT_NEAR(b.f(x + sign * h), odd * b.value, 1e-7) << b.name << " outside " << x;
      }
    }
  }
  EXPECT_NEAR(default_rho_at(1.547645 - 1e-9), 1.0, 1e-12);
  EXPECT_EQ(default_rho_at(1.547645 + 1e-9), 1.0);

  EXPECT_NEAR(rho_tau(2.8 - 1e-9), 0.9677847, 1e-7);
  EXPECT_EQ(rho_tau(std::nextafter(2.8, 3.0)), 1.0);
  EXPECT_EQ(rho_tau(-std::nextafter(2.8, 3.0)), 1.0);
}

TEST(Losses, VectorFormsApplyTheScalarLossToEveryEntry) {
  const Eigen::VectorXd x = probe_vector();
  const Eigen::VectorXd s = rho_opt_s(x);
  const Eigen::VectorXd b = rho_bisquare(x);
  const Eigen::VectorXd d = base::default_rho(x);
  ASSERT_EQ(s.size(), x.size());
  ASSERT_EQ(b.size(), x.size());
  ASSERT_EQ(d.size(), x.size());
  const std::vector<double> expected_d = expected_column("default_rho");
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    EXPECT_EQ(s[i], rho_opt_s(x[i])) << x[i];
    EXPECT_EQ(b[i], rho_bisquare(x[i])) << x[i];
    EXPECT_NEAR(d[i], expected_d[static_cast<std::size_t>(i)], value_tolerance) << x[i];
  }

  jet_vector xj(x.size());
  for (Eigen::Index i = 0; i < x.size(); ++i) xj[i] = make_jet(x[i]);
  const jet_vector sj = rho_opt_s(xj);
  const jet_vector bj = rho_bisquare(xj);
  ASSERT_EQ(sj.size(), x.size());
  ASSERT_EQ(bj.size(), x.size());
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    const jet es = rho_opt_s(xj[i]);
    const jet eb = rho_bisquare(xj[i]);
    EXPECT_EQ(sj[i].a, es.a);
    EXPECT_EQ(bj[i].a, eb.a);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(sj[i].v[k], es.v[k]);
      EXPECT_EQ(bj[i].v[k], eb.v[k]);
    }
  }
}

// Jet value = double value (the jet forms of rho_opt_s and rho_bisquare
// multiply by a rounded reciprocal, hence the tolerance); partials = the
// derivative times the input partials, the derivative checked against a
// central difference of the double form away from the branch bounds.
TEST(Losses, JetFormsAgreeWithTheDoubleFormsAndFiniteDifferences) {
  std::vector<double> points;
  for (double x = -3.6; x <= 3.6; x += 0.0625) points.push_back(x + 0.003);
  for (const probe& p : probes) points.push_back(p.x);

  const double h = 1e-6;
  for (const loss_entry& loss : losses()) {
    for (double x : points) {
      const jet out = loss.jet_form(make_jet(x));
      const double expected = loss.value(x);
      EXPECT_NEAR(out.a, expected, 1e-14 * std::max(1.0, std::abs(expected)))
          << loss.name << "(" << x << ")";
      // Non-finite arguments take the outer branch, whose derivative is 0:
      // the partials stay finite (a flat loss, not a NaN gradient).
      if (!std::isfinite(x)) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(out.v[k], 0.0) << loss.name << "(" << x << ")";
        continue;
      }
      bool near_bound = false;
      for (double b : loss.boundaries) near_bound |= std::abs(std::abs(x) - b) < 10 * h;
      if (near_bound) continue;
      const double derivative = (loss.value(x + h) - loss.value(x - h)) / (2 * h);
      const jet unit = make_jet(x);
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(out.v[k], derivative * unit.v[k],
                    1e-6 * std::max(1.0, std::abs(derivative * unit.v[k])))
            << loss.name << "'(" << x << ") partial " << k;
      }
    }
  }
}

// The outer pieces are flat: their partials are exactly zero even when the
// argument's are not finite, as for a NaN or infinite residual divided by a
// jet scale. Such a residual must not turn the whole gradient into NaN.
TEST(Losses, FlatOuterPiecesGiveZeroPartialsForNonFiniteArguments) {
  for (const loss_entry& loss : losses()) {
    for (double x : {nan, inf, -inf, 5.0, -5.0}) {
      jet arg(x);
      arg.v.setConstant(nan);
      const jet out = loss.jet_form(arg);
      EXPECT_EQ(out.a, loss.value(x)) << loss.name << "(" << x << ")";
      for (int k = 0; k < 4; ++k) EXPECT_EQ(out.v[k], 0.0) << loss.name << "(" << x << ")";
    }
  }
}

// The derivative sets of each loss against central differences of the loss
// and of its psi, away from the branch bounds; the signed root of rho_opt
// squares back to 2 rho_opt, with the sign of its argument.
TEST(Losses, SlopesAreTheDerivativesOfTheirLoss) {
  struct slopes_entry {
    const char* name;
    scalar_loss rho;
    loss_slopes (*slopes)(double);
    std::vector<double> boundaries;
  };
  const std::vector<slopes_entry> table = {
      {"opt", static_cast<scalar_loss>(rho_opt), opt_slopes, {2.0, 3.0}},
      {"opt_s", static_cast<scalar_loss>(rho_opt_s), opt_s_slopes, {0.81, 1.215}},
      {"bisquare", static_cast<scalar_loss>(rho_bisquare), bisquare_slopes, {1.55}},
      {"tau continuous",
       static_cast<scalar_loss>(rho_tau_continuous),
       tau_continuous_slopes,
       {k_tau_peak}},
  };
  const double h = 1e-6;
  for (const slopes_entry& loss : table) {
    for (double x = -3.6; x <= 3.6; x += 0.0625) {
      const double at = x + 0.003;
      bool near_bound = false;
      for (double b : loss.boundaries) near_bound |= std::abs(std::abs(at) - b) < 10 * h;
      if (near_bound) continue;
      const double psi = (loss.rho(at + h) - loss.rho(at - h)) / (2 * h);
      const double derivative = (loss.slopes(at + h).psi - loss.slopes(at - h).psi) / (2 * h);
      EXPECT_NEAR(loss.slopes(at).psi, psi, 1e-6 * std::max(1.0, std::abs(psi)))
          << loss.name << " psi(" << at << ")";
      EXPECT_NEAR(loss.slopes(at).derivative, derivative,
                  1e-5 * std::max(1.0, std::abs(derivative)))
          << loss.name << " psi'(" << at << ")";
    }
  }
  for (double x : {-3.5, -2.5, -2.0, -0.7, 0.0, 0.4, 2.0, 2.2, 2.9, 4.0}) {
    EXPECT_NEAR(signed_root_rho_opt(x) * signed_root_rho_opt(x), 2.0 * rho_opt(x), 1e-13) << x;
    EXPECT_EQ(std::signbit(signed_root_rho_opt(x)), std::signbit(x)) << x;
    EXPECT_EQ(psi_opt_s(x), opt_s_slopes(x).psi) << x;
    EXPECT_EQ(psi_bisquare(x), bisquare_slopes(x).psi) << x;
  }
}

// The continuous tau loss: the polynomial 0.14 x^2 + 0.012 x^4 - 0.0018 x^6
// peaks where 0.28 + 0.048 x^2 - 0.0108 x^4 = 0, at x^2 = 70/9 (by hand), and
// is flat at that value beyond.
TEST(Losses, ContinuousTauLossPeaksAndStaysFlat) {
  const double x2 = 70.0 / 9.0;
  EXPECT_NEAR(k_tau_peak, std::sqrt(x2), 1e-15);
  EXPECT_NEAR(k_tau_peak_value, 0.14 * x2 + 0.012 * x2 * x2 - 0.0018 * x2 * x2 * x2, 1e-15);
  EXPECT_NEAR(rho_tau_continuous(k_tau_peak - 1e-9), k_tau_peak_value, 1e-12);
  for (double x : {2.79, 2.8, 3.5, -10.0, inf}) {
    EXPECT_EQ(rho_tau_continuous(x), k_tau_peak_value) << x;
    EXPECT_EQ(psi_tau_continuous(x), 0.0) << x;
  }
  for (double x : {-2.0, 0.5, 1.7, 2.7}) EXPECT_EQ(rho_tau_continuous(x), rho_tau(x)) << x;
}

}  // namespace
}  // namespace quorvex
