// M-scale: degenerate inputs, the one-point fixed point, equivariance, an
// independent re-implementation of the iteration, the fixed-point equation,
// jet partials against finite differences, NaN entries, agreement of the
// scalar-loss template with the vector-loss form, and allocation-free updates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"

// Allocation counting: every allocation of the process (operator new and
// Eigen's aligned_malloc alike) ends in malloc, which this executable
// interposes and forwards to glibc's own. Not under AddressSanitizer, which
// owns malloc itself.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define QUORVEX_COUNTS_ALLOCATIONS 1
namespace {
std::atomic<long> g_allocations{0};
}
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
#endif

namespace quorvex {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using vector_loss = Eigen::VectorXd (*)(Eigen::VectorXd);
using jet_vector_loss = jet_vector (*)(jet_vector);

const loss_callable opt_s = static_cast<vector_loss>(rho_opt_s);
const loss_callable bisquare = static_cast<vector_loss>(rho_bisquare);
const loss_callable default_loss = base::default_rho;
const jet_loss_callable opt_s_jet = static_cast<jet_vector_loss>(rho_opt_s);
const jet_loss_callable bisquare_jet = static_cast<jet_vector_loss>(rho_bisquare);

double opt_s_scalar(double x) { return rho_opt_s(x); }
double bisquare_scalar(double x) { return rho_bisquare(x); }
jet opt_s_scalar_jet(const jet& x) { return rho_opt_s(x); }
jet bisquare_scalar_jet(const jet& x) { return rho_bisquare(x); }
// The default loss written out from its formula, for the reference below.
double default_scalar(double x) {
  const double c = 1.547645;
  if (std::abs(x) > c) return 1.0;
  const double u = x / c;
  return 1.0 - std::pow(1.0 - u * u, 3);
}

// Gaussian noise with a few gross outliers: a residual vector as the robust
// estimators see it.
Eigen::VectorXd contaminated_sample(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::VectorXd x(n);
  for (int i = 0; i < n; ++i) x[i] = normal(rng);
  for (int i = 0; i < n; i += 9) x[i] += 12.0 * (i % 2 == 0 ? 1.0 : -1.0);
  return x;
}

double m_scale_of_double(const Eigen::VectorXd& x, double (*rho)(double), double delta) {
  std::vector<double> scratch;
  return m_scale_of(x.data(), static_cast<std::size_t>(x.size()), rho, delta, scratch);
}

jet_vector to_jets(const Eigen::VectorXd& x) {
  jet_vector out(x.size());
  for (Eigen::Index i = 0; i < x.size(); ++i) out[i] = jet(x[i]);
  return out;
}

// The iteration written out independently: full sort for the median, then
// s <- sqrt(mean(rho(x / s)) s^2 / delta) until the relative change is at
// most 1e-6 (or NaN), at most 100 updates.
double reference_m_scale(const Eigen::VectorXd& x, double (*rho)(double), double delta) {
  std::vector<double> a;
  for (Eigen::Index i = 0; i < x.size(); ++i) a.push_back(std::fabs(x[i]));
  std::sort(a.begin(), a.end());
  const std::size_t n = a.size();
  const double median = n % 2 == 1 ? a[n / 2] : (a[n / 2 - 1] + a[n / 2]) / 2.0;
  double s = median / 0.6745;
  for (int k = 1;; ++k) {
    double sum = 0.0;
    for (Eigen::Index i = 0; i < x.size(); ++i) sum += rho(x[i] / s);
    const double s_new = std::sqrt(sum / static_cast<double>(n) * s * s / delta);
    if (!(std::fabs(s_new - s) / s > 1e-6) || k == 100) return s_new;
    s = s_new;
  }
}

double relative_difference(double a, double b) { return std::abs(a - b) / std::abs(b); }

TEST(MScale, ZeroMedianGivesZero) {
  Eigen::VectorXd all_zero = Eigen::VectorXd::Zero(6);
  Eigen::VectorXd zero_majority(5);
  zero_majority << 0.0, 1e6, 0.0, -1e6, 0.0;
  Eigen::VectorXd single_zero = Eigen::VectorXd::Zero(1);
  for (const Eigen::VectorXd& x : {all_zero, zero_majority, single_zero}) {
    EXPECT_EQ(m_scale(x, opt_s, 1.625), 0.0);
    EXPECT_EQ(m_scale(x, bisquare, 0.5), 0.0);
    EXPECT_EQ(m_scale(x, default_loss, 0.5), 0.0);
    EXPECT_EQ(m_scale_bisquare(x), 0.0);
    EXPECT_EQ(m_scale_of_double(x, opt_s_scalar, 1.625), 0.0);
    EXPECT_EQ(m_scale(to_jets(x), opt_s_jet, jet(1.625)).a, 0.0);
    const jet_vector xj = to_jets(x);
    std::vector<jet> scratch;
    EXPECT_EQ(m_scale_of(xj.data(), static_cast<std::size_t>(xj.size()), opt_s_scalar_jet,
                         jet(1.625), scratch)
                  .a,
              0.0);
  }
}

// With one value v the first update lands on the fixed point (v / s stays in
// the quadratic piece of rho_opt_s): rho_opt_s(v / s) = 1.625, i.e.
// s = |v| / (0.405 sqrt(3.25)).
TEST(MScale, SingleValueSitsAtTheFixedPoint) {
  for (double v : {0.3, -2.0, 1234.5}) {
    const Eigen::VectorXd x = Eigen::VectorXd::Constant(1, v);
    const double s = m_scale(x, opt_s, 1.625);
    EXPECT_NEAR(rho_opt_s(v / s), 1.625, 1e-9) << v;
    EXPECT_NEAR(s, std::abs(v) / (0.405 * std::sqrt(3.25)), 1e-12 * std::abs(v)) << v;
    EXPECT_NEAR(m_scale(to_jets(x), opt_s_jet, jet(1.625)).a, s, 1e-12 * s) << v;
    EXPECT_NEAR(m_scale_of_double(x, opt_s_scalar, 1.625), s, 1e-12 * s) << v;
  }
}

TEST(MScale, AgreesWithAnIndependentIterationAndSolvesTheFixedPointEquation) {
  struct loss_case {
    const loss_callable* vector_form;
    double (*scalar)(double);
    double delta;
  };
  const std::vector<loss_case> cases = {{&opt_s, opt_s_scalar, 1.625},
                                        {&bisquare, bisquare_scalar, 0.5},
                                        {&default_loss, default_scalar, 0.5}};
  for (int n : {1, 2, 7, 40, 41, 500}) {
    const Eigen::VectorXd x = contaminated_sample(n, 100 + static_cast<unsigned>(n));
    for (const loss_case& c : cases) {
      const double s = m_scale(x, *c.vector_form, c.delta);
      EXPECT_LT(relative_difference(s, reference_m_scale(x, c.scalar, c.delta)), 1e-12)
          << "n = " << n << ", delta = " << c.delta;
      double mean = 0.0;
      for (Eigen::Index i = 0; i < x.size(); ++i) mean += c.scalar(x[i] / s);
      mean /= n;
      EXPECT_NEAR(mean, c.delta, 1e-4 * c.delta) << "n = " << n << ", delta = " << c.delta;
    }
  }
}

TEST(MScale, PermutationAndScalingEquivariance) {
  for (int n : {40, 41}) {
    const Eigen::VectorXd x = contaminated_sample(n, 7);
    const double s = m_scale(x, opt_s, 1.625);
    const double s_jet = m_scale(to_jets(x), opt_s_jet, jet(1.625)).a;
    const double s_of = m_scale_of_double(x, opt_s_scalar, 1.625);

    std::vector<double> shuffled(x.data(), x.data() + n);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    const Eigen::VectorXd xp = Eigen::Map<Eigen::VectorXd>(shuffled.data(), n);
    EXPECT_LT(relative_difference(m_scale(xp, opt_s, 1.625), s), 1e-12);
    EXPECT_LT(relative_difference(m_scale(to_jets(xp), opt_s_jet, jet(1.625)).a, s_jet), 1e-12);
    EXPECT_LT(relative_difference(m_scale_of_double(xp, opt_s_scalar, 1.625), s_of), 1e-12);

    for (double c : {1e-3, 3.7, 1e4}) {
      const Eigen::VectorXd xc = c * x;
      EXPECT_LT(relative_difference(m_scale(xc, opt_s, 1.625), c * s), 1e-12) << c;
      EXPECT_LT(relative_difference(m_scale(xc, bisquare, 0.5), c * m_scale(x, bisquare, 0.5)),
                1e-12)
          << c;
      EXPECT_LT(relative_difference(m_scale(to_jets(xc), opt_s_jet, jet(1.625)).a, c * s_jet),
                1e-12)
          << c;
      EXPECT_LT(relative_difference(m_scale_of_double(xc, opt_s_scalar, 1.625), c * s_of), 1e-12)
          << c;
    }
  }
}

// x_i(t) = (1 + t1) a_i + t0 b_i + t2 [i = 3], delta(t) = delta + t3, at t = 0.
// The jet form must give the value of the double form and, as partials, the
// derivative of the double form (finite differences) in every direction.
TEST(MScale, JetPartialsMatchFiniteDifferencesOfTheDoubleForm) {
  struct loss_case {
    const loss_callable* vector_form;
    const jet_loss_callable* jet_form;
    jet (*jet_scalar)(const jet&);
    double delta;
  };
  const std::vector<loss_case> cases = {{&opt_s, &opt_s_jet, opt_s_scalar_jet, 1.625},
                                        {&bisquare, &bisquare_jet, bisquare_scalar_jet, 0.5}};
  for (int n : {30, 31}) {
    const Eigen::VectorXd a = contaminated_sample(n, 11);
    const Eigen::VectorXd b = contaminated_sample(n, 12);
    for (const loss_case& c : cases) {
      jet_vector xj(n);
      for (int i = 0; i < n; ++i) {
        xj[i] = jet(a[i]);
        xj[i].v << b[i], a[i], i == 3 ? 1.0 : 0.0, 0.0;
      }
      const jet delta(c.delta, 3);
      const jet s = m_scale(xj, *c.jet_form, delta);
      const double s_double = m_scale(a, *c.vector_form, c.delta);
      EXPECT_LT(relative_difference(s.a, s_double), 1e-12);

      const auto at = [&](double t0, double t1, double t2, double t3) {
        Eigen::VectorXd x = (1.0 + t1) * a + t0 * b;
        x[3] += t2;
        return m_scale(x, *c.vector_form, c.delta + t3);
      };
      const double h = 1e-6;
      const double fd[4] = {(at(h, 0, 0, 0) - at(-h, 0, 0, 0)) / (2 * h),
                            (at(0, h, 0, 0) - at(0, -h, 0, 0)) / (2 * h),
                            (at(0, 0, h, 0) - at(0, 0, -h, 0)) / (2 * h),
                            (at(0, 0, 0, h) - at(0, 0, 0, -h)) / (2 * h)};
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(s.v[k], fd[k], 1e-6 * std::max(1.0, std::abs(fd[k])))
            << "n = " << n << ", delta = " << c.delta << ", partial " << k;
      }
      // Scaling every entry by (1 + t1) scales the result: d s / d t1 = s.
      EXPECT_NEAR(s.v[1], s.a, 1e-9 * s.a);

      // The scalar-loss template runs the same jet arithmetic in the same order.
      std::vector<jet> scratch;
      const jet s_of =
          m_scale_of(xj.data(), static_cast<std::size_t>(n), c.jet_scalar, delta, scratch);
      EXPECT_NEAR(s_of.a, s.a, 1e-14 * s.a);
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(s_of.v[k], s.v[k], 1e-13 * std::max(1.0, std::abs(s.v[k])));
      }
    }
  }
}

