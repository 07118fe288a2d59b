"""quorvex.auto_fit: the automatic choice of a seasonal ARIMA model, the
differences by unit-root and seasonal-strength tests and the ARMA orders by
the stepwise search of Hyndman and Khandakar (2008), with robust versions of
each step for the robust methods."""

from __future__ import annotations

import math
import os
import threading
import warnings
from collections.abc import Iterable
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass, replace
from typing import Any, Literal, get_args

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

from quorvex import _core
from quorvex._data import Series, as_series, infer_frequency, irregular_dates
from quorvex._doubtful import warn_if_doubtful
from quorvex._fit import Method, held_values, missing_policy, solver_options
from quorvex._limits import MAX_ORDER, MAX_THREADS, integer, shown
from quorvex._ndiffs import KPSS_CRITICAL, ndiffs
from quorvex._results import ARMAResult
from quorvex._seasonal import inferred_period

AutoCriterion = Literal["aicc", "aic", "bic"]
AUTO_CRITERIA: tuple[AutoCriterion, ...] = get_args(AutoCriterion)

# The methods whose criterion rests on the tau scale and whose differences are
# chosen by the robust tests.
ROBUST_METHODS = tuple(row.name for row in _core.methods() if row.robust)

# A seasonal difference is taken when the strength of seasonality exceeds
# this (Wang, Smith and Hyndman 2006; the threshold of Hyndman and
# Athanasopoulos' rule for D).
SEASONAL_STRENGTH_THRESHOLD = 0.64

# The stepwise search stops after this many distinct models, as a guard: a
# search from the four start models usually ends after 10 to 40.
MAX_MODELS = 200

# d + D never exceeds this (a third difference of a series is seldom more
# than noise amplified).
MAX_TOTAL_DIFFERENCES = 2

# The recent stretch a robust choice is checked over: the last two seasons,
# at least this many observations; and the share of it that, flagged,
# hands the choice to the classical method.
RECENT_WINDOW = 8
RECENT_SHARE = 0.25

# Statuses whose fits the search may choose besides the converged ones: a fit
# that converged but flags more than a quarter of the series (see
# _Search._one).
USABLE_STATUSES = ("many outliers",)

# An AR root of modulus below this (the core's band for the status "near
# unit root") asks for one more difference.
NEAR_UNIT_MODULUS = 1.02

# The options of quorvex.fit that auto_fit passes to every fit; the others
# (order, seasonal_order, trend, fixed) are what it chooses.
PASSED_OPTIONS = (
    "start", "tol", "maxiter", "enforce_stationarity", "enforce_invertibility",
    "outlier_threshold",
)

# A candidate: (p, q, P, Q, constant).
Candidate = tuple[int, int, int, int, bool]
# A candidate's fit: its criterion, whether the search may choose it, its
# status, and the core's report (None for a fit the core refused).
Outcome = tuple[float, bool, str, "_core.FitReport | None"]


def seasonal_strength(y: ArrayLike, period: int, *, robust: bool = False) -> float:
    """The strength of seasonality F_s = max(0, 1 - Var(R) / Var(S + R)) of
    Wang, Smith and Hyndman (2006), from an additive decomposition
    y = trend + S + R with the given period.

    The trend is the centred moving average over one period (2 x s for even
    s); the seasonal component at t the mean of the detrended values at t's
    position in the period over the 13 cycles centred on t (fewer near the
    ends), so that a slowly changing pattern is followed, as by STL with a
    seasonal window of 13. With robust=True the remainders further than 3
    robust standard deviations (1.4826 MAD) from their median are clipped
    there, the series rebuilt from trend, seasonal and clipped remainder and
    decomposed again (three passes, after STL's robustness iterations), and
    the variances are taken with the last remainders clipped: a few additive
    outliers, which swamp both variances and pull the ordinary F_s towards
    0, then do not hide a strong seasonal pattern.

    Parameters
    ----------
    y : array-like or pandas.Series
        The series: real numbers, no missing values, at least 2 period + 1
        of them.
    period : int
        The seasonal period s (at least 2).
    robust : bool
        The robust decomposition (see above).

    Returns
    -------
    float
        F_s in [0, 1]; NaN when the detrended series is constant. auto_fit
        takes a seasonal difference when it exceeds 0.64.

    Raises
    ------
    TypeError
        period is not an integer.
    ValueError
        period below 2, fewer than 2 period + 1 values, or missing values.

    Examples
    --------
    >>> import numpy as np
    >>> import quorvex as qv
    >>> t = np.arange(120)
    >>> noise = qv.simulate(120, phi=[0.3], sigma=0.3, seed=1)
    >>> y = 10 + 0.05 * t + np.sin(2 * np.pi * t / 12) + noise
    >>> round(qv.seasonal_strength(y, 12), 2), round(qv.seasonal_strength(noise, 12), 2)
    (0.86, 0.13)
    >>> y[[20, 50, 80]] += 15.0
    >>> round(qv.seasonal_strength(y, 12), 2), round(qv.seasonal_strength(y, 12, robust=True), 2)
    (0.22, 0.81)
    """
    period = integer(period, "period", 2, 1 << 20)
    values = np.asarray(as_series(y, missing="raise").values, dtype=np.float64)
    if values.size < 2 * period + 1:
        raise ValueError(
            f"the series has {values.size} values; the seasonal strength with period {period} "
            f"needs at least {2 * period + 1}"
        )
    return float(_core.seasonal_strength(values, period, bool(robust)))


