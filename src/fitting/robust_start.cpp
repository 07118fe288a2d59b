#include "fitting/robust_start.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <quorvex/interruption.hpp>
#include <utility>
#include <vector>

#include "fitting/admissible_region.hpp"
#include "fitting/robust_criteria.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale_root.hpp"
#include "solve/standardise.hpp"

namespace quorvex {
namespace {

// Partial autocorrelations of the robust Durbin-Levinson search: 39 values,
// -0.95 to 0.95 in steps of 0.05.
constexpr int k_pacf_points = 39;
constexpr double k_pacf_first = -0.95;
constexpr double k_pacf_step = 0.05;
// Rows of the robust regression whose residual exceeds this many S scales are
// dropped before it is solved again.
constexpr double k_regression_cut = 2.5;
// Factors that pull a start outside the admissible region back in, in turn.
constexpr std::array<double, 5> k_shrink_factors = {0.9, 0.8, 0.6, 0.4, 0.0};

constexpr double k_inf = std::numeric_limits<double>::infinity();

// Series a memo keeps (a search takes one per pair of differences d, D; its
// hand-over and unit-root checks add one or two).
constexpr std::size_t k_memo_entries = 8;

double pacf_value(int i) { return k_pacf_first + k_pacf_step * i; }

// The searches evaluate the criterion on the first k_search_length
// observations of longer series: a start has to find the basin of the
// minimum, not the minimum itself, and a few hundred observations locate it as
// well as any longer stretch, at a cost that does not grow with n.
constexpr int k_search_length = 500;

// The criterion on the standardised series (scale 1, median 0), as a number
// to minimise (NaN counts as +infinity, so it never wins a comparison).
// `screened` returns +infinity at once for a point that cannot beat `bound`,
// the best value so far, which one pass over the residuals settles.
struct criterion_evaluator {
  const arma_model& model;  // standardised
  int length;               // observations the search reads
  bip_s_workspace<double> ws;

  double operator()(const vector& phi, const vector& theta, int r) {
    const int p = static_cast<int>(phi.size()), q = static_cast<int>(theta.size());
    const double value = bip_s_at_innovation_scale(model.y.data(), length, p, q, r, phi.data(),
                                                   theta.data(), model.mu, 1.0, ws);
    return std::isnan(value) ? k_inf : value;
  }