// NaN entries: the median orders NaN after every number, and every bounded
// loss maps NaN to its outer value, so a NaN behaves exactly like +inf.
TEST(MScale, NaNEntriesBehaveLikeInfiniteOutliers) {
  Eigen::VectorXd x = contaminated_sample(21, 5);
  x[2] = nan;
  x[17] = -nan;
  Eigen::VectorXd x_inf = x;
  x_inf[2] = inf;
  x_inf[17] = inf;

  const double s = m_scale(x, opt_s, 1.625);
  EXPECT_TRUE(std::isfinite(s));
  EXPECT_EQ(s, m_scale(x_inf, opt_s, 1.625));
  EXPECT_EQ(m_scale(x, bisquare, 0.5), m_scale(x_inf, bisquare, 0.5));
  EXPECT_EQ(m_scale(x, default_loss, 0.5), m_scale(x_inf, default_loss, 0.5));
  EXPECT_EQ(m_scale_bisquare(x), m_scale_bisquare(x_inf));
  EXPECT_EQ(m_scale_of_double(x, opt_s_scalar, 1.625),
            m_scale_of_double(x_inf, opt_s_scalar, 1.625));
  EXPECT_EQ(m_scale(to_jets(x), opt_s_jet, jet(1.625)).a,
            m_scale(to_jets(x_inf), opt_s_jet, jet(1.625)).a);

  // In jet form the NaN and infinite entries sit on the flat outer piece of
  // the loss: they add nothing to the partials, which stay finite.
  jet_vector xj = to_jets(x);
  jet_vector xj_inf = to_jets(x_inf);
  for (Eigen::Index i = 0; i < xj.size(); ++i) {
    xj[i].v << 1.0, x_inf[i], 0.5, 0.0;
    xj_inf[i].v = xj[i].v;
  }
  const jet sj = m_scale(xj, opt_s_jet, jet(1.625, 3));
  const jet sj_inf = m_scale(xj_inf, opt_s_jet, jet(1.625, 3));
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(std::isfinite(sj.v[k])) << k;
    EXPECT_EQ(sj.v[k], sj_inf.v[k]) << k;
  }

  // A NaN majority leaves no finite median: the result is NaN, still defined.
  Eigen::VectorXd mostly_nan = Eigen::VectorXd::Constant(5, nan);
  mostly_nan[0] = 1.0;
  EXPECT_TRUE(std::isnan(m_scale(mostly_nan, opt_s, 1.625)));
  EXPECT_TRUE(std::isnan(m_scale(to_jets(mostly_nan), opt_s_jet, jet(1.625)).a));
  EXPECT_TRUE(std::isnan(m_scale_bisquare(mostly_nan)));
}

