"""quorvex.fit: one call from a series to a result object."""

from __future__ import annotations

import inspect
import math
import numbers
import operator
import warnings
from collections.abc import Iterable, Mapping
from collections.abc import Set as AbstractSet
from typing import Any

import numpy as np
from numpy.typing import ArrayLike

from quorvex import _core, _methods, _regression
from quorvex._data import MISSING_POLICIES, as_series, irregular_dates
from quorvex._doubtful import warn_if_doubtful
from quorvex._limits import (
    MAX_DIFFERENCES,
    MAX_ITER,
    MAX_ORDER,
    integer,
    positive_number,
    shown,
)

# Method and METHODS are read by the other modules from here too.
from quorvex._methods import METHODS as METHODS
from quorvex._methods import Method as Method
from quorvex._results import ARMAResult, param_names
from quorvex._seasonal import check_seasonal_order, check_seasonal_terms
from quorvex._stuck import check_stuck_policy, gapped, stuck_table, warn_stuck

STARTS = ("auto", "hannan_rissanen", "robust")


def check_order(order: object) -> tuple[int, int, int]:
    """(p, d, q) as three non-negative ints from (p, q) (d = 0) or (p, d, q),
    or a one-line TypeError/ValueError. A dict or a set is refused: unpacking
    one gives its keys or members in an order that is not the caller's
    (order={1: 1, 2: 2} would be ARMA(1, 2))."""
    if isinstance(order, (Mapping, AbstractSet)):
        raise TypeError(
            f"order must be (p, q) or (p, d, q) integers, got a {type(order).__name__}"
        )
    try:
        if not isinstance(order, Iterable):
            raise TypeError
        values = tuple(order)
        if len(values) not in (2, 3) or any(isinstance(v, bool) for v in values):
            raise TypeError
        orders = [operator.index(v) for v in values]
    except (TypeError, ValueError):
        raise TypeError(
            f"order must be (p, q) or (p, d, q) integers, got {shown(order)}"
        ) from None
    p, d, q = (orders[0], 0, orders[1]) if len(orders) == 2 else orders
    if p < 0 or q < 0:
        raise ValueError(f"order (p, q) = ({shown(p)}, {shown(q)}) must not be negative")
    if not 0 <= d <= MAX_DIFFERENCES:
        raise ValueError(f"the differences d = {shown(d)} must be 0, 1 or 2")
    if max(p, q) > MAX_ORDER:
        raise ValueError(
            f"order (p, q) = ({shown(p)}, {shown(q)}) is above the largest order the estimators "
            f"accept, {MAX_ORDER}"
        )
    return p, d, q


def solver_options(
    method: object,
    start: object,
    tol: object,
    maxiter: object,
    enforce_stationarity: object,
    enforce_invertibility: object,
    outlier_threshold: object = _core.DEFAULT_OUTLIER_THRESHOLD,
) -> dict[str, Any]:
    """The fitting options as the core takes them, or a one-line
    TypeError/ValueError naming the first one out of place."""
    if method not in METHODS:
        raise ValueError(f"method must be one of {', '.join(METHODS)}; got {method!r}")
    if start not in STARTS:
        raise ValueError(f"start must be one of {', '.join(STARTS)}; got {start!r}")
    return dict(
        method=method,
        start=start,
        tol=positive_number(tol, "tol"),
        maxiter=integer(maxiter, "maxiter", 1, MAX_ITER),
        enforce_stationarity=bool(enforce_stationarity),
        enforce_invertibility=bool(enforce_invertibility),
        outlier_threshold=positive_number(outlier_threshold, "outlier_threshold"),
    )


TRENDS = _regression.TRENDS


def missing_policy(missing: object, method: object, d: int) -> str:
    """The policy for missing values: as given, or by default "skip" for the
    methods that skip them by default (mle, whose exact likelihood is that of
    the observed values, with or without differences) and "raise" otherwise;
    a one-line ValueError for an unknown one. d, the degree of the
    differences, is kept for callers; mle skips gaps at every d."""
    del d
    if missing is None:
        row = _methods.row(method)
        return "skip" if row is not None and row.skips_missing_by_default else "raise"
    if missing not in MISSING_POLICIES:
        raise ValueError(f"missing must be one of {', '.join(MISSING_POLICIES)}; got {missing!r}")
    return str(missing)


