// Guards that keep every kernel inside its storage. The model's fields are
// independent once it exists (a caller may reassign y, p, q, r or n), so each
// estimator checks the combination before it sizes or reads anything.
#pragma once

#include <new>
#include <string>

#include <quorvex/records.hpp>

namespace quorvex {

// A series too short for the regressions of the Hannan-Rissanen start. It is
// an allocation-style failure (MemoryError in Python) raised before any
// matrix is sized, with a message that says how many observations are needed.
class series_too_short : public std::bad_alloc {
 public:
  explicit series_too_short(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Throws std::invalid_argument naming the inconsistency: negative p or q,
// r below p or q, n below 1 or above the length of y, r not below n (no
// residual left to fit).
void check_model(const arma_model& model);

// Throws std::invalid_argument when phi is shorter than p or theta than q.
void check_params(const arma_model& model, const vector& phi, const vector& theta);

// Throws series_too_short when n < 3 max(p, q) + 2.
void check_hannan_rissanen_length(const arma_model& model);

}  // namespace quorvex
