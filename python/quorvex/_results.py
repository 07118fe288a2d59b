"""The result of a fit: plain data (NumPy arrays and pandas objects carrying
the caller's index), picklable, read from the report the numerical core
returns (quorvex._core.FitReport); the values derived from it (information
criteria, the parameters and their covariance) are computed once."""

from __future__ import annotations

import math
import numbers
from collections.abc import Sequence
from dataclasses import replace
from functools import cached_property
from statistics import NormalDist
from typing import TYPE_CHECKING, Any, cast

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

from quorvex import _core
from quorvex._data import as_series, forecast_index
from quorvex._limits import MAX_FORECAST_STEPS, integer, shown
from quorvex._regression import RegressionTerms, design, exog_matrix, future_design, kept_span

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

    from quorvex._fit import Method


# The series outputs of a fit that the fitted model, applied to another
# series, reads afresh (ARMAResult.apply and append).
_SERIES_OUTPUTS = ("residuals", "fitted", "scores", "cleaned", "sigma", "forecast_sigma", "state",
                   "state_covariance", "n")

# The outlier types of ARMAResult.outlier_table: additive outlier, innovation
# outlier, level shift, temporary change.
OUTLIER_TYPES = ("AO", "IO", "LS", "TC")


def param_names(
    p: int,
    q: int,
    d: int = 0,
    seasonal: tuple[int, int, int, int] | None = None,
    regression_names: list[str] | None = None,
) -> list[str]:
    """ar.L1 .. ar.Lp, ma.L1 .. ma.Lq, then mean (or drift, the mean of the
    differences, when d > 0; const, the intercept, for d = 0 with
    regressors), then the regression's columns: the order of params. With a
    seasonal part (P, D, Q, s), its names ar.S.L{s} .. and ma.S.L{s} .. before
    the mean."""
    regression = list(regression_names or ())
    if seasonal is not None:
        from quorvex._seasonal import seasonal_param_names

        names = seasonal_param_names(p, q, seasonal, d)
        if regression and not (d or seasonal[1]):
            names[-1] = "const"
        return names + regression
    constant = "drift" if d else ("const" if regression else "mean")
    return (
        [f"ar.L{i}" for i in range(1, p + 1)]
        + [f"ma.L{j}" for j in range(1, q + 1)]
        + [constant]
        + regression
    )


def normal_quantile(alpha: float) -> float:
    """z_{1 - alpha/2} of the standard normal, for (1 - alpha) intervals, or a
    one-line TypeError (alpha not a real number: a string is refused, not
    parsed) or ValueError (alpha outside (0, 1), or so small that alpha / 2
    underflows to zero)."""
    if isinstance(alpha, bool) or not isinstance(alpha, numbers.Real):
        raise TypeError(f"alpha must be a number in (0, 1), got {shown(alpha)}")
    try:
        value = float(alpha)
    except OverflowError:  # an int or fraction beyond the float range
        value = math.inf
    if not 0.0 < value < 1.0:
        raise ValueError(f"alpha must lie strictly between 0 and 1, got {shown(alpha)}")
    # The lower tail, -z_{alpha/2}: 1 - alpha/2 rounds to 1 (an infinite
    # quantile) once alpha is below about 1e-16, while alpha/2 itself keeps
    # its precision down to the smallest float.
    if value / 2.0 == 0.0:
        raise ValueError(
            f"alpha = {value!r} is too small: alpha / 2 underflows to zero and the normal "
            "quantile has no finite value"
        )
    return -NormalDist().inv_cdf(value / 2.0)


class Summary:
    """The text of ARMAResult.summary(); print it or call as_text().

    Parameters
    ----------
    text : str
        The summary's text.

    Examples
    --------
    >>> import quorvex as qv
    >>> res = qv.fit(qv.simulate(300, phi=[0.6], seed=1), order=(1, 0))
    >>> summary = res.summary()
    >>> print(summary)  # doctest: +ELLIPSIS, +NORMALIZE_WHITESPACE
                                     ARMA Results
    ==============================================================================
    Dep. Variable:                       y  No. Observations:                  300
    Model:                      ARMA(1, 0)  Sigma:                          0.9757
    Method:                            mle  Log Likelihood:              -418.5854
    ...
    """

    def __init__(self, text: str) -> None:
        self._text = text

    def as_text(self) -> str:
        """The summary as a string.

        Returns
        -------
        str
            The text print(summary) shows.

        Examples
        --------
        >>> import quorvex as qv
        >>> res = qv.fit(qv.simulate(300, phi=[0.6], seed=1), order=(1, 0))
        >>> text = res.summary().as_text()
        >>> text.split()[:2]
        ['ARMA', 'Results']
        """
        return self._text

    def __str__(self) -> str:
        return self._text

    def __repr__(self) -> str:
        return self._text