def _period(m: int | None, index: pd.Index) -> int:
    """The seasonal period: m as given (1: no season), or read off the
    index's dates, 1 when they show none."""
    if m is not None:
        return m
    if isinstance(index, pd.DatetimeIndex):
        index = infer_frequency(index)
    try:
        return inferred_period(index)
    except ValueError:
        return 1


def _seasonal_differences(x: np.ndarray, s: int, D: int) -> np.ndarray:
    for _ in range(D):
        x = x[s:] - x[:-s]
    return x


def _start_models(seasonal: bool, constant: bool) -> list[Candidate]:
    """The four start models of Hyndman and Khandakar (2008, step 1):
    ARIMA(2, d, 2)(1, D, 1), (0, d, 0)(0, D, 0), (1, d, 0)(1, D, 0) and
    (0, d, 1)(0, D, 1), with the seasonal orders 0 without a season."""
    k = 1 if seasonal else 0
    return [(2, 2, k, k, constant), (0, 0, 0, 0, constant), (1, 0, k, 0, constant),
            (0, 1, 0, k, constant)]


def _neighbours(model: Candidate, seasonal: bool, toggle_constant: bool) -> list[Candidate]:
    """The variations of Hyndman and Khandakar's step 2, in their order: one
    of p, q, P, Q by +-1; p and q together by +-1; P and Q together by +-1;
    the constant included or excluded."""
    p, q, P, Q, c = model
    if seasonal:
        steps = [(1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1), (1, 1, 0, 0), (0, 0, 1, 1)]
    else:
        steps = [(1, 0, 0, 0), (0, 1, 0, 0), (1, 1, 0, 0)]
    out = []
    for dp, dq, dP, dQ in steps:
        for sign in (-1, 1):
            out.append((p + sign * dp, q + sign * dq, P + sign * dP, Q + sign * dQ, c))
    if toggle_constant:
        out.append((p, q, P, Q, not c))
    return out


