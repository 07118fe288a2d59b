"""Precision of the estimates and the criteria that compare fits, read from
what the numerical core computed for a result.

The parameters are ordered phi_1..phi_p, theta_1..theta_q, mu (see
``param_names``). Classical fits (``ols``, ``mle``) take their covariance
from the observed information of their own Gaussian criterion; robust fits
from the asymptotic covariance of an M-estimator of their residual
recursion, sigma^2 E[psi^2] / E[psi']^2 (J'J)^-1, with the scale, psi and
psi' of the estimator's own loss (for ``bip_mm`` the BIP residuals, for
``ftau`` the robust filter's prediction errors and the tau estimator's
effective psi: approximations, see the README).

``loglik`` is the Gaussian log-likelihood for ``mle`` (statsmodels' llf) and
the conditional one of the n - r residuals for ``ols``. For the robust
methods it is a robust counterpart that outliers do not drive: the same
Gaussian form over n observations with the innovation variance replaced by
the squared tau scale of the residuals of the fit's own recursion (a
bisquare M-scale with breakdown point one half, then an efficient bisquare
mean at 6.08, both consistent at the normal). ``aic`` and ``bic`` are
-2 loglik + 2 k and -2 loglik + k log n with k = p + q + 2 (mu and the
innovation variance counted), as statsmodels counts them.
"""

from __future__ import annotations

from statistics import NormalDist

import numpy as np


class InferenceMixin:
    """Standard errors, intervals and information criteria of a fit; reads
    ``self._report`` (the dict of ``quorvex._core.fit``)."""

    _report: dict

    @property
    def param_names(self) -> list[str]:
        """Names of the parameters, in the order of every array below."""
        p, q = int(self._report["p"]), int(self._report["q"])
        return [f"ar.L{j}" for j in range(1, p + 1)] + [f"ma.L{j}" for j in range(1, q + 1)] + [
            "mu"
        ]

    @property
    def params_vector(self) -> np.ndarray:
        """(phi..., theta..., mu) as one array."""
        r = self._report
        return np.concatenate([np.asarray(r["phi"]), np.asarray(r["theta"]), [float(r["mu"])]])

    def cov_params(self) -> np.ndarray:
        """Asymptotic covariance matrix of (phi..., theta..., mu); NaN when it
        cannot be computed (a Hessian that is not positive definite)."""
        return np.array(self._report["covariance"], dtype=float)

    @property
    def bse(self) -> np.ndarray:
        """Standard errors of (phi..., theta..., mu)."""
        return np.sqrt(np.diag(self.cov_params()))

    @property
    def tvalues(self) -> np.ndarray:
        """Estimates divided by their standard errors."""
        return self.params_vector / self.bse

    @property
    def pvalues(self) -> np.ndarray:
        """Two-sided normal p-values of the t values."""
        normal = NormalDist()
        return np.array([2.0 * (1.0 - normal.cdf(abs(t))) if np.isfinite(t) else np.nan
                         for t in self.tvalues])

    def conf_int(self, alpha: float = 0.05) -> np.ndarray:
        """Normal (1 - alpha) confidence intervals, one row (lower, upper) per
        parameter."""
        alpha = float(alpha)
        if not 0.0 < alpha < 1.0:
            raise ValueError(f"alpha must lie strictly between 0 and 1, got {alpha}")
        z = NormalDist().inv_cdf(1.0 - alpha / 2.0)
        centre, half = self.params_vector, z * self.bse
        return np.column_stack([centre - half, centre + half])

    @property
    def loglik(self) -> float:
        """Log-likelihood (classical fits) or its robust counterpart."""
        return float(self._report["loglik"])

    @property
    def aic(self) -> float:
        return float(self._report["aic"])

    @property
    def bic(self) -> float:
        return float(self._report["bic"])

    @property
    def num_params(self) -> int:
        """Estimated parameters, mu and the innovation variance included."""
        return int(self._report["num_params"])