class ARMAResult:
    """The outcome of quorvex.fit.

    Every series it returns (residuals, fitted_values, scores, outliers,
    cleaned) is a pandas Series on the index of the fitted series (a
    RangeIndex for an array input); forecasts continue that index. A result
    is made by quorvex.fit, not by hand; it is picklable.

    Parameters
    ----------
    report : quorvex._core.FitReport
        What the numerical core returned for the fit.
    y : numpy.ndarray
        The fitted values of the series.
    index : pandas.Index, optional
        The series' index (default: a RangeIndex).
    name : str, optional
        The series' name.
    regression : RegressionTerms, optional
        The regression of a fit with a time trend or exog (None without).
    missing_counts : (int, int)
        The missing values skipped inside the series and dropped at its ends.

    Examples
    --------
    >>> import pandas as pd
    >>> import quorvex as qv
    >>> dates = pd.date_range("2024-01-01", periods=365, freq="D")
    >>> y = qv.simulate(365, phi=[0.7], theta=[0.3], mu=20.0, sigma=0.5, seed=7, index=dates)
    >>> y.iloc[[50, 300]] += 6.0
    >>> res = qv.fit(y, order=(1, 1), method="robust")
    >>> res
    <ARMAResult ARMA(1, 1) method='robust' n=365 converged=True sigma=0.4966 outliers=2>
    >>> res.params.round(2)
    ar.L1     0.71
    ma.L1     0.25
    mean     19.94
    Name: params, dtype: float64
    >>> res.outliers[res.outliers].index.strftime("%Y-%m-%d").tolist()
    ['2024-02-20', '2024-10-27']
    >>> y.iloc[[50, 300]].round(2).tolist(), res.cleaned.iloc[[50, 300]].round(2).tolist()
    ([25.59, 24.93], [18.93, 19.04])
    >>> res.forecast(2).round(2)
                 mean  lower  upper    se
    2024-12-31  18.50  17.52  19.47  0.50
    2025-01-01  18.92  17.57  20.27  0.69
    """

    def __init__(
        self,
        report: _core.FitReport,
        y: np.ndarray,
        index: pd.Index | None = None,
        name: str | None = None,
        *,
        regression: RegressionTerms | None = None,
        missing_counts: tuple[int, int] = (0, 0),
    ) -> None:
        self._report = report
        self._regression = regression
        self._missing_counts = missing_counts
        # The orders and the likelihood, read once; the information criteria
        # are computed from them once, on first use.
        self._orders = (int(report.p), int(report.d), int(report.q))
        self._loglik = float(report.loglik)
        self._num_params = int(report.num_params)
        self._y = np.asarray(y, dtype=np.float64)
        self._index = pd.RangeIndex(self._y.size) if index is None else index
        self._name = name
        # The core request the fit was made by (set by quorvex.fit), for the
        # re-estimations of outlier_table; None for a model applied to a series.
        self._request: dict[str, Any] | None = None
        # The stuck runs of the fitted series (set by quorvex.fit) and whether
        # they were kept in the fit rather than fitted as gaps.
        self._stuck: pd.DataFrame | None = None
        self._stuck_kept = False
        # The models quorvex.auto_fit tried before it chose this one (a
        # DataFrame, one row per model); None for a model given by hand.
        self.search: pd.DataFrame | None = None

    # --- the model and the solve ---------------------------------------------
    @property
    def method(self) -> Method:
        """The method asked for, a name of quorvex.METHODS."""
        method = cast("Method", self._report.method)
        return method

    @property
    def stage(self) -> str:
        """The stage whose estimates are returned ("bmm" or "mm" for the BIP-MM
        estimator)."""
        return self._report.stage

    @property
    def order(self) -> tuple[int, ...]:
        """The AR and MA orders (p, q), or (p, d, q) for a model of the d-th
        differences (d > 0)."""
        p, d, q = self._orders
        return (p, d, q) if d else (p, q)

    @property
    def seasonal_order(self) -> tuple[int, int, int, int] | None:
        """The seasonal orders and period (P, D, Q, s) of a seasonal model, or
        None."""
        return self._seasonal_order

    @cached_property
    def _seasonal_order(self) -> tuple[int, int, int, int] | None:
        P, D, Q, s = self._report.seasonal_order
        return (P, D, Q, s) if s > 0 and (P or D or Q) else None

    @property
    def _integration(self) -> dict[str, int]:
        """The seasonal differences of the core's calls, none without them."""
        seasonal = self.seasonal_order
        return {} if seasonal is None else {"seasonal_differences": seasonal[1],
                                            "period": seasonal[3]}

    @property
    def model_name(self) -> str:
        """"ARMA(p, q)", or "ARIMA(p, d, q)" when the series is differenced;
        "ARIMA(p, d, q)(P, D, Q)[s]" with a seasonal part."""
        p, d, q = self._orders
        seasonal = self.seasonal_order
        if seasonal is not None:
            from quorvex._seasonal import seasonal_name

            return f"ARIMA({p}, {d}, {q}){seasonal_name(seasonal)}"
        return f"ARIMA({p}, {d}, {q})" if d else f"ARMA({p}, {q})"

    @property
    def nobs(self) -> int:
        """The number of observations (levels) of the series."""
        return self._report.n

    @property
    def converged(self) -> bool:
        """Whether every stage of the solve converged and the result passed the
        checks of a doubtful fit (see status)."""
        return self._report.converged

    @property
    def status(self) -> str:
        """How the fit ended: always one of the documented statuses, never a
        solver's own text (that is in solver_report).

        "converged" (the only one with converged True); why the solve
        stopped short ("iteration limit", "interrupted", "line search
        failure", "flat criterion", "non-finite criterion", "boundary"); or
        why a converged solve is not to be taken at face value ("degenerate
        scale", "many outliers", "mean outside data", "near unit root":
        quorvex.fit warns with the reason). fit_many's rows without a fit
        read "error" or "not fitted" (the user guide's table of statuses
        says when each occurs)."""
        return self._report.status

    @property
    def n_iter(self) -> int:
        """Solver iterations over every stage of the method."""
        return self._report.iterations

    @property
    def solver_report(self) -> str:
        """The solver's report of the fit, as text."""
        return self._report.solver_report

    @property
    def criterion(self) -> float:
        """The estimator's criterion at the estimates."""
        return self._report.criterion

    # --- estimates -----------------------------------------------------------
    @property
    def phi(self) -> np.ndarray:
        """The AR coefficients phi_1 .. phi_p; for a seasonal model those of
        the product phi(B) Phi(B^s), p + s P of them (params holds the
        factors')."""
        return self._report.phi

    @property
    def theta(self) -> np.ndarray:
        """The MA coefficients theta_1 .. theta_q (plus-sign convention); for a
        seasonal model those of the product theta(B) Theta(B^s)."""
        return self._report.theta

    @property
    def mu(self) -> float:
        """The mean of the series; for a model of the d-th differences (d > 0)
        their mean, the drift."""
        return self._report.mu

    @property
    def param_names(self) -> list[str]:
        """The names of params: ar.L1 .. ar.Lp, ma.L1 .. ma.Lq, mean (drift
        when d > 0)."""
        return list(self._param_names)

    @cached_property
    def _param_names(self) -> tuple[str, ...]:
        p, d, q = self._orders
        names = None if self._regression is None else list(self._regression.names)
        return tuple(param_names(p, q, d, self.seasonal_order, names))

    @property
    def beta(self) -> np.ndarray:
        """The regression coefficients, one per column of the design (the
        time trend of trend 't' or 'ct', then exog's columns); empty without
        regressors."""
        return self._report.beta

    def _factors(self, phi: ArrayLike, theta: ArrayLike, mu: float) -> np.ndarray:
        """(phi, theta[, Phi, Theta], mu) in the order of params from the
        model's coefficients: with a seasonal part the factors read off the
        products (phi_i and Phi_k at lags i < s and s k, where no product term
        falls)."""
        phi, theta = np.asarray(phi, dtype=np.float64), np.asarray(theta, dtype=np.float64)
        p, _, q = self._orders
        seasonal = self.seasonal_order
        if seasonal is None:
            return np.concatenate([phi, theta, [mu]])
        P, _, Q, s = seasonal
        return np.concatenate(
            [phi[:p], theta[:q], phi[s - 1 : s * P : s], theta[s - 1 : s * Q : s], [mu]]
        )

    @property
    def params(self) -> pd.Series:
        """ar.L1 .. ar.Lp, ma.L1 .. ma.Lq (then ar.S.L{s} .., ma.S.L{s} .. of a
        seasonal model), the mean of the series (of its differences, the
        drift, when d > 0 or D > 0; the intercept const with regressors), then
        the regression coefficients."""
        return self._params.copy()

    @cached_property
    def _params(self) -> pd.Series:
        r = self._report
        if self.seasonal_order is None:
            values = np.concatenate([r.phi, r.theta, [r.mu], r.beta])
        else:
            p, _, q = self._orders
            values = np.concatenate([r.phi[:p], r.theta[:q], r.seasonal_phi, r.seasonal_theta,
                                     [r.mu], r.beta])
        return pd.Series(values, index=list(self._param_names), name="params")

    @property
    def start_params(self) -> pd.Series:
        """Where the solve started, in the order of params."""
        r = self._report
        values = np.concatenate([
            self._factors(r.initial_phi, r.initial_theta, r.initial_mu),
            r.initial_beta,
        ])
        return pd.Series(np.asarray(values, dtype=np.float64), index=self.param_names, name="start")

    @property
    def sigma(self) -> float:
        """Innovation scale in the data's units: the residual standard deviation
        (ols), the concentrated Gaussian estimate (mle), the S scale (s, mm),
        the scale of the BIP-MM refinements (the BIP-MM estimator) or a
        Gaussian-consistent tau scale of the filter's prediction errors (the
        filtered tau estimator)."""
        return self._report.sigma

    # --- precision and information criteria -----------------------------------
    # Classical fits (ols, mle) take their covariance from the observed
    # information of their own Gaussian criterion; robust fits from the
    # asymptotic covariance of an M-estimator of their residual recursion,
    # sigma^2 E[psi^2] / E[psi']^2 (J'J)^-1, with the scale, psi and psi' of the
    # estimator's own loss (BIP-MM: the observed sandwich of its criterion;
    # filtered tau: the robust filter's prediction errors with the tau
    # estimator's effective psi; see the README). NaN where it cannot be computed (a
    # Hessian that is not positive definite).
    #
    # loglik is the Gaussian log-likelihood for mle (statsmodels' llf) and the
    # conditional one of the n - r residuals for ols. For the robust methods it
    # is a robust counterpart that outliers do not drive: the same Gaussian
    # form with the innovation variance replaced by the squared tau scale of
    # the residuals of the fit's own recursion. aic and bic count mu and the
    # innovation variance, as statsmodels does.
    def cov_params(self) -> pd.DataFrame:
        """Asymptotic covariance of params.

        Returns
        -------
        pandas.DataFrame
            The covariance matrix, rows and columns named like params; NaN
            where the core gives none (a Hessian that is not positive
            definite).

        Examples
        --------
        >>> import quorvex as qv
        >>> res = qv.fit(qv.simulate(1000, phi=[0.6], theta=[0.3], seed=4), order=(1, 1))
        >>> res.cov_params().shape
        (3, 3)
        >>> res.bse.round(3)
        ar.L1    0.033
        ma.L1    0.041
        mean     0.102
        Name: bse, dtype: float64
        """
        return self._cov_params.copy()

    @cached_property
    def _cov_params(self) -> pd.DataFrame:
        names = list(self._param_names)
        cov = self._report.covariance
        if cov.shape != (len(names), len(names)):
            cov = np.full((len(names),) * 2, np.nan)
        return pd.DataFrame(cov, index=names, columns=names)

    @property
    def bse(self) -> pd.Series:
        """Standard errors of params."""
        return self._bse.copy()

    @cached_property
    def _bse(self) -> pd.Series:
        se = np.sqrt(np.diag(self._cov_params.to_numpy()))
        return pd.Series(se, index=list(self._param_names), name="bse")

    @property
    def tvalues(self) -> pd.Series:
        """Estimates divided by their standard errors."""
        return (self.params / self.bse).rename("tvalues")

    @property
    def pvalues(self) -> pd.Series:
        """Two-sided normal p-values of the t values."""
        normal = NormalDist()
        values = [2.0 * (1.0 - normal.cdf(abs(t))) if np.isfinite(t) else np.nan
                  for t in self.tvalues]
        return pd.Series(values, index=self.param_names, name="pvalues")

    def conf_int(self, alpha: float = 0.05) -> pd.DataFrame:
        """(1 - alpha) normal confidence intervals of params.

        Parameters
        ----------
        alpha : float
            One minus the coverage, in (0, 1): 0.05 for 95% intervals.

        Returns
        -------
        pandas.DataFrame
            Columns lower and upper, one row per parameter.

        Raises
        ------
        TypeError
            alpha is not a number.
        ValueError
            alpha is not strictly between 0 and 1.

        Examples
        --------
        >>> import quorvex as qv
        >>> res = qv.fit(qv.simulate(1000, phi=[0.6], theta=[0.3], seed=4), order=(1, 1))
        >>> res.conf_int(alpha=0.1).round(2)
               lower  upper
        ar.L1   0.56   0.67
        ma.L1   0.17   0.30
        mean   -0.04   0.29
        """
        z = normal_quantile(alpha)
        params, bse = self.params, self.bse
        return pd.DataFrame({"lower": params - z * bse, "upper": params + z * bse})

    @property
    def loglik(self) -> float:
        """The Gaussian log-likelihood (ols, mle); for the robust methods the tau
        pseudo-log-likelihood -n/2 (1 + log 2 pi + 2 log tau), tau the tau scale
        of the fit's own residuals: not a likelihood, comparable only between
        robust fits of the same series."""
        return self._loglik

    @property
    def num_params(self) -> int:
        """Estimated parameters, sigma included."""
        return self._num_params

    @property
    def aic(self) -> float:
        """Akaike's information criterion, -2 loglik + 2 num_params (for the
        robust methods on the tau pseudo-log-likelihood: the tau AIC)."""
        return self._information_criteria[0]

    @property
    def bic(self) -> float:
        """The Bayesian information criterion, -2 loglik + log(n) num_params, n
        the observations the likelihood covers (nobs - d), for the robust
        methods on the tau pseudo-log-likelihood: the tau BIC."""
        return self._information_criteria[1]

    @cached_property
    def _information_criteria(self) -> tuple[float, float]:
        """(aic, bic), n in bic the observations the likelihood covers (nobs - d)."""
        effective = self.nobs - self._orders[1]
        return (-2.0 * self._loglik + 2.0 * self._num_params,
                -2.0 * self._loglik + math.log(effective) * self._num_params)

    # --- series outputs -------------------------------------------------------
    def _series(self, values: ArrayLike, name: str) -> pd.Series:
        return pd.Series(np.asarray(values), index=self._index, name=name)

    @property
    def data(self) -> pd.Series:
        """The fitted series."""
        return self._series(self._y, self._name or "y")

    @property
    def residuals(self) -> pd.Series:
        """Residuals of the method's own recursion, in the data's units: the
        conditional residuals (ols, s, mm), the Kalman prediction errors (mle),
        the robust filter's prediction errors (filtered tau), the BIP residuals
        (BIP-MM). NaN where the recursion defines none (its first max(p, q)
        values; the first value for the filtered tau; the first d values of a
        model of the d-th
        differences). With d > 0 they are the prediction errors of the levels:
        those of the differences (ols, mle) or of the robust filter run with
        the integration in its state (the robust methods)."""
        return self._series(self._report.residuals, "residuals")

    resid = residuals

    @property
    def fitted_values(self) -> pd.Series:
        """One-step predictions: the series minus the residuals."""
        return self._series(self._report.fitted, "fitted")

    fittedvalues = fitted_values

    @property
    def scores(self) -> pd.Series:
        """Standardised residuals, the values behind outliers: residuals divided
        by sigma (by sigma times the prediction standard deviation for the
        filters)."""
        return self._series(self._report.scores, "scores")

    @property
    def outlier_threshold(self) -> float:
        """An observation is flagged when abs(score) exceeds this (default 3.3: about 0.2 %
        of a clean Gaussian series under a robust fit)."""
        return self._report.outlier_threshold

    @property
    def outliers(self) -> pd.Series:
        """Boolean mask of the flagged observations, abs(scores) > outlier_threshold
        (never a gap, so never the repeats of a stuck run fitted as gaps:
        `stuck_runs` lists those)."""
        flags = np.abs(self._report.scores) > self.outlier_threshold
        return self._series(flags, "outlier")

    @property
    def stuck_runs(self) -> pd.DataFrame:
        """The runs of identical consecutive readings too long for the
        series' resolution that quorvex.fit found (a data-quality flag: a
        sensor or feed repeating its last value), one row per run, indexed by
        the index at its first reading: position (0-based), length (in
        readings) and value. With stuck_runs="gap" (the default of
        quorvex.fit) the readings of each run after its first were fitted as
        missing values, and `data` holds NaN there. Empty for a series
        without such runs and for a model applied to another series by
        `apply`; `append` keeps those of the fitted readings (the new ones
        are not searched).

        Examples
        --------
        >>> import warnings
        >>> import quorvex as qv
        >>> y = qv.simulate(300, phi=[0.6], seed=3)
        >>> y[100:108] = y[100]
        >>> with warnings.catch_warnings():
        ...     warnings.simplefilter("ignore")
        ...     res = qv.fit(y, (1, 0), "robust")
        >>> res.stuck_runs.round(2)
             position  length  value
        100       100       8  -0.61
        >>> int(res.data.isna().sum()), round(float(res.cleaned.iloc[103]), 2)
        (7, -0.12)
        """
        from quorvex._stuck import empty_stuck_table

        if self._stuck is None:
            return empty_stuck_table(self._index)
        return self._stuck.copy()

    def outlier_table(self, types: Sequence[str] = OUTLIER_TYPES) -> pd.DataFrame:
        """The flagged observations, and the level shifts no flag marks, each
        typed, sized and tested.

        For every observation in `outliers`, the size and test statistic of an
        additive outlier (AO: one faulty reading), an innovation outlier (IO:
        a genuine shock the model's dynamics carry forward), a level shift
        (LS) and a temporary change (TC, decaying by 0.7 a step) are read off
        the residuals of the fitted model's linear filter with the fit's scale
        (Chen and Liu 1993); the type is the one with the largest absolute
        statistic among `types`. The flags are typed one at a time, the
        largest statistic first, each on the series adjusted for those typed
        before it; then the model is re-estimated by the fit's own method on
        the series adjusted for all of them and the flags are typed again,
        until types and sizes settle (at most 10 rounds; a model applied to
        another series by `apply` or `append` is not re-estimated). A flag
        whose level-shift statistic is at least half its type's is also typed
        from a start that takes it for a shift, and the re-estimation that
        leaves the smaller innovation scale is kept. The estimates of this
        result are not changed. Consecutive rows form a run.

        With "LS" among `types` and a stationary model, the level-shift
        statistic is also computed at every time, on the series adjusted for
        the typed rows: where it leads its time's types and exceeds 3.5 (a
        quarter more for each tenfold beyond 1,000 observations; or
        `outlier_threshold`, if larger), a shift is added there and typed
        jointly with the re-estimated model, and the search is repeated (at
        most five shifts; none within the last 20 observations or next to a
        shift in the table). Under a model that took a shift for persistence
        (phi(1) / theta(1) below 0.15) the largest statistic, if above 2.5,
        is tried with a re-estimation and kept when it exceeds 5 under it
        (the search stops at the first such trial that fails).
        These rows are not flags: `outliers` is unchanged.

        Each run of `stuck_runs` (identical readings too long for the series'
        resolution) is a row too, at its first reading, of type "stuck" with
        size and statistic NaN (its length is in `stuck_runs`); it is not a
        type sought and is listed whatever `types` holds.

        Parameters
        ----------
        types : sequence of str
            The types sought, among "AO", "IO", "LS", "TC" (default: all).

        Returns
        -------
        pandas.DataFrame
            Indexed like the series, one row per flagged observation and
            per level shift the search added, in time order: position
            (0-based), type, size (in the data's units: the
            reading's excess for AO, the shock for IO, the shift for LS and
            TC), statistic (size over its standard error), run (0, 1, ... for
            the runs of consecutive flags, in order; a stuck run's row covers
            its readings).

        Raises
        ------
        ValueError
            types is empty or holds an unknown type.

        Examples
        --------
        >>> import quorvex as qv
        >>> y = qv.simulate(300, phi=[0.6], seed=3)
        >>> y[120] += 8.0
        >>> qv.fit(y, (1, 0), "robust").outlier_table().round(2)
             position type  size  statistic  run
        120       120   AO  7.34       9.06    0
        """
        from quorvex._outlier_typing import chosen_types, outlier_table

        chosen = chosen_types(types, OUTLIER_TYPES)
        if chosen is None:
            raise ValueError(
                f"types must be a non-empty selection of {', '.join(OUTLIER_TYPES)}; "
                f"got {shown(types)}"
            )
        tables: dict[tuple[str, ...], pd.DataFrame] = self.__dict__.setdefault("_tables", {})
        if chosen not in tables:
            tables[chosen] = outlier_table(self, chosen)
        return tables[chosen].copy()

    @property
    def cleaned(self) -> pd.Series:
        """The series with every flagged observation replaced by its cleaned
        value (the filter's filtered level, or the recursion's prediction),
        and the model's prediction at the gaps (missing values, and the
        repeats of stuck runs fitted as gaps: see `stuck_runs`)."""
        return self._series(self._report.cleaned, "cleaned")

    # --- forecasts -------------------------------------------------------------
    def forecast(
        self, steps: int = 1, alpha: float = 0.05, exog: ArrayLike | None = None
    ) -> pd.DataFrame:
        """Point forecasts of the next `steps` observations with (1 - alpha)
        prediction intervals under Gaussian innovations.

        The forecasts run the fitted ARMA recursion on from the state after the
        last observation. For the robust methods that state keeps what is real
        and leaves out what is faulty: the Gaussian filter at the estimates
        skips the flagged readings typed as additive outliers and takes genuine
        shocks in whole, and a faulty last reading of a series without a record
        of shocks does not throw the forecast; their intervals are at the
        spread of the innovations that filter takes in (see the user guide's
        page on forecasts).

        Parameters
        ----------
        steps : int
            The horizon, 1 .. 10,000,000.
        alpha : float
            One minus the coverage of the intervals, in (0, 1).
        exog : array-like or pandas.DataFrame, optional
            The regressors of the `steps` future observations, (steps, k) in
            the columns' order of the fit: required when the fit had exog,
            refused otherwise. A time trend continues by itself.

        Returns
        -------
        pandas.DataFrame
            Columns mean, lower, upper and se (the standard error of the
            forecast), on an index that continues the series' index when it
            runs forward evenly (dates or periods with a frequency, an evenly
            spaced increasing integer index); otherwise on the positions
            n, n + 1, ..., or, where those are labels of the series' index
            too, on the horizons "+1", "+2", ... with a UserWarning: a
            forecast label never equals a label of the series. A continuation
            past the end of the index's type (int64, uint64, the dates pandas
            represents) falls back in the same way, with a UserWarning.

        Raises
        ------
        TypeError
            steps is not an integer or alpha not a real number (a string is
            refused).
        ValueError
            steps outside 1 .. 10,000,000, alpha outside (0, 1) or so small
            that alpha / 2 underflows to zero, a fit without finite
            estimates, or exog missing for a fit with regressors (or of the
            wrong shape).

        Examples
        --------
        >>> import pandas as pd
        >>> import quorvex as qv
        >>> dates = pd.date_range("2024-01-01", periods=365, freq="D")
        >>> y = qv.simulate(365, phi=[0.7], theta=[0.3], mu=20.0, sigma=0.5, seed=7, index=dates)
        >>> res = qv.fit(y, order=(1, 1))
        >>> res.forecast(3).round(2)
                     mean  lower  upper    se
        2024-12-31  18.43  17.44  19.42  0.50
        2025-01-01  18.81  17.40  20.21  0.72
        2025-01-02  19.10  17.50  20.70  0.82

        A fit with regressors forecasts at their future values:

        >>> import numpy as np
        >>> x = pd.DataFrame({"price": np.sin(np.arange(400) / 10.0)})
        >>> y = 5.0 + 2.0 * x["price"] + qv.simulate(400, phi=[0.5], seed=2)
        >>> res = qv.fit(y, (1, 0), exog=x)
        >>> res.forecast(2, exog=pd.DataFrame({"price": [0.5, 1.0]})).round(2)
             mean  lower  upper    se
        400  5.81   3.77   7.84  1.04
        401  7.01   4.80   9.22  1.13
        """
        steps = integer(steps, "steps", 1, MAX_FORECAST_STEPS)
        future = None
        if exog is not None or self._regression is not None:
            future = future_design(self._regression, steps, exog, "forecast")
        estimates = np.r_[self.phi, self.theta, self.mu, self.sigma, self.beta]
        if not np.all(np.isfinite(estimates)):
            raise ValueError(
                f"this fit has no finite estimates to forecast from ({self._report.status})"
            )
        z = normal_quantile(alpha)
        out = _core.forecast(
            self.phi,
            self.theta,
            self.mu,
            self._report.forecast_sigma,
            self._report.state,
            self._report.state_covariance,
            steps,
            d=self._orders[1],
            **self._integration,
        )
        mean, se = out["mean"], out["standard_error"]
        if future is not None and future.shape[1]:
            mean = mean + future @ self.beta
        return pd.DataFrame(
            {"mean": mean, "lower": mean - z * se, "upper": mean + z * se, "se": se},
            index=forecast_index(self._index, steps),
        )

    # --- the fitted model on other data ------------------------------------------
    def _regression_mean(self) -> np.ndarray | float:
        """x_t' beta of the fitted series (0 without regressors)."""
        if self._regression is None:
            return 0.0
        mean: np.ndarray = self._regression.design @ self.beta
        return mean

    def _on(
        self, values: np.ndarray, index: pd.Index, name: str | None,
        matrix: np.ndarray | None = None,
    ) -> ARMAResult:
        r = self._report
        p, d, q = self._orders
        seasonal = self.seasonal_order
        regression = 0.0 if matrix is None else matrix @ self.beta
        out = _core.outputs_at(
            values - regression, p, q, r.stage, self.phi, self.theta, self.mu,
            self.sigma, method=r.method, d=d, outlier_threshold=self.outlier_threshold,
            seasonal=[] if seasonal is None else list(seasonal),
            # The gaps the fit skipped (apply reads complete series only).
            skip_missing=bool(np.isnan(values).any()),
        )
        changes: dict[str, Any] = {key: getattr(out, key) for key in _SERIES_OUTPUTS}
        terms = self._regression
        if matrix is not None:
            changes["fitted"] = out.fitted + regression
            changes["cleaned"] = out.cleaned + regression
            terms = None if terms is None else replace(terms, design=matrix)
        # The likelihood and criteria belong to the series the model was fitted to.
        changes.update(loglik=math.nan, aic=math.nan, bic=math.nan)
        return ARMAResult(r.replaced(**changes), values, index, name, regression=terms,
                          missing_counts=self._missing_counts)

    def apply(
        self, y: ArrayLike, missing: str = "raise", exog: ArrayLike | None = None
    ) -> ARMAResult:
        """The fitted model on another series, without refitting.

        The estimates (and their standard errors) stay those of this fit; the
        residuals, scores, outliers, cleaned series and the state the
        forecasts start from are those of y, read by the same recursion or
        filter at the same scale (mle and the filtered tau read their scale off
        y, as a fit does). loglik, aic and bic are NaN: they belong to the fitted series.

        Parameters
        ----------
        y : array-like or pandas.Series
            The series, checked as quorvex.fit checks it.
        missing : str
            "raise" (default) or "trim", as in quorvex.fit: the recursions
            read every value of y.
        exog : array-like or pandas.DataFrame, optional
            The regressors of y, one row per value of y: required when the fit
            had exog, refused otherwise (a time trend restarts at 1).

        Returns
        -------
        ARMAResult

        Examples
        --------
        >>> import quorvex as qv
        >>> res = qv.fit(qv.simulate(400, phi=[0.6], seed=1), (1, 0), "robust")
        >>> other = qv.simulate(200, phi=[0.6], seed=2)
        >>> other[50] += 9.0
        >>> applied = res.apply(other)
        >>> bool(applied.outliers.iloc[50]), applied.params.equals(res.params)
        (True, True)
        """
        if missing == "skip":
            raise ValueError(
                "apply reads a complete series: missing='raise' or 'trim' (fill the gaps first)"
            )
        series = as_series(y, missing=missing)
        matrix = None
        if exog is not None or self._regression is not None:
            matrix = self._design_of(y, exog, missing, series.values.size, "apply")
        return self._on(series.values, series.index, series.name, matrix)

    def _design_of(
        self, y: object, exog: object, missing: str, kept: int, caller: str
    ) -> np.ndarray:
        """The design over another series: its time trend from 1 and its rows
        of exog, required exactly when the fit had regressors."""
        user = 0 if self._regression is None else self._regression.exog_columns
        if user == 0 and exog is not None:
            raise ValueError(f"{caller}: this fit has no regressors; do not pass exog")
        if user and exog is None:
            raise ValueError(f"{caller}: the fit has {user} regressor(s); pass exog for y")
        rows = None
        if exog is not None:
            values, _ = exog_matrix(exog, None)
            if values.shape[1] != user:
                raise ValueError(
                    f"{caller}: exog has {values.shape[1]} column(s); the fit has {user}"
                )
            rows = values[kept_span(y, missing)] if values.shape[0] != kept else values
            if rows.shape[0] != kept:
                raise ValueError(f"{caller}: exog has {values.shape[0]} rows; y has {kept}")
        time = self._regression is not None and self._regression.time_trend
        return design(rows, time, 1, kept)

    def append(self, new_y: ArrayLike, exog: ArrayLike | None = None) -> ARMAResult:
        """This fit with new observations after the last, without refitting:
        the same estimates, the state carried through the new values, so that
        forecasts start after them (statsmodels' append with refit=False).

        Parameters
        ----------
        new_y : array-like or pandas.Series
            The observations that follow the series. A Series' index is
            appended to the series' index; otherwise the index is continued as
            forecasts continue it.
        exog : array-like or pandas.DataFrame, optional
            The regressors of the new observations, one row each: required
            when the fit had exog, refused otherwise.

        Returns
        -------
        ARMAResult
            Over the whole series; loglik, aic and bic are NaN.

        Raises
        ------
        ValueError
            new_y is not a series quorvex.fit would take, its index repeats
            a label of the series, or exog is missing or of the wrong shape.

        Examples
        --------
        >>> import quorvex as qv
        >>> y = qv.simulate(300, phi=[0.7], mu=5.0, seed=4)
        >>> res = qv.fit(y[:250], (1, 0))
        >>> later = res.append(y[250:])
        >>> later.nobs, bool(later.params.equals(res.params))
        (300, True)
        """
        new = as_series(new_y, name=self._name or "y")
        if isinstance(new_y, pd.Series):
            repeated = new.index.intersection(self._index)
            if len(repeated):
                raise ValueError(
                    f"new_y's index repeats labels of the series (first {repeated[0]!r}); "
                    "the new observations must follow it"
                )
            index = self._index.append(new.index)
        else:
            index = self._index.append(forecast_index(self._index, new.values.size))
        values = np.concatenate([self._y, new.values])
        matrix = None
        if exog is not None or self._regression is not None:
            later = future_design(self._regression, new.values.size, exog, "append")
            before = np.empty((0, later.shape[1])) if self._regression is None else (
                self._regression.design)
            matrix = np.vstack([before, later])
        appended = self._on(values, index, self._name, matrix)
        # The fitted readings are those of this fit: so are their stuck runs.
        appended._stuck, appended._stuck_kept = self._stuck, self._stuck_kept
        return appended

    # --- presentation ------------------------------------------------------------
    def summary(self, alpha: float = 0.05) -> Summary:
        """A text table: model, method, sample, convergence, parameters with
        their standard errors where known, scale and outlier count.

        Parameters
        ----------
        alpha : float
            One minus the coverage of the parameters' intervals, in (0, 1).

        Returns
        -------
        Summary
            Printable; as_text() gives the string.

        Raises
        ------
        TypeError, ValueError
            alpha is not a number in (0, 1).

        Examples
        --------
        >>> import quorvex as qv
        >>> res = qv.fit(qv.simulate(300, phi=[0.6], seed=1), order=(1, 0), method="mm")
        >>> print(res.summary(alpha=0.1))  # doctest: +ELLIPSIS, +NORMALIZE_WHITESPACE
        ARMA Results
        ...
        Method:                             mm  Tau Pseudo-LL:               -418.9489
        ...
                        coef   std err         z     P>|z|        [0.050        0.950]
        ------------------------------------------------------------------------------
        ar.L1         0.6896    0.0442   15.5984    0.0000        0.6169        0.7624
        mean         -0.0331    0.1866   -0.1773    0.8592       -0.3400        0.2738
        ==============================================================================
        Outliers: 0 of 300 observations (0.0%) with |score| > 3.3.
        Tau criteria: Gaussian forms in the residuals' tau scale; robust fits only.
        """
        from quorvex._summary import summary_text

        return Summary(summary_text(self, alpha))

    def plot(
        self, steps: int | None = None, alpha: float = 0.05, ax: Axes | None = None
    ) -> Figure:
        """The series with its flagged outliers marked by type (as
        `outlier_table` types them), the cleaned series, the fitted values and
        a forecast fan; the legend stands beside the axes, clear of the data.

        Needs the `plot` extra: pip install quorvex[plot].

        Parameters
        ----------
        steps : int, optional
            Periods of the forecast fan (default: a tenth of the series, at
            least 1 and at most 100; none for a fit with exog, whose forecasts
            need the future regressors; 0 for none).
        alpha : float
            One minus the coverage of the fan's interval.
        ax : matplotlib.axes.Axes, optional
            Where to draw; by default a new Figure of its own (not managed by
            pyplot).

        Returns
        -------
        matplotlib.figure.Figure
            The figure drawn on.

        Raises
        ------
        ImportError
            matplotlib is not installed.

        Notes
        -----
        The x axis holds the index's dates or numbers; an index of other
        labels (strings, a MultiIndex) is drawn against the positions
        0 .. n - 1, and so is the forecast when its labels are not of the
        index's kind.

        Examples
        --------
        >>> import quorvex as qv
        >>> y = qv.simulate(200, phi=[0.7], seed=2)
        >>> y[[60, 140]] += 6.0
        >>> res = qv.fit(y, order=(1, 0), method="robust")
        >>> fig = res.plot(steps=20)
        >>> fig.axes[0].get_title()
        'ARMA(1, 0) fitted by robust'
        >>> fig.savefig("fit.png")  # doctest: +SKIP
        """
        from quorvex._plot import plot_fit

        return plot_fit(self, steps=steps, alpha=alpha, ax=ax)

    def plot_outliers(self, fig: Figure | None = None) -> Figure:
        """The series beside its cleaned version and the scores against the
        flag threshold, each flagged observation marked by its type
        (`outlier_table`: a faulty reading, a genuine shock, a level shift, a
        temporary change).

        Needs the `plot` extra: pip install quorvex[plot].

        Parameters
        ----------
        fig : matplotlib.figure.Figure, optional
            Where to draw the two panels; by default a new Figure of its own
            (not managed by pyplot).

        Returns
        -------
        matplotlib.figure.Figure
            The figure drawn on.

        Raises
        ------
        ImportError
            matplotlib is not installed.

        Examples
        --------
        >>> import quorvex as qv
        >>> y = qv.simulate(200, phi=[0.7], seed=2)
        >>> y[[60, 140]] += 6.0
        >>> fig = qv.fit(y, order=(1, 0), method="robust").plot_outliers()
        >>> [t.get_text() for t in fig.axes[0].get_legend().get_texts()]
        ['series', 'cleaned', 'faulty reading (AO): 2']
        """
        from quorvex._plot import plot_outliers

        return plot_outliers(self, fig=fig)

    def plot_diagnostics(self, lags: int | None = None, fig: Figure | None = None) -> Figure:
        """Standardised residuals over time, their histogram against the normal
        density, a normal QQ plot and their autocorrelations up to `lags`.

        The autocorrelations are those of the residuals that no outlier
        sets, the lag products summed over the pairs of such residuals: left
        out are the missing ones, each flagged observation's (`outliers`) and
        those after it that a faulty reading of its residual's size w would
        move by more than sigma / 2 (abs(w c_j) > sigma / 2, c_j the weights of
        phi(B) (1 - B)^d / theta(B)); one outlier would otherwise set them by
        itself.

        Needs the `plot` extra: pip install quorvex[plot].

        Parameters
        ----------
        lags : int, optional
            The largest lag of the autocorrelations, an integer in 1 .. n - 1
            (default min(20, n - 1)); drawn up to one lag fewer than the
            residuals the recursion defines.
        fig : matplotlib.figure.Figure, optional
            Where to draw the four panels; by default a new Figure of its own.

        Returns
        -------
        matplotlib.figure.Figure
            The figure drawn on.

        Raises
        ------
        TypeError
            lags is not an integer.
        ValueError
            lags outside 1 .. n - 1.
        ImportError
            matplotlib is not installed.

        Examples
        --------
        >>> import quorvex as qv
        >>> res = qv.fit(qv.simulate(200, phi=[0.7], seed=2), order=(1, 0))
        >>> fig = res.plot_diagnostics(lags=10)
        >>> [ax.get_title() for ax in fig.axes]  # doctest: +NORMALIZE_WHITESPACE
        ['Standardised residuals', 'Histogram', 'Normal Q-Q', 'Autocorrelation of residuals']
        """
        from quorvex._plot import plot_diagnostics

        return plot_diagnostics(self, lags=lags, fig=fig)

    def __getstate__(self) -> dict[str, Any]:
        # The values derived once are derived again after unpickling.
        return {k: v for k, v in self.__dict__.items() if k not in _DERIVED}

    def __repr__(self) -> str:
        flagged = int(self.outliers.sum())
        return (
            f"<ARMAResult {self.model_name} method={self.method!r} n={self.nobs} "
            f"converged={self.converged} sigma={self.sigma:.4g} outliers={flagged}>"
        )


# The values an ARMAResult derives from its report once, on first use.
_DERIVED = frozenset(
    name for name, value in vars(ARMAResult).items() if isinstance(value, cached_property)
)