def held_values(
    trend: object,
    fixed: object,
    orders: tuple[int, int, int],
    method: object,
    seasonal: tuple[int, int, int, int] | None = None,
    regression_names: list[str] | None = None,
) -> list[float]:
    """The core's fixed values, p + q + 1 of them (p + q + P + Q + 1 with a
    seasonal part) with NaN for the estimated ones (an empty list when nothing
    is held), from trend and the fixed mapping of parameter names to values;
    or a one-line TypeError/ValueError. regression_names: the design's
    columns (the time trend, the regressors); when fixed holds any of their
    coefficients, one more value each follows, in their order."""
    p, d, q = orders
    estimated_mean, _ = _regression.trend_terms(trend, d)
    regression = list(regression_names or ())
    every = param_names(p, q, d, seasonal, regression_names)
    names = [name for name in every if name not in regression]
    values = [math.nan] * len(names)
    coefficients = [math.nan] * len(regression)
    if fixed is not None:
        if not isinstance(fixed, Mapping):
            raise TypeError(
                f"fixed must map parameter names to values, like {{'{names[0]}': 0.5}}, "
                f"got {shown(fixed)}"
            )
        for name, value in fixed.items():
            if name not in every:
                raise ValueError(
                    f"fixed names {name!r}, not a parameter of {orders}: {', '.join(every)}"
                )
            if isinstance(value, bool) or not isinstance(value, numbers.Real):
                raise TypeError(f"fixed[{name!r}] must be a real number, got {shown(value)}")
            if not math.isfinite(float(value)):
                raise ValueError(f"fixed[{name!r}] = {float(value)!r} is not finite")
            if name in regression:
                coefficients[regression.index(name)] = float(value)
            else:
                values[names.index(name)] = float(value)
    if not estimated_mean:
        if not math.isnan(values[-1]):
            raise ValueError(f"trend={trend!r} holds {names[-1]} at 0; do not also fix it")
        values[-1] = 0.0
    # A held regression coefficient is an offset of the series, which every
    # method takes; the ARMA part's held values need the method's support.
    held_coefficients = any(not math.isnan(v) for v in coefficients)
    if all(math.isnan(v) for v in values):
        return [*values, *coefficients] if held_coefficients else []
    row = _methods.row(method)
    if row is not None and not row.fixed_parameters:
        raise ValueError(
            "fixed parameters (and trend 'n' or 't' without a constant) are not available for "
            f"method {method!r} yet; {_methods.names_where('fixed_parameters')} take them"
        )
    return [*values, *coefficients] if held_coefficients else values