class _Search:
    """The fits of one search: each candidate fitted once, its criterion and
    status kept in the order tried."""

    def __init__(
        self,
        values: np.ndarray,
        method: str,
        d: int,
        D: int,
        s: int,
        criterion: str,
        options: dict[str, Any],
        limits: tuple[int, int, int, int, int],
        workers: int,
    ) -> None:
        self.values, self.method, self.d, self.D, self.s = values, method, d, D, s
        self.criterion, self.options, self.limits, self.workers = (
            criterion, options, limits, workers)
        self.n_effective = values.size - d - s * D
        self.tried: dict[Candidate, Outcome] = {}
        self.cancel = threading.Event()
        # With workers: the pool the fits run on, and each model's fit once
        # submitted.
        self.pool: ThreadPoolExecutor | None = None
        self.running: dict[Candidate, Future[Outcome]] = {}
        self.reach = 0  # the largest seasonal reach submitted to the pool
        # The robust start's search of partial autocorrelations, made once for
        # the differenced series and reused by every candidate (the same
        # starts, most of a seasonal robust fit's work saved).
        self.start_memo = _core.StartMemo()

    def allowed(self, model: Candidate) -> bool:
        p, q, P, Q, _ = model
        max_p, max_q, max_P, max_Q, max_order = self.limits
        if min(p, q, P, Q) < 0 or p > max_p or q > max_q or P > max_P or Q > max_Q:
            return False
        if p + q + P + Q > max_order:
            return False
        if (P and p >= self.s) or (Q and q >= self.s):
            return False
        big_p, big_q = p + self.s * P, q + self.s * Q
        if self.n_effective < 3 * max(big_p, big_q) + 2:
            return False
        try:
            _core.check_order(self.method, big_p, big_q)
        except ValueError:
            return False
        return True

    def _one(self, model: Candidate) -> Outcome:
        p, q, P, Q, c = model
        seasonal = (P, self.D, Q, self.s) if (P or Q or self.D) else None
        held = held_values("c" if c else "n", None, (p, self.d, q), self.method, seasonal)
        try:
            report = _core.fit(
                self.values, p, q, d=self.d, fixed=held,
                seasonal=list(seasonal) if seasonal else [], cancel=self.cancel,
                start_memo=self.start_memo, **self.options,
            )
        except ValueError as error:
            return math.nan, False, f"error: {error}", None
        res = ARMAResult(report, self.values)
        value = self.value_of(res)
        # A robust fit of a short seasonal series may flag more than a
        # quarter of it ("many outliers"): the winters of five years of
        # monthly deaths stand out from the bulk its scale measures. Its
        # solve converged and its criterion is sound; passing over such fits
        # chose smaller, worse models (seasonal MA terms dropped), and a
        # chosen fit that flags the end of the series wholesale is handed
        # over to the classical choice anyway (_choose).
        usable = bool(res.converged) or res.status in USABLE_STATUSES
        return value, usable, res.status, report

    def value_of(self, res: ARMAResult) -> float:
        if self.criterion == "bic":
            return res.bic
        k = res.num_params
        if self.criterion == "aic":
            return res.aic
        # The small-sample correction of Hurvich and Tsai (1989), on the
        # observations the criterion covers.
        n = self.n_effective
        return res.aic + 2.0 * k * (k + 1) / (n - k - 1) if n - k - 1 > 0 else math.inf

    def fit(self, models: Iterable[Candidate]) -> None:
        todo = list(dict.fromkeys(m for m in models if m not in self.tried and self.allowed(m)))
        if not todo:
            return
        if self.workers == 1 or len(todo) == 1:
            self.tried.update((m, self._one(m)) for m in todo)
            return
        futures = [self._submitted(m) for m in todo]
        self.tried.update(zip(todo, (f.result() for f in futures), strict=True))

    def _submitted(self, model: Candidate) -> Future[Outcome]:
        """The fit of model on the search's pool of threads (one fit per
        model: a fit already submitted is not submitted again)."""
        if model not in self.running:
            if self.pool is None:
                self.pool = ThreadPoolExecutor(max_workers=self.workers)
            self.running[model] = self.pool.submit(self._one, model)
            self.reach = max(self.reach, self._reach(model))
        return self.running[model]

    def _reach(self, model: Candidate) -> int:
        """The lags of model's seasonal terms, s max(P, Q): how far back,
        in seasons, its robust start's long autoregression reaches."""
        return self.s * max(model[2], model[3])

    def first_better_fitted(self, current: Candidate, models: list[Candidate]) -> Candidate | None:
        """Fits models in order up to the first whose fit is better than
        current's (see first_better) and returns it, or None when none is.
        With workers the fits run side by side in that order, each started
        as a thread comes free, and those not started when the first better
        one is known are not started at all; the fits still running are
        kept for a later step that asks for them. Either way the answer is
        that of fitting them one by one."""
        models = [m for m in models if self.allowed(m)]
        if self.workers == 1:
            for m in models:
                self.fit([m])
                if self.first_better(current, [m]) is not None:
                    return m
            return None
        todo = [m for m in models if m not in self.tried]
        if self.method in ROBUST_METHODS:
            # The fits of a higher seasonal order than any so far first:
            # their robust start extends the memo's search of partial
            # autocorrelations by a season or more, the longest part of a
            # seasonal robust fit, which every later fit of that order then
            # takes ready-made (the step where none is better, the last,
            # fits them all).
            further = [m for m in todo if self._reach(m) > self.reach]
            todo = further + [m for m in todo if m not in further]
        futures = {m: self._submitted(m) for m in todo}
        better = None
        for m in models:
            if m in futures:
                self.tried[m] = futures[m].result()
            if self.first_better(current, [m]) is not None:
                better = m
                break
        for m, future in futures.items():
            if m not in self.tried and future.cancel():
                del self.running[m]
        return better

    def close(self) -> None:
        """Waits for the fits still running and ends the pool."""
        if self.pool is not None:
            self.pool.shutdown(wait=True, cancel_futures=True)
            self.pool = None
        self.running.clear()

    def best(self) -> Candidate | None:
        """The candidate with the smallest finite criterion among the
        usable fits (converged, or "many outliers"; among every fit with a
        finite criterion when none is). Taking the robust fits that end at the region's edge as
        well was tried and forecast far worse in bench/auto_accuracy.py:
        such fits of a near-integrated series give explosive or flat
        forecasts."""
        finite = {m: v for m, v in self.tried.items() if math.isfinite(v[0])}
        good = {m: v for m, v in finite.items() if v[1]} or finite
        if not good:
            return None
        return min(good, key=lambda m: good[m][0])

    def first_better(self, current: Candidate, models: list[Candidate]) -> Candidate | None:
        """The first of models whose fit is usable with a smaller criterion
        than current's (any usable one when current's is not)."""
        value, ok = self.tried[current][0], self.tried[current][1]
        for m in models:
            v, usable = self.tried.get(m, (math.nan, False))[:2]
            if usable and math.isfinite(v) and (v < value or not ok):
                return m
        return None

    def leader(self) -> Candidate | None:
        """The candidate with the smallest finite criterion, converged or
        not."""
        finite = {m: v[0] for m, v in self.tried.items() if math.isfinite(v[0])}
        return min(finite, key=lambda m: finite[m]) if finite else None

    def table(self, chosen: Candidate | None) -> pd.DataFrame:
        rows = []
        for (p, q, P, Q, c), (value, _, status, report) in self.tried.items():
            rows.append({
                "p": p, "d": self.d, "q": q, "P": P, "D": self.D, "Q": Q, "s": self.s,
                "constant": c, self.criterion: value,
                "converged": bool(report is not None and report.converged), "status": status,
                "chosen": (p, q, P, Q, c) == chosen, "method": self.method,
            })
        return pd.DataFrame(rows)