  // The screen is s_scale_exceeds on the length - r residuals after the
  // pre-sample, its partial sum taken as the recursion produces them, so a
  // point is rejected at the same residual and the rest of its recursion is
  // never run.
  double screened(const vector& phi, const vector& theta, int r, double bound) {
    if (!(bound < k_inf)) return (*this)(phi, theta, r);
    const int p = static_cast<int>(phi.size()), q = static_cast<int>(theta.size());
    const double sigma = innovation_scale(p, q, phi.data(), theta.data(), 1.0, ws.bip.weights);
    const double inverse = 1.0 / (k_opt_s_scale * bound);
    const int first = std::min(r, length);
    const double limit = k_opt_s_scale_delta * static_cast<double>(length - first);
    double sum = 0.0;
    const bool complete = bip_residuals_until(model.y.data(), length, p, q, r, phi.data(),
                                              theta.data(), model.mu, sigma, ws.bip, [&](double a) {
                                                sum += detail::rho_opt_value(a * inverse);
                                                return sum > limit;
                                              });
    if (!complete) return k_inf;
    const double value =
        s_scale_of(ws.bip.residuals.data() + first, static_cast<std::size_t>(length - first), ws);
    return std::isnan(value) ? k_inf : value;
  }
};

// AR coefficients of the partial autocorrelations r_1 .. r_k (Durbin-Levinson:
// phi_{k,j} = phi_{k-1,j} - r_k phi_{k-1,k-j}, phi_{k,k} = r_k).
vector durbin_levinson(const std::vector<double>& pacf) {
  vector phi(0);
  for (double rk : pacf) {
    const Eigen::Index k = phi.size();
    vector next(k + 1);
    for (Eigen::Index j = 0; j < k; ++j) next[j] = phi[j] - rk * phi[k - 1 - j];
    next[k] = rk;
    phi = std::move(next);
  }
  return phi;
}

void pull_inside(vector& phi, vector& theta) {
  if (admissible(phi.data(), static_cast<int>(phi.size()), theta.data(),
                 static_cast<int>(theta.size())) &&
      phi.allFinite() && theta.allFinite()) {
    return;
  }
  const vector phi0 = phi.allFinite() ? phi : vector::Zero(phi.size());
  const vector theta0 = theta.allFinite() ? theta : vector::Zero(theta.size());
  for (double factor : k_shrink_factors) {
    phi = factor * phi0;
    theta = factor * theta0;
    if (admissible(phi.data(), static_cast<int>(phi.size()), theta.data(),
                   static_cast<int>(theta.size()))) {
      return;
    }
  }
}

// The (phi, theta) candidates of the grid for p + q <= 2.
std::vector<std::pair<vector, vector>> grid_candidates(int p, int q) {
  std::vector<std::pair<vector, vector>> out;
  if (p + q == 1) {
    for (int i = 0; i < k_start_grid_points; ++i) {
      const vector one = vector::Constant(1, start_grid_value(i));
      out.emplace_back(p == 1 ? one : vector(0), q == 1 ? one : vector(0));
    }
  } else if (p == 1 && q == 1) {
    for (int i = 0; i < k_start_grid_points; ++i) {
      for (int j = 0; j < k_start_grid_points; ++j) {
        out.emplace_back(vector::Constant(1, start_grid_value(i)),
                         vector::Constant(1, start_grid_value(j)));
      }
    }
  } else if (p + q == 2) {
    for (int i = 0; i < k_start_grid_points; ++i) {
      for (int j = 0; j < k_start_grid_points; ++j) {
        const vector ar = durbin_levinson({start_grid_value(i), start_grid_value(j)});
        if (p == 2) {
          out.emplace_back(ar, vector(0));
        } else {
          out.emplace_back(vector(0), -ar);
        }
      }
    }
  }
  return out;
}

std::pair<vector, vector> grid_start(const arma_model& m, criterion_evaluator& criterion) {
  std::pair<vector, vector> best{vector::Zero(m.p), vector::Zero(m.q)};
  double best_value = k_inf;
  for (const auto& [phi, theta] : grid_candidates(m.p, m.q)) {
    if (!admissible(phi.data(), m.p, theta.data(), m.q)) continue;
    const double value = criterion.screened(phi, theta, m.r, best_value);
    if (value < best_value) {
      best_value = value;
      best = {phi, theta};
    }
  }
  return best;
}

// Least squares with column pivoting (a constant or degenerate series gives
// dependent columns); non-finite coefficients become zero.
vector least_squares(const Eigen::MatrixXd& x, const vector& z) {
  if (x.rows() == 0 || x.cols() == 0) return vector::Zero(x.cols());
  vector beta = x.colPivHouseholderQr().solve(z);
  if (!beta.allFinite()) beta.setZero();
  return beta;
}

// r_k for k = pacf.size() + 1 .. order, each the value of the grid that
// minimises the criterion of the AR(k) with the earlier r_j held.
// work: the counted work (quorvex/interruption.hpp) of each r_k, appended.
void extend_pacf(criterion_evaluator& criterion, int order, std::vector<double>& pacf,
                 std::vector<std::int64_t>* work = nullptr) {
  for (int k = static_cast<int>(pacf.size()) + 1; k <= order; ++k) {
    const std::int64_t counted = work_counted();
    double best_value = k_inf, best_r = 0.0;
    pacf.push_back(0.0);
    for (int i = 0; i < k_pacf_points; ++i) {
      pacf.back() = pacf_value(i);
      const double value = criterion.screened(durbin_levinson(pacf), vector(0), k, best_value);
      if (value < best_value) {
        best_value = value;
        best_r = pacf.back();
      }
    }
    pacf.back() = best_r;
    if (work != nullptr) work->push_back(work_counted() - counted);
  }
}

// r_1 .. r_order of the search, from the memo's entry for the series where it
// has one (robust_start.hpp). A fit whose prefix is there takes it at once; a
// fit that needs more extends the entry's search outside the lock, while
// other fits take their prefixes, and a fit that needs more while another
// extends waits for that extension (the next r_k are the same for both).
// The r_k a fit takes ready-made are counted as work on its thread as if it
// had chosen them: the work limit of a fit (method_roads.hpp) then stops its
// solves where it stops them without the memo.
std::vector<double> partial_autocorrelations(criterion_evaluator& criterion, int order,
                                             robust_start_memo* memo) {
  std::vector<double> pacf;
  if (memo == nullptr) {
    extend_pacf(criterion, order, pacf);
    return pacf;
  }
  const arma_model& m = criterion.model;
  std::vector<double> key(m.y.data(), m.y.data() + criterion.length);
  key.push_back(m.mu);
  std::unique_lock<std::mutex> held(memo->lock);
  auto& entries = memo->entries;
  // Bitwise equality: the same observations give the same search.
  auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
    return e->key.size() == key.size() &&
           std::memcmp(e->key.data(), key.data(), key.size() * sizeof(double)) == 0;
  });
  std::shared_ptr<robust_start_memo::entry> entry;
  if (found != entries.end()) {
    entry = *found;
    entries.erase(found);
  } else {
    entry = std::make_shared<robust_start_memo::entry>();
    entry->key = std::move(key);
    if (entries.size() >= k_memo_entries) entries.erase(entries.begin());
  }
  entries.push_back(entry);
  int own_first = order;  // the first r_k this fit chooses itself
  while (static_cast<int>(entry->pacf.size()) < order) {
    if (entry->extending) {
      memo->extended.wait(held);
      continue;
    }
    entry->extending = true;
    std::vector<double> longer = entry->pacf;
    std::vector<std::int64_t> work = entry->work;
    own_first = static_cast<int>(longer.size());
    held.unlock();
    try {
      extend_pacf(criterion, order, longer, &work);
    } catch (...) {
      // A stop request: the others may extend it themselves.
      held.lock();
      entry->extending = false;
      memo->extended.notify_all();
      throw;
    }
    held.lock();
    entry->pacf = std::move(longer);
    entry->work = std::move(work);
    entry->extending = false;
    memo->extended.notify_all();
  }
  pacf.assign(entry->pacf.begin(), entry->pacf.begin() + order);
  const std::int64_t taken =
      std::accumulate(entry->work.begin(), entry->work.begin() + own_first, std::int64_t{0});
  held.unlock();
  interruption_point(taken);
  return pacf;
}

