// Errors of quorvex that a caller can tell apart from a caller's mistake
// (std::invalid_argument).
//
// Both are allocation-style failures: they derive from std::bad_alloc, so code
// that handles running out of memory handles them too (Python sees
// MemoryError), and unlike a plain std::bad_alloc they carry a message that
// says what was asked for and why it cannot be had. Each is thrown before any
// storage is sized, so nothing has been allocated or touched when it arrives.
#pragma once

#include <new>
#include <string>
#include <utility>

namespace quorvex {

// The common base: a std::bad_alloc with a message.
class allocation_error : public std::bad_alloc {
 public:
  explicit allocation_error(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A series too short for the regressions of the Hannan-Rissanen start
// (n < 3 max(p, q) + 2); the message says how many observations are needed.
class series_too_short : public allocation_error {
 public:
  using allocation_error::allocation_error;
};

// A request for more memory than the machine can provide at the moment of the
// request; the message names the request, the bytes it needs and the bytes
// available.
class allocation_too_large : public allocation_error {
 public:
  using allocation_error::allocation_error;
};

}  // namespace quorvex