def _workers(n_jobs: object) -> int:
    jobs = integer(n_jobs, "n_jobs", -MAX_THREADS, MAX_THREADS)
    if jobs == 0:
        raise ValueError("n_jobs must not be 0: a positive number of threads, or -1 for all cores")
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return jobs if jobs > 0 else max(1, (cores or 1) + 1 + jobs)


def auto_fit(
    y: ArrayLike,
    method: Method = "mm",
    *,
    m: int | None = None,
    d: int | None = None,
    D: int | None = None,
    max_p: int = 5,
    max_q: int = 5,
    max_P: int = 2,
    max_Q: int = 2,
    max_order: int | None = None,
    max_d: int = 2,
    max_D: int = 1,
    stepwise: bool = True,
    criterion: AutoCriterion = "aicc",
    alpha: float = 0.05,
    n_jobs: int = -1,
    fallback: bool = True,
    missing: str | None = None,
    **fit_options: Any,
) -> ARMAResult:
    """Choose a seasonal ARIMA(p, d, q)(P, D, Q)_s model for y and fit it:
    the automatic choice of Hyndman and Khandakar (2008), with robust tests
    and a robust criterion for the robust methods.

    1. The period s is m, or read off the dates of a DatetimeIndex or
       PeriodIndex (12 monthly, 4 quarterly, ...); without one the search is
       non-seasonal.
    2. D (0 or 1): a seasonal difference when the strength of seasonality
       (quorvex.seasonal_strength, Wang, Smith and Hyndman 2006) exceeds
       0.64. d (0 .. max_d): quorvex.ndiffs, the KPSS test, on the
       seasonally differenced series. For the robust methods both tests take
       their robust form (the decomposition by medians with clipped
       remainders; KPSS on ranks), so a few outliers do not fool them.
    3. p, q, P, Q and the constant: the stepwise search of Hyndman and
       Khandakar. The four start models ARIMA(2, d, 2)(1, D, 1),
       (0, d, 0)(0, D, 0), (1, d, 0)(1, D, 0) and (0, d, 1)(0, D, 1) (with
       a constant when d + D <= 1, none after two differences, where it
       would be a quadratic trend) are fitted; then, from the best model so
       far, its variations (each of p, q, P, Q by +-1, p and q together by
       +-1, P and Q together by +-1, the constant included or excluded when
       d + D <= 1, in this order, the smaller order first) are tried and the
       first that lowers the criterion replaces it, until none does (on one
       thread one by one; with workers side by side in that order, those not
       started when the first better one is known never started and those
       past it dropped, so that the table and the choice do not depend on
       n_jobs); the model returned is the converged fit of the path with the
       smallest criterion. The robust methods' candidates share their robust
       start's search of a long autoregression (the same starts, most of a
       seasonal robust fit's work done once).
       With stepwise=False every model within the limits is fitted, with and
       without the constant. Models with p + q + P + Q > max_order,
       past the method's limits (the expanded orders p + s P, q + s Q), or
       too long for the series are not tried; a model whose fit did not
       converge (status boundary, iteration limit, ...) is chosen only when
       no fit converged, as auto.arima passes over fits near the unit
       circle. A robust fit that converged but flags more than a quarter of
       the series (status "many outliers": a short seasonal series whose
       larger swings stand out from the bulk its scale measures) counts as
       converged here; step 5 hands over a fit that flags the end.
       The seasonal test needs at least 3 s observations (D = 0 below).
    4. The search's own check of the differences: when the model with the
       smallest criterion (converged or not) has the status "near unit
       root" with a slowly turning AR root (a cycle of fewer than two turns
       over the series) in its non-seasonal factor, d is raised by one (in
       its seasonal factor: D) and the search runs again, unless the
       differences were given, are at max_d / max_D or d + D = 2; a root
       with a shorter cycle is a cycle, left to the AR terms.
    5. For the robust methods, the hand-over (fallback=True): when the
       chosen robust fit flags more than a quarter of the last max(2 s, 8)
       observations, it has read a change (of level, trend, or of a spread
       that grows with the level) as a run of outliers, and its forecasts
       would start from a level the series has left; the classical choice,
       auto_fit(y, "mle") with the same options, is then returned instead
       (its method is "mle"; the search table keeps the robust rows).

    Parameters
    ----------
    y : array-like or pandas.Series
        The series; a Series with dates gives the period and the forecasts'
        dates.
    method : str
        Any method of quorvex.fit (quorvex.METHODS). Every estimator in its
        own right (quorvex.ESTIMATORS) takes seasonal terms; "mm" is the
        default: of the robust methods the best forecasts in
        bench/auto_accuracy.py, on clean series and with outliers, and among
        the fastest.
    m : int, optional
        The seasonal period; 1 for a non-seasonal search (default: from the
        dates, 1 when there are none).
    d, D : int, optional
        The differences, when they are not to be chosen.
    max_p, max_q, max_P, max_Q : int
        The largest orders tried (defaults 5, 5, 2, 2, as auto.arima).
    max_order : int, optional
        The largest p + q + P + Q tried; default 5 for the full grid and no
        limit but max_p + max_q + max_P + max_Q in the stepwise search, as in
        Hyndman and Khandakar (whose stepwise search bounds each order, and
        whose full search bounds their sum).
    max_d, max_D : int
        The most differences the tests propose (2 and 1).
    stepwise : bool
        The stepwise search (default) or the full grid.
    criterion : str
        "aicc" (default), "aic" or "bic". For mle and ols the Gaussian
        criteria; for the robust methods the result's tau AIC and BIC
        (ARMAResult.aic, .bic, on the tau pseudo-log-likelihood), and "aicc"
        the tau AIC with the small-sample correction 2 k (k + 1) / (n - k - 1)
        of Hurvich and Tsai (k the result's num_params, n the observations
        after the differences).
    alpha : float
        The level of the KPSS tests (0.01, 0.025, 0.05 or 0.1).
    n_jobs : int
        Threads for the fits of one step (-1: every core; 1: none).
    fallback : bool
        For the robust methods, hand the choice to mle when the robust fit
        flags the end of the series wholesale (step 5; default True). False
        always returns the robust method's own choice.
    missing : str, optional
        As in quorvex.fit.
    fit_options
        The solver options of quorvex.fit passed to every fit: start, tol,
        maxiter, enforce_stationarity, enforce_invertibility,
        outlier_threshold.

    Returns
    -------
    ARMAResult
        The fit of the chosen model, as quorvex.fit returns it; its `search`
        attribute is the DataFrame of every model tried, in the order tried:
        p, d, q, P, D, Q, s, constant, the criterion (a column named after
        it), converged, status (an "error: ..." status for a fit refused),
        chosen (True in the row of the model returned) and method (the
        method of the row's fit: "mle" in the rows of a hand-over).

    Raises
    ------
    TypeError
        y not a series of real numbers; an option quorvex.fit does not have;
        a limit not an integer.
    ValueError
        An unknown method or criterion; a limit out of range; an option that
        auto_fit chooses itself (seasonal_order, trend, fixed); y refused as
        quorvex.fit refuses it; no model with a finite criterion.
    KeyboardInterrupt
        Ctrl-C: the fits still running stop, then the call raises.

    Examples
    --------
    >>> import pandas as pd
    >>> import quorvex as qv
    >>> months = pd.date_range("2000-01-01", periods=180, freq="MS")
    >>> y = qv.simulate(180, phi=[0.6] + [0.0] * 10 + [0.5, -0.3], mu=5.0, seed=3,
    ...                 index=months)
    >>> res = qv.auto_fit(y)
    >>> res.model_name
    'ARIMA(1, 0, 0)(1, 0, 0)[12]'
    >>> res.search.columns.tolist()  # doctest: +NORMALIZE_WHITESPACE
    ['p', 'd', 'q', 'P', 'D', 'Q', 's', 'constant', 'aicc', 'converged', 'status', 'chosen',
     'method']

    Outliers do not move the robust choice:

    >>> y.iloc[[30, 90, 140]] += [8.0, -8.0, 8.0]
    >>> qv.auto_fit(y).model_name
    'ARIMA(1, 0, 0)(1, 0, 0)[12]'
    """
    settings = _settings(
        method, m=m, d=d, D=D, limits=(max_p, max_q, max_P, max_Q), max_order=max_order,
        max_d=max_d, max_D=max_D, stepwise=stepwise, criterion=criterion, alpha=alpha,
        n_jobs=n_jobs, fallback=fallback, fit_options=fit_options,
    )
    # Missing values: the tests and the differenced fits need complete
    # series; mle without differences could skip them, but the differences
    # are not known yet.
    series = as_series(y, missing=missing_policy(missing, "ols", 1))
    irregular = irregular_dates(series.index)
    if irregular is not None:
        warnings.warn(f"quorvex.auto_fit: {irregular}", UserWarning, stacklevel=2)
    res = _choose(series, settings)
    warn_if_doubtful(res)
    return res