def fitting_options(
    method: object,
    given: dict[str, Any],
    caller: str,
    orders: tuple[int, int, int] | None = None,
    time_trend: bool = False,
    regressors: list[str] | None = None,
) -> dict[str, Any]:
    """The method and every keyword option of quorvex.fit, at its default
    unless given, checked as quorvex.fit checks them: fit_many and
    select_order take exactly the options of a single fit, whatever they are.
    With the orders, trend and fixed become the core's fixed values; without
    (a grid of orders), fixed is refused and trend is returned as it is.
    time_trend: the caller fits trends with a time column ("t", "ct");
    otherwise they are refused in one line. regressors: the names of the
    regressors every fit has (fit_many's extra columns), whose coefficients
    fixed may hold too. The stuck_runs policy is returned under its name
    (checked; the callers take it off before the core's options)."""
    keyword_only = {
        name: parameter.default
        for name, parameter in inspect.signature(fit).parameters.items()
        if parameter.kind is inspect.Parameter.KEYWORD_ONLY
    }
    unknown = sorted(set(given) - set(keyword_only))
    if unknown:
        raise TypeError(
            f"{caller} got unexpected option(s) {', '.join(unknown)}; the fitting options "
            f"are those of quorvex.fit: {', '.join(keyword_only)}"
        )
    options = dict(keyword_only, **given)
    missing = options.pop("missing")
    missing_policy(missing, method, 0)  # checks it
    stuck = check_stuck_policy(options.pop("stuck_runs"))
    trend, fixed = options.pop("trend"), options.pop("fixed")
    seasonal = check_seasonal_order(options.pop("seasonal_order"))
    if options.pop("exog") is not None:
        raise ValueError(
            f"{caller} takes no exog: fit_many reads regressors from a long frame's extra "
            "columns; quorvex.fit takes exog for one series"
        )
    if _regression.trend_terms(trend, 0 if orders is None else orders[1])[1] and not time_trend:
        raise ValueError(
            f"{caller} fits without regressors: trend {trend!r} needs a time column, which "
            "quorvex.fit takes (trend='t' or 'ct')"
        )
    out = dict(solver_options(method, **options), missing=missing, stuck_runs=stuck)
    if seasonal is not None:
        out["seasonal"] = list(seasonal)
    if orders is not None:
        time = _regression.trend_terms(trend, orders[1])[1]
        names = ([_regression.TIME_TREND] if time else []) + list(regressors or ())
        out["fixed"] = held_values(trend, fixed, orders, method, seasonal, names or None)
        out["missing"] = missing_policy(
            missing, method, orders[1] + (seasonal[1] if seasonal else 0)
        )
        out["skip_missing"] = out["missing"] == "skip"
    elif fixed is not None:
        raise ValueError(f"{caller} fits many orders: fix parameters in quorvex.fit instead")
    else:
        held_values(trend, None, (0, 0, 0), method)  # checks trend
        out["trend"] = trend
    return out


def _given_length(y: object, kept: int) -> int:
    """The length of the caller's series before missing ends were dropped."""
    try:
        return len(y)  # type: ignore[arg-type]
    except TypeError:
        return kept


def user_regressors(
    y: object, exog: object, policy: str, kept: int
) -> tuple[np.ndarray | None, list[str]]:
    """The caller's regressors as a float matrix with the rows of the kept
    series (missing ends dropped as from y) and their names; (None, [])
    without exog."""
    if exog is None:
        return None, []
    given = _given_length(y, kept)
    user, names = _regression.exog_matrix(exog, given)
    return (user[_regression.kept_span(y, policy)] if given != kept else user), names


