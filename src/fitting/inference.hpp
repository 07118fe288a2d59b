// Precision of the estimates and the criteria that compare fits: the
// covariance of (phi, theta, mu), the log-likelihood, the number of estimated
// parameters and the information criteria.
//
// Covariance.
//   mle  The observed information of the exact likelihood with the innovation
//        variance concentrated out: cov = 2 (d^2 c)^{-1} for the criterion
//        c = n log(sum e^2) + sum log F (the inverse of the profile
//        information equals the (phi, theta, mu) block of the full inverse).
//   ols  Likewise for the conditional Gaussian likelihood of the n - r
//        residuals, -l = ((n - r) / 2) log(SS).
//        Both Hessians are forward differences of the automatic gradient in
//        (phi, theta, mu) (converged_solve.hpp, stage_hessian).
//   s, mm, bmm and filtered tau  The asymptotic covariance of an M-estimator of the
//        residual recursion, cov = sigma^2 mean(psi^2) / mean(psi')^2 (J'J)^{-1},
//        with J the Jacobian of the residuals e_t (t >= r) in (phi, theta, mu)
//        and u_t = e_t / sigma, with Huber's small-sample correction (the
//        mean of psi^2 over m - k residuals, the factor
//        (1 + (k / m) var(psi') / mean(psi')^2)^2). Every sum runs over the
//        rows that inform the fit: a row whose reading the loss rejects, or
//        whose Jacobian entry lies far out in its column (a rejected reading
//        seen through the AR terms and the MA feedback of the residuals that
//        follow it), is left out, so that a rejected reading of any size
//        neither shrinks nor inflates the standard errors:
//        s   psi of rho_opt_s at the S scale (an S-estimator is, to first
//            order, the M-estimator of its own loss at its own scale);
//        mm  psi_opt at the S scale, with the ordinary residuals;
//        bmm psi_opt at the fixed scale, with the BIP residuals (under the
//            BIP model the BIP-MM estimate has the asymptotic covariance of
//            the MM estimate under the ARMA model);
//        filtered tau: the prediction errors u~_t of the robust filter as residuals,
//            the tau estimator's effective psi
//              W psi_1 + psi_2,  W = sum(2 rho_2(u) - psi_2(u) u) / sum psi_1(u) u
//            (rho_1 the bisquare of the M-scale sigma_M, rho_2 the continuous
//            tau loss; Yohai and Zamar's form for regression tau estimates)
//            at sigma_M. It ignores the log a_t^2 term, which tends to a
//            constant as the filter settles, and the filter's Huber step in the
//            distribution of J.
//   NaN where the Hessian or J'J is not positive definite.
//
// Log-likelihood and criteria (num_params = p + q + 2, with mu and the
// innovation variance).
//   mle  the exact Gaussian log-likelihood at the estimates, with the
//        innovation variance at its maximum: -n/2 (1 + log 2 pi) - c/2 +
//        (n/2) log n (statsmodels' llf);
//   ols  the conditional Gaussian log-likelihood of the n - r residuals,
//        -(n - r)/2 (1 + log 2 pi + log(SS / (n - r)));
//   robust the same Gaussian form over n observations with the variance
//        replaced by the squared tau scale of the residuals of the fit's own
//        recursion (ordinary residuals for s and mm, BIP residuals at the
//        fixed scale for the BIP-MM estimator whichever refinement it returns,
//        the filter's rescaled errors for filtered tau):
//          tau^2 = s^2 mean(rho_2(e / s)) / b_2,
//        s the bisquare M-scale (breakdown point one half, made consistent at
//        the normal), rho_2 the bisquare at 6.08 and b_2 its mean under the
//        standard normal. Outliers enter tau through bounded losses only, so
//        they do not drive the criterion, and the tau scale is nearly as
//        efficient as the standard deviation on clean data, so orders are
//        told apart almost as well.
//   aic = -2 loglik + 2 num_params, bic = -2 loglik + num_params log(n).
#pragma once

#include <quorvex/fitting.hpp>
#include <quorvex/records.hpp>
#include <vector>

#include "fitting/method_roads.hpp"
#include "kernels/seasonal_factors.hpp"
#include "solve/standardise.hpp"

namespace quorvex {

// Fills covariance, loglik, num_params, aic, bic and criterion_scale of the
// report from the estimates already in it.
// Parameters held fixed (NaN: free; empty: none) are not estimated: their
// rows and columns of the covariance are zero, the covariance of the others is
// the Schur complement C_ff - C_fx C_xx^-1 C_xf (for an inverse information
// that is the inverse of the free parameters' own block), and they are not
// counted in num_params.
// A seasonal model (factors active): the model is the expanded ARMA model,
// and the covariance is of the factors (phi, theta, Phi, Theta, mu), with fixed
// in that order. For mle and ols it is the inverse Hessian of the criterion
// in the factors themselves (the second derivatives of the products
// included); for the robust methods the residuals' Jacobian in the factors,
// J_a E, with E the Jacobian of the expanded coefficients in the factors
// (kernels/seasonal_factors.hpp).
// `standard` is the model standardised for the fit's solves (made here when
// null).
void infer_fit(const arma_model& model, const estimate_outcome& outcome, fit_report& report,
               const std::vector<double>& fixed = {}, const seasonal_factors& factors = {},
               const standardised_problem* standard = nullptr);

// Whether infer_fit computes the covariance and the log-likelihood on this
// thread (true unless set otherwise). The workers of a batch (fit_batch.hpp)
// set it to false: a batch's rows hold the estimates, scale, status and
// outliers of each fit, none of what infer_fit computes, whose Hessian (or
// the robust fits' residual Jacobian) was about a twelfth of an mle fit of
// 200 values. Their reports then have num_params and criterion_scale, a NaN
// covariance and a NaN log-likelihood, aic and bic.
bool& fit_inference_on_this_thread();

// The tau scale of residuals defined above (entries that are NaN are
// skipped); NaN for no entries.
double tau_scale(const vector& residuals);

}  // namespace quorvex