@dataclass(frozen=True)
class _Settings:
    """The checked settings of one automatic choice."""

    method: str
    solver: dict[str, Any]
    m: int | None
    d: int | None
    D: int | None
    limits: tuple[int, int, int, int]
    max_order: int
    max_d: int
    max_D: int
    stepwise: bool
    criterion: str
    alpha: float
    workers: int
    fallback: bool


def _settings(
    method: object,
    *,
    m: object,
    d: object,
    D: object,
    limits: tuple[object, object, object, object],
    max_order: object,
    max_d: object,
    max_D: object,
    stepwise: object,
    criterion: object,
    alpha: object,
    n_jobs: object,
    fit_options: dict[str, Any],
    fallback: object = True,
) -> _Settings:
    """auto_fit's arguments checked, or a one-line TypeError/ValueError."""
    solver = solver_options(method, **_passed(fit_options))
    if criterion not in AUTO_CRITERIA:
        raise ValueError(f"criterion must be one of {', '.join(AUTO_CRITERIA)}; got {criterion!r}")
    checked = tuple(
        integer(v, name, 0, MAX_ORDER)
        for v, name in zip(limits, ("max_p", "max_q", "max_P", "max_Q"), strict=True)
    )
    bounds = (checked[0], checked[1], checked[2], checked[3])
    if max_order is None:
        max_order = sum(bounds) if stepwise else 5
    if isinstance(alpha, bool) or not isinstance(alpha, (int, float)) or (
            float(alpha) not in KPSS_CRITICAL):
        raise ValueError(
            f"alpha must be one of {', '.join(map(str, KPSS_CRITICAL))}; got {shown(alpha)}")
    return _Settings(
        method=str(method),
        solver=solver,
        m=None if m is None else integer(m, "m", 1, 1 << 20),
        d=None if d is None else integer(d, "d", 0, 2),
        D=None if D is None else integer(D, "D", 0, 2),
        limits=bounds,
        max_order=integer(max_order, "max_order", 0, 4 * MAX_ORDER),
        max_d=integer(max_d, "max_d", 0, 2),
        max_D=integer(max_D, "max_D", 0, 1),
        stepwise=bool(stepwise),
        criterion=str(criterion),
        alpha=float(alpha),
        workers=_workers(n_jobs),
        fallback=bool(fallback),
    )


