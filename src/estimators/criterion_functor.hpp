// The cost functor of the module's estimators: a criterion of
// criteria/criterion.hpp at the specified precision (one output, c itself)
// as a function of the blocks (phi, theta, mu) of estimators/frame.hpp. The
// criterion holds its own copy of the model (so it stays valid whatever
// happens to the caller's object during a solve), the constants of its
// criterion, and reusable storage for each number type; the module's
// estimators, the robust road and the package share one definition of each
// criterion.
#pragma once

#include <memory>
#include <utility>

#include "criteria/criterion.hpp"

namespace quorvex::estimators {

class criterion_cost {
 public:
  explicit criterion_cost(std::unique_ptr<criterion> of) : of_(std::move(of)) {}

  template <typename T>
  bool operator()(T const* const* blocks, T* residual) const {
    return of_->form(blocks[0], blocks[1], blocks[2][0], residual);
  }

 private:
  std::unique_ptr<criterion> of_;
};

}  // namespace quorvex::estimators