// An empty vector has no median: every form returns NaN.
TEST(MScale, EmptyVectorGivesNaN) {
  const Eigen::VectorXd empty(0);
  EXPECT_TRUE(std::isnan(m_scale(empty, opt_s, 1.625)));
  EXPECT_TRUE(std::isnan(m_scale(jet_vector(0), opt_s_jet, jet(1.625)).a));
  EXPECT_TRUE(std::isnan(m_scale_bisquare(empty)));
}

// The scalar-loss template sums in a different order from Eigen's reduction;
// otherwise it is the same computation.
TEST(MScale, ScalarLossTemplateAgreesWithTheVectorLoss) {
  for (int n : {1, 2, 9, 100, 1001}) {
    const Eigen::VectorXd x = contaminated_sample(n, 40 + static_cast<unsigned>(n));
    const double s = m_scale(x, opt_s, 1.625);
    EXPECT_LT(relative_difference(m_scale_of_double(x, opt_s_scalar, 1.625), s), 1e-14) << n;
    const double b = m_scale(x, bisquare, 0.5);
    EXPECT_LT(relative_difference(m_scale_of_double(x, bisquare_scalar, 0.5), b), 1e-14) << n;
    EXPECT_LT(relative_difference(m_scale_bisquare(x), b), 1e-14) << n;
  }
}