def _search(values: np.ndarray, settings: _Settings, d: int, D: int, s: int) -> _Search:
    """The stepwise search (or the full grid) of p, q, P, Q and the constant
    at the given differences."""
    method, limits = settings.method, settings.limits
    seasonal = s >= 2
    search_seasonal = seasonal and (limits[2] > 0 or limits[3] > 0)
    # The constant is a mean (d + D = 0) or a drift (d + D = 1), tried with and
    # without; after two differences it would be a quadratic trend in the
    # levels, which extrapolates wildly, so it is left out there (Hyndman and
    # Khandakar's rule).
    constant = d + D <= 1
    toggle = constant
    options = dict(settings.solver, skip_missing=False)
    search = _Search(values, method, d, D, s if seasonal else 1, settings.criterion, options,
                     (*limits, settings.max_order), settings.workers)

    try:
        if settings.stepwise:
            _stepwise(search, _start_models(search_seasonal, constant), search_seasonal, toggle)
        else:
            constants = (True, False) if toggle else (constant,)
            search.fit(
                (p, q, P, Q, c)
                for p in range(limits[0] + 1) for q in range(limits[1] + 1)
                for P in range(limits[2] + 1 if search_seasonal else 1)
                for Q in range(limits[3] + 1 if search_seasonal else 1)
                for c in constants
            )
    except BaseException:
        search.cancel.set()
        raise
    finally:
        search.close()
    return search


