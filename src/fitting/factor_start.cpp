/*
 * Scores candidate coefficient vectors on one criterion, keeps the lowest finite value, and
 * expands the winner into ARMA parameters. Held values are written in before any candidate is
 * built, and the searches move only the free entries. A candidate must be strictly better to win,
 * so the given start, tried first, keeps ties.
 */
#include "fitting/factor_start.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "criteria/criterion.hpp"
#include "fitting/factor_solve.hpp"
#include "fitting/robust_start.hpp"

namespace quorvex {
namespace {

constexpr int k_sweeps = 2;

}  // namespace

arma_params factor_start(const arma_model& model, const seasonal_factors& factors,
                         const arma_params& start, double series_scale,
                         const std::vector<double>* held) {
  const int k = factors.count();
  std::vector<int> free;
  vector c = factor_coefficients(factors, start);
  double mu = start.mu;
  for (int i = 0; i < k; ++i) {
    // NaN in held marks a free coefficient; a null or empty list frees them all.
    const bool fixed =
        held != nullptr && !held->empty() && !std::isnan((*held)[static_cast<std::size_t>(i)]);
    if (fixed) {
      c[i] = (*held)[static_cast<std::size_t>(i)];
    } else {
      free.push_back(i);
    }
  }
  if (held != nullptr && !held->empty() && !std::isnan(held->back())) mu = held->back();
  const robust::factor_functor criterion(bip_s_innovation_criterion(model, series_scale), factors);
  // NaN (outside the region, or no finite criterion) never wins.
  double best_value = std::numeric_limits<double>::infinity();
  // Returned unchanged when no candidate has a finite criterion.
  vector best = c;
  const auto consider = [&](const vector& at) {
    const double value = criterion.at(at, mu);
    if (std::isfinite(value) && value < best_value) {
      best_value = value;
      best = at;
    }
  };
  consider(c);
  vector zero = c;
  for (int i : free) zero[i] = 0.0;
  consider(zero);
  if (free.size() <= 2) {
    // -1 marks an absent coefficient: with none free the grid loop never runs, with one it is a
    // single line of values.
    const int first = free.empty() ? -1 : free[0];
    const int second = free.size() < 2 ? -1 : free[1];
    for (int i = 0; first >= 0 && i < k_start_grid_points; ++i) {
      vector at = c;
      at[first] = start_grid_value(i);
      if (second < 0) {
        consider(at);
        continue;
      }
      for (int j = 0; j < k_start_grid_points; ++j) {
        at[second] = start_grid_value(j);
        consider(at);
      }
    }
  } else {
    // Three free coefficients cost 2 * 3 * 20 = 120 evaluations here, against 8000 on a product
    // grid.
    for (int sweep = 0; sweep < k_sweeps; ++sweep) {
      for (int index : free) {
        const vector from = best;
        for (int i = 0; i < k_start_grid_points; ++i) {
          vector at = from;
          at[index] = start_grid_value(i);
          consider(at);
        }
      }
    }
  }
  return expanded_params(factors, best, mu);
}

}  // namespace quorvex
