// How a fit ended: the one set of statuses a caller ever reads (fit_report's
// status, the status of ARMAResult, fit_many's status column), each with the
// name the caller sees. No solver's own text is ever a status: a minimiser's
// ending is mapped onto this set where it is summarised (solve_summary.hpp),
// and its prose stays in the solver report.
//
// Endings of one solve, and so of a fit whose deciding solves end so:
//   converged             the point is a minimum to the requested precision
//                         (the converged solve's Newton decrement, or the
//                         convergence test of a Ceres solve);
//   merged                the solve was headed for a minimum that another
//                         solve of the same criterion already reached, and
//                         stopped (never the solve a fit rests on);
//   iteration limit       maxiter iterations, or the fit's work limit, before
//                         convergence;
//   interrupted           a stop request (KeyboardInterrupt, a callback);
//   non-finite criterion  the criterion is not finite at the start or about
//                         the estimates;
//   flat criterion        a zero gradient and Hessian: nothing to minimise;
//   line search failure   no step lowers the criterion though the point is
//                         not a minimum;
//   boundary              the estimates run to the edge of the stationary or
//                         invertible region, where the criterion keeps
//                         falling towards a limit it never reaches.
// Checks of a fit whose solves converged, on the returned estimates
// (fitting/fit_diagnostics.hpp), in the order they are tried:
//   degenerate scale      the innovation scale is at most a millionth of the
//                         series' spread (a series mostly tied);
//   many outliers         more than a quarter of the observations flagged;
//   mean outside data     the estimated mean lies outside the data's range;
//   near unit root        an AR root within 1.02 of the unit circle (d = 0).
// Rows of a batch (fit_many) that have no fit:
//   error                 the fit was refused or failed (the row says why);
//   not fitted            the batch stopped before the row was fitted.
// Only "converged" means converged; every other status comes with
// converged = false.
#pragma once

#include <array>
#include <string>

namespace quorvex {

enum class solve_status {
  converged,
  merged,
  iteration_limit,
  interrupted,
  non_finite_criterion,
  flat_criterion,
  line_search_failure,
  boundary,
  degenerate_scale,
  many_outliers,
  mean_outside_data,
  near_unit_root,
  error,
  not_fitted,
};

// Every status, in the order above.
inline constexpr std::array<solve_status, 14> k_all_statuses = {
    solve_status::converged,
    solve_status::merged,
    solve_status::iteration_limit,
    solve_status::interrupted,
    solve_status::non_finite_criterion,
    solve_status::flat_criterion,
    solve_status::line_search_failure,
    solve_status::boundary,
    solve_status::degenerate_scale,
    solve_status::many_outliers,
    solve_status::mean_outside_data,
    solve_status::near_unit_root,
    solve_status::error,
    solve_status::not_fitted,
};

// The name a caller reads ("converged", "iteration limit", ...).
inline const char* status_name(solve_status status) {
  switch (status) {
    case solve_status::converged:
      return "converged";
    case solve_status::merged:
      return "merged";
    case solve_status::iteration_limit:
      return "iteration limit";
    case solve_status::interrupted:
      return "interrupted";
    case solve_status::non_finite_criterion:
      return "non-finite criterion";
    case solve_status::flat_criterion:
      return "flat criterion";
    case solve_status::line_search_failure:
      return "line search failure";
    case solve_status::boundary:
      return "boundary";
    case solve_status::degenerate_scale:
      return "degenerate scale";
    case solve_status::many_outliers:
      return "many outliers";
    case solve_status::mean_outside_data:
      return "mean outside data";
    case solve_status::near_unit_root:
      return "near unit root";
    case solve_status::error:
      return "error";
    case solve_status::not_fitted:
      return "not fitted";
  }
  return "error";
}

// Whether `name` is one of the documented statuses.
inline bool is_status_name(const std::string& name) {
  for (solve_status status : k_all_statuses)
    if (name == status_name(status)) return true;
  return false;
}

}  // namespace quorvex