def _stepwise(search: _Search, start: list[Candidate], seasonal: bool, toggle: bool) -> None:
    """Hyndman and Khandakar's stepwise path from the start models; the
    search keeps the models the path fits, in its order."""
    search.fit(start)
    kept = dict.fromkeys(search.tried)  # in the order the path fits them
    current = search.best()
    while current is not None and len(kept) < MAX_MODELS:
        # Hyndman and Khandakar's step: the variations in their order, the
        # first that lowers the criterion becoming the current model. With
        # workers the fits of a step run side by side, in that order; the
        # path is the paper's either way.
        around = [m for m in _neighbours(current, seasonal, toggle) if search.allowed(m)]
        better = search.first_better_fitted(current, around)
        # The models the paper's path fits: those up to the first better.
        kept.update(dict.fromkeys(
            around if better is None else around[:around.index(better) + 1]))
        if better is None:
            break
        current = better
    # The fits past the first better one that finished before it was known
    # are dropped, so the table and the choice are the same on any number of
    # threads.
    search.tried = {m: search.tried[m] for m in kept}


def _unit_root_factor(
    search: _Search, n: int, d: int, D: int, s: int, settings: _Settings
) -> str | None:
    """"d" or "D" when the search's leader (the smallest criterion, converged
    or not) has an AR root within the core's near-unit-root band in its
    non-seasonal or seasonal factor and that difference may still be taken;
    None otherwise."""
    leader = search.leader()
    if leader is None or search.tried[leader][2] != "near unit root":
        return None
    report = search.tried[leader][3]
    assert report is not None
    params = ARMAResult(report, search.values).params
    phi = [float(v) for k, v in params.items() if str(k).startswith("ar.L")]
    seasonal_phi = [float(v) for k, v in params.items() if str(k).startswith("ar.S.")]
    room = d + D < MAX_TOTAL_DIFFERENCES
    if room and settings.d is None and d < settings.max_d and _near_unit(phi, n) and (
            n - (d + 1) - s * D >= 3):
        return "d"
    if room and settings.D is None and D < settings.max_D and _near_unit(seasonal_phi, n / s) and (
            n - d - s * (D + 1) >= 3):
        return "D"
    return None


def _near_unit(phi: list[float], turns: float) -> bool:
    """Whether the AR polynomial 1 - phi_1 z - ... - phi_p z^p has a root of
    modulus below NEAR_UNIT_MODULUS whose cycle turns fewer than twice over
    the series (`turns`: the series' length in the polynomial's steps):
    such a root is a wandering level, which a difference removes. A root
    near the circle with a shorter cycle (lynx's ten years) is a cycle that
    a difference would not remove but distort."""
    if not phi:
        return False
    roots = np.roots(np.r_[-np.asarray(phi, dtype=np.float64)[::-1], 1.0])
    slow = np.abs(np.angle(roots)) < 4.0 * math.pi / max(turns, 1.0)
    return bool(np.any(slow & (np.abs(roots) < NEAR_UNIT_MODULUS)))


def _flags_the_end(res: ARMAResult, s: int) -> bool:
    """Whether the fit flags more than a quarter (the core's share for "many
    outliers") of the last max(2 s, 8) observations."""
    recent = np.asarray(res.outliers.to_numpy(), dtype=bool)[-max(2 * s, RECENT_WINDOW):]
    return bool(recent.sum() > RECENT_SHARE * recent.size)


