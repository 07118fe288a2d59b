// The criteria of the robust road (robust_road.hpp) as cost functors for
// solve_from, and BIP-S at the innovation scale as a plain function for the
// searches of its starting values (robust_start.hpp) and of the consistency
// shift, which evaluate it without derivatives on series of their own.
//
// The criteria themselves are those of criteria/criterion.hpp at the
// specified precision (one value, as Ceres minimises it):
//   BIP-S at the innovation scale (bip_s_innovation_criterion): the M-scale
//     (rho_opt_s, delta 1.625, solved as in kernels/m_scale_root.hpp) of the
//     BIP residuals a_t(x) run at the innovation scale sigma_e(x) of
//     kernels/innovation_scale.hpp, with the library's bounding function
//     (cb = 1). It is the robust fit's scale: its minimum sigma_S is the
//     common scale of everything after it.
//   bounded BIP-MM (specified_bmm_criterion): sum_t rho_opt(a_t(x) / sigma)
//     at a fixed sigma, the recursion bounded by eta_cb(u) = cb psi_opt(u / cb)
//     (kernels/bip_recursion.hpp).
//   ordinary MM (specified_mm_criterion): (1 / (n - p)) sum_t rho_opt(e_t(x) /
//     sigma) of the ordinary conditional residuals at a fixed sigma.
//
// Every functor fails (returns false) outside the admissible region of
// admissible_region.hpp and where the criterion is not finite; the solver
// treats such a point as outside the domain and shortens its step, so a solve
// started inside the region stays there.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <quorvex/records.hpp>
#include <utility>
#include <vector>

#include "criteria/bip_s_innovation.hpp"
#include "criteria/criterion.hpp"
#include "fitting/admissible_region.hpp"
#include "kernels/bip_recursion.hpp"
#include "kernels/gap_recursions.hpp"
#include "kernels/innovation_scale.hpp"
#include "kernels/jet.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale_root.hpp"
#include "kernels/workspace.hpp"

namespace quorvex {

namespace robust {

// A criterion (criteria/criterion.hpp, one output: the specified precision)
// as a cost functor of the blocks (phi, theta, mu) of estimators/frame.hpp,
// restricted to the admissible region.
class admissible_functor {
 public:
  explicit admissible_functor(std::unique_ptr<criterion> of) : of_(std::move(of)) {}

  const arma_model& model() const { return of_->model(); }

  template <typename T>
  bool operator()(T const* const* blocks, T* residual) const {
    const int p = of_->model().p, q = of_->model().q;
    values_.resize(static_cast<std::size_t>(p + q));
    for (int j = 0; j < p; ++j) values_[j] = value_of(blocks[0][j]);
    for (int j = 0; j < q; ++j) values_[p + j] = value_of(blocks[1][j]);
    if (!admissible(values_.data(), p, values_.data() + p, q)) return false;
    if (!of_->form(blocks[0], blocks[1], blocks[2][0], residual)) return false;
    return std::isfinite(value_of(residual[0]));
  }

 private:
  std::unique_ptr<criterion> of_;
  mutable std::vector<double> values_;
};

}  // namespace robust
}  // namespace quorvex