std::pair<vector, vector> durbin_levinson_start(const arma_model& m, criterion_evaluator& criterion,
                                                robust_start_memo* memo) {
  const int p = m.p, q = m.q, r = m.r;
  int order = p;
  if (q > 0) {
    order = std::max(2 * r + 1, p + q + 2);
    order = std::max(p, std::min(order, (criterion.length - 2) / 3));
  }
  const std::vector<double> pacf = partial_autocorrelations(criterion, order, memo);
  const vector long_ar = durbin_levinson(pacf);
  if (q == 0) return {long_ar, vector(0)};

  // Innovations and the cleaned series from the long autoregression, over the
  // whole series.
  const int n = m.n;
  bip_s_workspace<double> ws;
  const double s =
      bip_residuals_at_innovation_scale(m.y.data(), n, order, 0, order, long_ar.data(),
                                        static_cast<const double*>(nullptr), m.mu, 1.0, ws);
  vector bounded(n), cleaned(n);
  for (int t = 0; t < n; ++t) {
    const double a = ws.bip.residuals[t];
    bounded[t] = s * psi_opt(a / s);
    if (!std::isfinite(bounded[t])) bounded[t] = 0.0;
    cleaned[t] = m.y[t] - a + bounded[t];
  }
  const int first = order + r;
  const int rows = std::max(0, n - first);
  Eigen::MatrixXd x(rows, p + q);
  vector z(rows);
  for (int i = 0; i < rows; ++i) {
    const int t = first + i;
    for (int j = 0; j < p; ++j) x(i, j) = cleaned[t - 1 - j] - m.mu;
    for (int j = 0; j < q; ++j) x(i, p + j) = bounded[t - 1 - j];
    z[i] = cleaned[t] - m.mu;
  }
  vector beta = least_squares(x, z);

  // One trimmed refit: drop the rows the first fit leaves far out.
  const vector residuals = z - x * beta;
  std::vector<double> scratch;
  const double scale =
      s_scale_root(residuals.data(), static_cast<std::size_t>(residuals.size()), scratch);
  std::vector<int> kept;
  for (int i = 0; i < rows; ++i) {
    if (std::abs(residuals[i]) <= k_regression_cut * scale) kept.push_back(i);
  }
  if (scale > 0.0 && static_cast<int>(kept.size()) > p + q) {
    Eigen::MatrixXd xk(static_cast<Eigen::Index>(kept.size()), p + q);
    vector zk(static_cast<Eigen::Index>(kept.size()));
    for (std::size_t i = 0; i < kept.size(); ++i) {
      xk.row(static_cast<Eigen::Index>(i)) = x.row(kept[i]);
      zk[static_cast<Eigen::Index>(i)] = z[kept[i]];
    }
    beta = least_squares(xk, zk);
  }
  return {beta.head(p), beta.segment(p, q)};
}

}  // namespace

std::shared_ptr<robust_start_memo> make_robust_start_memo() {
  return std::make_shared<robust_start_memo>();
}

robust_start_point robust_start(const arma_model& model, robust_start_memo* memo) {
  // The search runs on the standardised series, where the scale of the series
  // is 1 (see the header) and the median is 0.
  const unit_change units = standardising_units(model);
  const arma_model m = standardised(model, units);
  criterion_evaluator criterion{m, std::min(m.n, k_search_length), {}};

  std::pair<vector, vector> start{vector::Zero(m.p), vector::Zero(m.q)};
  if (m.p + m.q > 2) {
    start = durbin_levinson_start(m, criterion, memo);
  } else if (m.p + m.q > 0) {
    start = grid_start(m, criterion);
  }
  pull_inside(start.first, start.second);
  criterion.length = m.n;
  const double value = criterion(start.first, start.second, m.r);
  return {arma_params(start.first, start.second, units.from_standard(m.mu)), value * units.scale};
}

}  // namespace quorvex