def _choose(series: Series, settings: _Settings) -> ARMAResult:
    """The automatic choice on one checked series."""
    method, criterion = settings.method, settings.criterion
    robust = method in ROBUST_METHODS
    values = np.asarray(series.values, dtype=np.float64)
    s = _period(settings.m, series.index)
    seasonal = s >= 2

    D = settings.D
    if D is None:
        D = 0
        if seasonal and settings.max_D and values.size >= 3 * s:
            strength = float(_core.seasonal_strength(values, s, robust))
            D = int(math.isfinite(strength) and strength > SEASONAL_STRENGTH_THRESHOLD)
    elif D and not seasonal:
        raise ValueError("D > 0 needs a seasonal period: give m or a series with dates")
    d = settings.d
    if d is None:
        differenced = _seasonal_differences(values, s, D)
        top = min(settings.max_d, max(0, differenced.size - 3))
        d = ndiffs(differenced, alpha=settings.alpha, max_d=top, robust=robust) if top else 0
    if values.size - d - s * D < 3:
        raise ValueError(
            f"the series has {values.size} observations, too few for d = {d} and D = {D}"
            + (f" at period {s}" if D else ""))

    search = _search(values, settings, d, D, s)
    # The search's own verdict on the differences: when the model the
    # criterion likes best has an AR root on the unit circle (status "near
    # unit root"), the differenced series still behaves like an integrated
    # one, which the tests missed (a short series, outliers that hide the
    # wandering). A root of the non-seasonal factor asks for one more
    # difference, one of the seasonal factor for a seasonal difference; the
    # search is then run again (the table keeps both searches).
    searches = [search]
    more = _unit_root_factor(search, values.size, d, D, s, settings)
    if more is not None:
        d2, D2 = (d + 1, D) if more == "d" else (d, D + 1)
        again = _search(values, settings, d2, D2, s)
        searches.append(again)
        if again.best() is not None:
            search, d, D = again, d2, D2

    chosen = search.best()
    if not search.tried:
        raise ValueError(
            f"the series has {values.size} observations, too few for any model of the search "
            f"(d = {d}, D = {D})")
    if chosen is None:
        errors = [v[2] for v in search.tried.values() if v[2].startswith("error")]
        reason = f" (the first: {errors[0][7:]})" if errors else ""
        raise ValueError(
            f"auto_fit: no model has a finite {criterion} with method {method!r}{reason}")
    p, q, P, Q, c = chosen
    report = search.tried[chosen][3]
    assert report is not None
    res = ARMAResult(report, values, series.index, series.name)
    seasonal_part = [P, D, Q, s] if (P or Q or D) else []
    res._request = dict(
        p=p, q=q, d=d, fixed=held_values("c" if c else "n", None, (p, d, q), method,
                                         (P, D, Q, s) if seasonal_part else None),
        skip_missing=False, seasonal=seasonal_part, **settings.solver,
    )
    res.search = pd.concat([one.table(chosen if one is search else None) for one in searches],
                           ignore_index=True)
    if robust and settings.fallback and _flags_the_end(res, s):
        # The robust fit has flagged the recent stretch wholesale: a change of
        # level, trend or spread (a series whose swing grows with its level)
        # read as outliers, from which the robust forecasts would start at a
        # level the series has left. Outliers are rare by definition, so a
        # run of them at the end is a change the forecasts must follow: the
        # classical choice takes over.
        classical = _choose(series, replace(
            settings, method="mle", solver=dict(settings.solver, method="mle"),
            fallback=False))
        assert classical.search is not None
        classical.search = pd.concat([res.search.assign(chosen=False), classical.search],
                                     ignore_index=True)
        return classical
    return res


def _passed(fit_options: dict[str, Any]) -> dict[str, Any]:
    """The solver options of quorvex.fit among fit_options, at their
    defaults unless given; a one-line error for the others."""
    chosen = sorted(set(fit_options) & {"order", "seasonal_order", "trend", "fixed"})
    if chosen:
        raise ValueError(
            f"auto_fit chooses {', '.join(chosen)} itself; fit a given model with quorvex.fit")
    unknown = sorted(set(fit_options) - set(PASSED_OPTIONS))
    if unknown:
        raise TypeError(
            f"auto_fit got unexpected option(s) {', '.join(unknown)}; the fitting options it "
            f"passes on are {', '.join(PASSED_OPTIONS)}")
    defaults: dict[str, Any] = dict(
        start="auto", tol=1e-10, maxiter=1000, enforce_stationarity=True,
        enforce_invertibility=True, outlier_threshold=_core.DEFAULT_OUTLIER_THRESHOLD)
    return dict(defaults, **fit_options)
