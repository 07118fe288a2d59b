// The cost functor shape shared by the estimators whose criterion is a
// function of the parameters on one model: it holds its own copy of the model
// (so it stays valid whatever happens to the caller's object during a solve),
// the constants of its criterion, and reusable storage for each number type;
// each evaluation unpacks the solver's blocks and hands them to the criterion.
//
// A Criterion is a small value type with
//   template <typename T> using workspace = ...;   storage reused across calls
//   template <typename T> T operator()(const arma_model&, const param_triple<T>&,
//                                      workspace<T>&) const;
#pragma once

#include <memory>
#include <quorvex/records.hpp>
#include <utility>

#include "criteria/criterion.hpp"
#include "estimators/param_blocks.hpp"
#include "kernels/workspace.hpp"

namespace quorvex::estimators {

template <typename Criterion>
class criterion_functor {
 public:
  template <typename... Constants>
  explicit criterion_functor(const arma_model& model, Constants&&... constants)
      : model(model), criterion{std::forward<Constants>(constants)...} {}

  arma_model model;
  Criterion criterion;

  template <typename T>
  bool operator()(T const* const* blocks, T* residual) const {
    const param_triple<T> params = unpack_params(model, blocks);
    residual[0] = criterion(model, params, workspace_.template get<T>());
    return true;
  }

 private:
  template <typename T>
  using workspace = typename Criterion::template workspace<T>;
  per_number_type<workspace> workspace_;
};

// A criterion that is a function of the conditional residuals alone: the
// residuals go into the workspace, and `reduce(model, e)` turns them into the
// criterion.
template <typename Reduce>
struct of_conditional_residuals {
  Reduce reduce;

  template <typename T>
  using workspace = vec_t<T>;  // the residual vector

  template <typename T>
  T operator()(const arma_model& model, const param_triple<T>& params, vec_t<T>& e) const {
    arma_residuals_into(model, params.phi, params.theta, params.mu, e);
    return reduce(model, e);
  }
};

// A criterion of criteria/criterion.hpp at the specified precision (one
// output, c itself) as a cost functor of the blocks (phi, theta, mu): the
// module's estimators and the package's share one definition of such a
// criterion.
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
