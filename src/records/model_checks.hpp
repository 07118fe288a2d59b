// Guards that keep every kernel inside its storage. The model's fields are
// independent once it exists (a caller may reassign y, p, q, r or n), so each
// estimator checks the combination before it sizes or reads anything.
#pragma once

#include <cstdint>
#include <quorvex/errors.hpp>
#include <quorvex/records.hpp>

namespace quorvex {

// Throws std::invalid_argument naming the inconsistency: negative p or q,
// r below p or q, n below 1 or above the length of y, r not below n (no
// residual left to fit).
void check_model(const arma_model& model);

// Throws std::invalid_argument when phi is shorter than p or theta than q.
void check_params(const arma_model& model, const vector& phi, const vector& theta);

// The largest AR and MA orders the estimators accept. The cost of one fit
// grows with the square (the filters) or the cube (the state covariance) of
// the order; at 100 a Gaussian fit of a few thousand observations already
// takes minutes, and the BIP weights are defined for q <= 99.
constexpr int k_max_estimation_order = 100;

// Throws std::invalid_argument when p or q exceeds k_max_estimation_order, and
// allocation_too_large (errors.hpp) when the fit needs more memory than the
// machine can provide: the designs of the Hannan-Rissanen regressions and the
// working copies of the series the estimators hold. Called before anything is
// sized.
void check_estimation_limits(const arma_model& model);
// The memory part of it, from the length and orders alone, so that it can run
// before the model (and its copies of the series) exists.
void check_fit_memory(std::int64_t length, int p, int q);

// Throws series_too_short (include/quorvex/errors.hpp) when n < 3 max(p, q) + 2,
// before any matrix is sized.
void check_hannan_rissanen_length(const arma_model& model);

}  // namespace quorvex