def fit(
    y: ArrayLike,
    order: tuple[int, ...] = (1, 0),
    method: Method = "mle",
    *,
    start: str = "auto",
    tol: float = 1e-10,
    maxiter: int = 1000,
    enforce_stationarity: bool = True,
    enforce_invertibility: bool = True,
    outlier_threshold: float = _core.DEFAULT_OUTLIER_THRESHOLD,
    missing: str | None = None,
    trend: str = "c",
    fixed: Mapping[str, float] | None = None,
    seasonal_order: tuple[int, ...] | None = None,
    exog: ArrayLike | None = None,
    stuck_runs: str = "gap",
) -> ARMAResult:
    """Fit an ARMA(p, q) model to the series y, or ARIMA(p, d, q) to its levels.

    The model is y_t - mu = sum_j phi_j (y_{t-j} - mu) + e_t + sum_j theta_j e_{t-j};
    with d > 0 it holds for the d-th differences w_t = (1 - B)^d y_t, and mu,
    the mean of the differences, is a drift (named "drift" in params).

    Parameters
    ----------
    y : array-like or pandas.Series
        The series: real numbers, 1-D. A Series keeps its index on every series
        of the result, and a DatetimeIndex or PeriodIndex with a frequency is
        extended by forecasts.
    order : (int, int) or (int, int, int)
        The AR and MA orders (p, q), or (p, d, q) with d = 0, 1 or 2
        differences. With d > 0 the estimates are those of the ARMA(p, q)
        model of the differences (for mle the exact likelihood of the levels
        given their first d values, as statsmodels' ARIMA computes it), and
        residuals, scores, outliers, cleaned and forecasts are in the levels;
        the robust methods read them with the integration in the filter's
        state, so that an outlier in the levels is one flag, not d + 1.
    method : str
        A name of quorvex.METHODS: "ols" (conditional least squares), "mle"
        (exact Gaussian maximum likelihood), a robust estimator (S, MM,
        filtered tau, BIP-MM; quorvex.ESTIMATORS lists the estimators) or
        "robust" (the recommended robust road).
    start : str
        "auto" (robust starting values for the robust methods,
        Hannan-Rissanen for the classical ones), "hannan_rissanen" or
        "robust".
    tol, maxiter : float, int
        A fit has converged when the decrease a Newton step still promises is
        below tol times the criterion; the solve stops after maxiter
        iterations otherwise (converged is then False, and status says why).
    enforce_stationarity, enforce_invertibility : bool
        Keep the estimates in the stationary and invertible region.
    outlier_threshold : float
        An observation is flagged (and replaced in cleaned) when the absolute
        value of its score exceeds this (default 3.3): on clean Gaussian
        series of 200 a robust fit then flags about 0.2 per 100 observations
        (its scores, standardised by an estimated robust scale, have
        slightly heavier tails than the normal, whose share beyond 3.3 is
        0.10 %).
    trend : str
        "c" (default): the model has a mean (for d > 0 the mean of the
        differences, a drift); "n": none, the mean (or drift) held at 0, as
        statsmodels' ARIMA fits an integrated model by default; "t": a linear
        time trend t = 1, 2, ... (for d = 1 the drift, the same model as "c");
        "ct": a constant and the trend (d = 0 only: as statsmodels does,
        trend terms the differences eliminate are refused).
    fixed : dict, optional
        Parameters held at given values instead of estimated, by their names
        in params (for example {"ar.L2": 0.0}); their standard errors are 0
        and they are not counted in num_params. With enforce_stationarity
        (enforce_invertibility) the AR (MA) coefficients are fixed all
        together or not at all. Every method holds them (the robust road
        in each of its solves, leaving out the comparison with the module's
        bip_mm, which holds none). A regression coefficient (exog's
        columns, the time trend) is held as an offset: the held columns
        times their values are taken off the series and added back to
        every output.
    seasonal_order : (int, int, int) or (int, int, int, int), optional
        (P, D, Q, s): a seasonal ARIMA(p, d, q)(P, D, Q)_s,
        phi(B) Phi(B^s) (1 - B)^d (1 - B^s)^D (y_t - trend) = theta(B) Theta(B^s) e_t,
        with seasonal AR and MA factors of orders P and Q, D = 0, 1 or 2
        seasonal differences and the period s >= 2. Given as (P, D, Q), s is
        read off the frequency of a DatetimeIndex or PeriodIndex: 24
        hourly, 7 daily, 52 weekly, 12 monthly, 4 quarterly (a ValueError
        where there is none). The parameters are named as in statsmodels
        (ar.S.L12, ma.S.L12, ...), phi and theta of the result are those of
        the products, and the estimates are those of the ARMA model of the
        expanded orders (p + s P, q + s Q), which must lie within the
        estimators' limits; p < s with P > 0 and q < s with Q > 0. Every
        method takes them; method "robust" solves its stages in the
        factors. None (the default): no seasonal part.
    exog : array-like or pandas.DataFrame, optional
        Regressors, one row per value of y (n x k, or 1-D for one): the
        regression with ARMA errors y_t = x_t' beta + u_t, u ARIMA(p, d, q),
        statsmodels' ARIMA(y, exog, order, trend), for every method (the
        robust ones estimate beta with a bounded loss). params names them by
        a DataFrame's columns (a named Series' name), x1, x2, ... otherwise,
        after the constant (named const with regressors and d = 0);
        forecast, append and apply then need the new rows' regressors.
    stuck_runs : str
        What to do with runs of identical consecutive readings too long for
        the series' resolution (a sensor or feed repeating its last value;
        result.stuck_runs lists them, with a one-line UserWarning). "gap"
        (the default): the readings of each run after its first are fitted
        as missing values, for every method (residuals and scores are NaN
        there, fitted and cleaned hold the model's prediction, forecasts
        run from the state predicted through them); with seasonal
        differences (D > 0) a method other than mle keeps them, as it takes
        no gaps there. "keep": they are fitted as readings. A run is stuck
        when it is at least 4 readings long and runs as long would arise by
        chance in at most a thousandth of series with the same share of
        ties and of the run's value (see the user guide's page on
        outliers); a value making up half the series or more (a count
        mostly zero) is never stuck.
    missing : str, optional
        "skip" (the default for mle; every method takes it, but with
        seasonal differences (D > 0) mle only): missing values (NaN) inside
        the series are skipped,
        and missing values at the ends are dropped. Each method's recursion
        predicts through a gap without an update: mle's exact Kalman filter
        (the likelihood is that of the observed values, as statsmodels
        computes it) and the filtered tau estimator's robust filter predict
        their state; the conditional recursion (ols, s, mm) and the BIP
        recursion (the BIP-MM estimator, robust) carry their one-step
        prediction as the value with a zero
        innovation. A gap is left out of every criterion, scale and
        covariance sum: it is neither an outlier nor a zero. residuals and
        scores are NaN there, and fitted and cleaned hold the prediction.
        "raise" (the default otherwise): NaN, infinite or masked values
        raise ValueError naming their first positions (pass missing="skip"
        or fill them). "trim": missing values at the ends are dropped,
        inside ones raise. With differences (d > 0 or D > 0) mle skips
        gaps in the exact Kalman filter of the levels, the integration in
        its state and the first d + s D observed levels diffuse (the exact
        diffuse start: the likelihood statsmodels' ARIMA computes with NaN
        in y); a complete series is fitted through its differences as
        before. residuals are NaN at the gaps and at the diffuse levels.
        The other methods with d > 0 and D = 0 fit the differences with a
        gap wherever a difference takes a missing level, and read their outputs
        in the levels by filters that predict through a gap (the robust
        methods' cleaning filter, the exact filter of the levels for ols).

    Returns
    -------
    ARMAResult

    Raises
    ------
    TypeError
        y is not an array-like of real numbers (strings, complex, booleans,
        dates: every value is checked, and the message names the position of
        the first one), y is an iterator or generator (pass list(y)), order is
        not (p, q) or (p, d, q) integers (a dict or a set is refused), tol is
        not a number, maxiter not an integer, or fixed not a mapping of names
        to numbers.
    ValueError
        y is not 1-D, empty, constant (or its d-th differences are), has
        missing values the method does not skip, holds an integer beyond the
        float range, or is too short for the order (the message says how many
        observations are needed); an order above 100 or d outside 0 .. 2; a
        seasonal order out of place (D outside 0 .. 2, s below 2 or not
        inferable, expanded orders past the limits); an unknown method,
        start or trend, or a trend the differences eliminate; exog of the
        wrong length, with missing values, collinear with the trend or given
        with a seasonal part; tol or outlier_threshold not
        positive, or maxiter outside 1 .. 2**31 - 1; a fixed name that is not
        a parameter, or fixed values the region cannot hold.
    MemoryError
        The fit needs more memory than the machine can provide.
    KeyboardInterrupt
        Ctrl-C: the fit stops between solver iterations.

    Examples
    --------
    >>> import quorvex as qv
    >>> y = qv.simulate(500, phi=[0.6], theta=[0.3], mu=2.0, seed=1)
    >>> res = qv.fit(y, order=(1, 1))
    >>> res.converged, res.status
    (True, 'converged')
    >>> res.params.round(2)
    ar.L1    0.68
    ma.L1    0.29
    mean     2.00
    Name: params, dtype: float64

    A few large outliers pull the Gaussian fit; the robust road keeps its
    estimates and flags them:

    >>> y[[100, 250, 400]] += [8.0, -8.0, 8.0]
    >>> qv.fit(y, (1, 1), method="mle").params.round(2)
    ar.L1    0.68
    ma.L1    0.03
    mean     2.02
    Name: params, dtype: float64
    >>> robust = qv.fit(y, (1, 1), method="robust")
    >>> robust.params.round(2)
    ar.L1    0.68
    ma.L1    0.32
    mean     2.12
    Name: params, dtype: float64
    >>> robust.outliers[robust.outliers].index.tolist()
    [100, 250, 400]

    A seasonal model, its period read off monthly dates:

    >>> import pandas as pd
    >>> months = pd.date_range("2000-01-01", periods=240, freq="MS")
    >>> w = qv.simulate(240, phi=[0.5] + [0.0] * 10 + [0.4, -0.2], mu=3.0, seed=2, index=months)
    >>> seasonal = qv.fit(w, (1, 0, 0), seasonal_order=(1, 0, 0))
    >>> seasonal.model_name
    'ARIMA(1, 0, 0)(1, 0, 0)[12]'
    >>> seasonal.params.round(2)
    ar.L1       0.38
    ar.S.L12    0.50
    mean        2.91
    Name: params, dtype: float64

    Regression with ARMA errors: a regressor's coefficient beside the ARMA
    part (forecasts then need its future values):

    >>> import numpy as np
    >>> x = pd.DataFrame({"price": np.sin(np.arange(400) / 10.0)})
    >>> y = 5.0 + 2.0 * x["price"] + qv.simulate(400, phi=[0.5], seed=2)
    >>> qv.fit(y, (1, 0), exog=x).params.round(2)
    ar.L1    0.43
    const    4.94
    price    2.16
    Name: params, dtype: float64
    """
    p, d, q = check_order(order)
    check_stuck_policy(stuck_runs)
    options = solver_options(
        method, start, tol, maxiter, enforce_stationarity, enforce_invertibility,
        outlier_threshold,
    )
    seasonal = check_seasonal_order(seasonal_order, getattr(y, "index", None))
    check_seasonal_terms(seasonal, method)
    _, time = _regression.trend_terms(trend, d)
    policy = missing_policy(missing, method, d + (seasonal[1] if seasonal else 0))
    _core.check_order(method, p, q)
    series = as_series(y, missing=policy)
    given = _given_length(y, series.values.size)
    user, names = user_regressors(y, exog, policy, series.values.size)
    regression_names = ([_regression.TIME_TREND] if time else []) + names
    held = held_values(trend, fixed, (p, d, q), method, seasonal, regression_names or None)
    if set(regression_names) & {*param_names(p, q, d), "const", "mean", "drift"}:
        raise ValueError(
            f"exog's column names {names} repeat a parameter's name; rename the columns"
        )
    kept = ("stuck_runs='keep'" if stuck_runs == "keep" else
            f"method {method!r} takes no gaps with seasonal differences"
            if seasonal is not None and seasonal[1] > 0 and method != "mle" else None)
    stuck = stuck_table(series.values, series.index)
    values = gapped(series.values, stuck) if kept is None and stuck is not None else series.values
    gaps = values is not series.values
    irregular = irregular_dates(series.index)
    if irregular is not None:
        warnings.warn(f"quorvex.fit: {irregular}", UserWarning, stacklevel=2)
    options.update(d=d, fixed=held, skip_missing=policy == "skip" or gaps,
                   seasonal=list(seasonal) if seasonal else [])
    request: dict[str, Any] | None = None
    terms = None
    if regression_names:
        matrix = _regression.design(user, time, 1, series.values.size)
        report = _core.fit(values, p, q, exog=matrix, **options)
        terms = _regression.RegressionTerms(
            tuple(regression_names), time, 0 if user is None else user.shape[1], matrix)
    else:
        request = dict(p=p, q=q, **options)
        report = _core.fit(values, **request)
    missing_counts = (int(np.isnan(series.values).sum()), given - series.values.size)
    res = ARMAResult(report, values, series.index, series.name, regression=terms,
                     missing_counts=missing_counts)
    res._stuck = stuck
    res._stuck_kept = stuck is not None and kept is not None
    # What the fit was asked, so that the outliers can be typed jointly with
    # a model re-estimated on the series adjusted for them (a regression's
    # outliers are typed under its fitted model alone).
    res._request = request
    warn_stuck(stuck, "quorvex.fit", kept)
    warn_if_doubtful(res)
    return res