#ifdef QUORVEX_COUNTS_ALLOCATIONS
template <typename Work>
long allocations_during(Work&& work) {
  const long before = g_allocations.load();
  work();
  return g_allocations.load() - before;
}

// The scale is recomputed at every solver evaluation: an update must not
// allocate. m_scale_of with grown scratch allocates nothing at all; m_scale
// with a vector form of the losses allocates its two buffers once, however
// many updates it runs.
TEST(MScale, UpdatesDoNotAllocate) {
  const Eigen::VectorXd x = contaminated_sample(300, 9);
  int updates = 0;
  const loss_callable counted = [&updates](Eigen::VectorXd u) {
    ++updates;
    return rho_bisquare(std::move(u));
  };
  const jet_loss_callable counted_jet = [&updates](jet_vector u) {
    ++updates;
    return rho_bisquare(std::move(u));
  };
  const jet_vector xj = to_jets(x);

  EXPECT_LE(allocations_during([&] { m_scale(x, counted, 0.5); }), 2);
  EXPECT_GE(updates, 5);  // enough updates that per-update allocations would show
  updates = 0;
  EXPECT_LE(allocations_during([&] { m_scale(xj, counted_jet, jet(0.5)); }), 2);
  EXPECT_GE(updates, 5);

  std::vector<double> scratch;
  std::vector<jet> jet_scratch;
  m_scale_of(x.data(), 300, bisquare_scalar, 0.5, scratch);
  m_scale_of(xj.data(), 300, bisquare_scalar_jet, jet(0.5), jet_scratch);
  EXPECT_EQ(allocations_during([&] { m_scale_of(x.data(), 300, bisquare_scalar, 0.5, scratch); }),
            0);
  EXPECT_EQ(allocations_during(
                [&] { m_scale_of(xj.data(), 300, bisquare_scalar_jet, jet(0.5), jet_scratch); }),
            0);
}
#endif

}  // namespace
}  // namespace quorvex
