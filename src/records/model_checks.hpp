// Guards that keep every kernel inside its storage. The model's fields are
// independent once it exists (a caller may reassign y, p, q, r or n), so each
// estimator checks the combination before it sizes or reads anything.
#pragma once

#include <quorvex/errors.hpp>
#include <quorvex/records.hpp>

namespace quorvex {

// Throws std::invalid_argument naming the inconsistency: negative p or q,
// r below p or q, n below 1 or above the length of y, r not below n (no
// residual left to fit).
void check_model(const arma_model& model);

// Throws std::invalid_argument when phi is shorter than p or theta than q.
void check_params(const arma_model& model, const vector& phi, const vector& theta);

// Throws series_too_short (include/quorvex/errors.hpp) when n < 3 max(p, q) + 2,
// before any matrix is sized.
void check_hannan_rissanen_length(const arma_model& model);

}  // namespace quorvex
