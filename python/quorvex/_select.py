"""quorvex.select_order: fit every ARMA(p, q) of a grid and choose the order
with the smallest information criterion."""

from __future__ import annotations

import math
import os
import threading
import warnings
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Literal, get_args

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

from quorvex import _core
from quorvex._data import as_series
from quorvex._limits import MAX_DIFFERENCES, MAX_ORDER, integer
from quorvex._methods import REGISTRY

if TYPE_CHECKING:
    from quorvex._fit import Method

Criterion = Literal["aic", "bic"]
CRITERIA: tuple[Criterion, ...] = get_args(Criterion)

# A grid expected to cost more processor seconds than this is announced.
LARGE_GRID_SECONDS = 10.0


def _expected_seconds(method: str, n: int, p: int, q: int) -> float:
    """Rough processor seconds of one fit, within a factor of about two of the
    times measured on one core at n = 1,000 (bench/order_cost.py). A gradient
    costs about k = p + q + 1 passes over the series, each of m**2 work per
    observation for the state-space criteria (m = max(p, q + 1)) and of k for
    the recursions; the Newton finish takes k gradients; and a state-space fit
    with both p and q large needs more iterations, as its near-cancelling roots
    make the criterion flat. The registry says which methods run a filter
    and each method's cost relative to the others."""
    k = p + q + 1
    m = max(p, q + 1)
    row = REGISTRY[method]
    if row.filtered_state:
        per_observation = k * k * m * m * (1 + min(p, q))
    else:
        per_observation = k * k * (k + 4 * m)
    return 1e-8 * row.relative_cost * n * per_observation


@dataclass(frozen=True)
class OrderSelection:
    """The outcome of select_order.

    Attributes
    ----------
    table : pandas.DataFrame
        The criterion of every fitted order, rows p = 0..max_ar and columns
        q = 0..max_ma; NaN where the criterion is not finite.
    order : (int, int) or (int, int, int)
        The (p, q) with the smallest value; (p, d, q) when the grid was fitted
        to the d-th differences (d > 0).
    criterion : str
        The criterion compared, "bic" or "aic".
    method : str
        The method of the fits.
    converged : numpy.ndarray
        Boolean table of the shape of `table`: whether each fit converged.

    Examples
    --------
    >>> import quorvex as qv
    >>> y = qv.simulate(400, phi=[0.6], seed=5)
    >>> sel = qv.select_order(y, max_ar=2, max_ma=1)
    >>> sel.order, sel.criterion, sel.method
    ((1, 0), 'bic', 'mle')
    >>> sel.table.shape, bool(sel.converged.all())
    ((3, 2), True)
    """

    table: pd.DataFrame
    order: tuple[int, ...]
    criterion: Criterion
    method: Method
    converged: np.ndarray


def select_order(
    y: ArrayLike,
    max_ar: int = 4,
    max_ma: int = 2,
    method: Method = "mle",
    criterion: Criterion = "bic",
    d: int = 0,
    **fit_options: Any,
) -> OrderSelection:
    """Fit ARMA(p, q) for p = 0..max_ar and q = 0..max_ma (ARIMA(p, d, q) with
    d > 0) and return the table of the criterion and the order that minimises
    it.

    Parameters
    ----------
    y : array-like or pandas.Series
        The series.
    max_ar, max_ma : int
        Largest AR and MA orders of the grid.
    method : str
        Any method of quorvex.fit. For the robust methods the criterion rests
        on the robust log-likelihood (the tau scale of the residuals in place
        of the innovation variance), so outliers do not drive the choice.
    criterion : str
        "bic" (default) or "aic".
    d : int
        Differences taken before every fit, 0 (default), 1 or 2 (see
        quorvex.ndiffs to choose it); the criteria of one d are comparable with
        each other, not with those of another d.
    fit_options
        Passed to every fit: the keyword options of quorvex.fit (start, tol,
        maxiter, enforce_stationarity, enforce_invertibility, outlier_threshold,
        missing, trend, exog: with regressors or a time trend each order is
        the regression with ARMA errors of that order, as quorvex.fit fits
        it; fixed is refused, its names depending on the order, and so is
        seasonal_order: the grid is of ARMA orders).

    Returns
    -------
    OrderSelection
        The table of the criterion, the chosen order and whether each fit
        converged.

    Raises
    ------
    TypeError
        y is not a series of real numbers; an option quorvex.fit does not
        have; max_ar or max_ma not an integer.
    ValueError
        max_ar or max_ma outside 0..100; an unknown method or criterion; the
        series too short for the largest order (the message says how many
        observations are needed); y refused as quorvex.fit refuses it; a
        grid on which no fit has a finite criterion (every fit failed, as
        with a robust method on a series that is constant but for a few
        values).
    KeyboardInterrupt
        Ctrl-C: the fits still running stop, then the call raises.

    Examples
    --------
    >>> import quorvex as qv
    >>> y = qv.simulate(400, phi=[0.5], theta=[0.4], seed=2)
    >>> sel = qv.select_order(y, max_ar=2, max_ma=2)
    >>> sel.order
    (1, 1)
    >>> sel.table.round(1)  # doctest: +NORMALIZE_WHITESPACE
    q       0       1       2
    p
    0  1429.1  1228.3  1195.3
    1  1205.6  1188.3  1194.2
    2  1189.3  1194.1  1199.3

    With a robust method, the criterion rests on the robust log-likelihood, so
    outliers do not drive the choice:

    >>> y[[40, 90, 200, 310]] += [6.0, -7.0, 6.0, -6.0]
    >>> qv.select_order(y, max_ar=2, max_ma=2, method="robust").order
    (1, 1)
    """
    from quorvex import _regression
    from quorvex._fit import fitting_options, held_values, missing_policy, user_regressors

    max_ar = integer(max_ar, "max_ar", 0, MAX_ORDER)
    max_ma = integer(max_ma, "max_ma", 0, MAX_ORDER)
    d = integer(d, "d", 0, MAX_DIFFERENCES)
    if criterion not in CRITERIA:
        raise ValueError(f"criterion must be one of {', '.join(CRITERIA)}; got {criterion!r}")
    exog = fit_options.pop("exog", None)
    options = fitting_options(method, fit_options, "select_order", time_trend=True)
    if "seasonal" in options:
        raise ValueError(
            "select_order searches the ARMA orders without a seasonal part; compare seasonal "
            "models by quorvex.fit(y, order, seasonal_order=...).bic"
        )
    trend = options.pop("trend")
    # The grid's corner is its costliest order: refused here, before any fit,
    # when it is past the method's limits.
    _core.check_order(method, max_ar, max_ma)
    policy = missing_policy(options.pop("missing"), method, d)
    options["skip_missing"] = policy == "skip"
    values = as_series(y, missing=policy).values
    # Stuck runs as quorvex.fit takes them, so every order is judged on the
    # series that fit would fit (no seasonal part here: every method takes
    # the gaps).
    from quorvex._stuck import gapped, stuck_table, warn_stuck

    stuck = stuck_table(values, pd.RangeIndex(values.size))
    if options.pop("stuck_runs") == "gap" and stuck is not None:
        values = gapped(values, stuck)
        options["skip_missing"] = True
        warn_stuck(stuck, "select_order", None, see="quorvex.fit(y).stuck_runs")
    else:
        warn_stuck(stuck, "select_order", "stuck_runs='keep'", see="quorvex.fit(y).stuck_runs")
    # Regressors and a time trend: every order is the regression with its
    # ARMA errors, on the same design, as quorvex.fit builds it.
    user, names = user_regressors(y, exog, policy, values.size)
    _, time = _regression.trend_terms(trend, d)
    regression_names = ([_regression.TIME_TREND] if time else []) + names
    matrix = _regression.design(user, time, 1, values.size) if regression_names else None
    needed = 3 * max(max_ar, max_ma) + 2 + d
    if values.size < needed:
        differenced = f" with d = {d}" if d else ""
        raise ValueError(
            f"the series has {values.size} observations; orders up to "
            f"({max_ar}, {max_ma}){differenced} need at least {needed}"
        )

    orders = [(p, q) for p in range(max_ar + 1) for q in range(max_ma + 1)]
    expected = sum(_expected_seconds(method, values.size, p, q) for p, q in orders)
    if expected > LARGE_GRID_SECONDS:
        warnings.warn(
            f"select_order: the grid of {len(orders)} orders up to ({max_ar}, {max_ma}) on "
            f"{values.size:,} observations is expected to take roughly {expected:,.0f} s of "
            "processor time (the orders with both p and q large cost most); a smaller grid "
            "is much cheaper",
            UserWarning,
            stacklevel=2,
        )

    # The core releases the interpreter lock, so the fits run side by side,
    # one per core.
    # Only the main thread sees Ctrl-C: on it the event stops the fits still
    # running on the pool, which then raise in their threads, and the main
    # thread waits for them before it raises.
    cancel = threading.Event()

    def one(order: tuple[int, int]) -> tuple[float, bool]:
        p, q = order
        held = held_values(trend, None, (p, d, q), method, None, regression_names or None)
        if matrix is None:
            report = _core.fit(values, p, q, d=d, fixed=held, cancel=cancel, **options)
        else:
            report = _core.fit(values, p, q, d=d, fixed=held, cancel=cancel, exog=matrix,
                               **options)
        value: float = getattr(report, criterion)
        return value, report.converged

    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    pool = ThreadPoolExecutor(max_workers=max(1, min(len(orders), cores or 1)))
    try:
        outcomes = list(pool.map(one, orders))
    except BaseException:
        cancel.set()
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)

    table = np.full((max_ar + 1, max_ma + 1), np.nan)
    converged = np.zeros((max_ar + 1, max_ma + 1), dtype=bool)
    for (p, q), (value, ok) in zip(orders, outcomes, strict=True):
        converged[p, q] = ok
        if math.isfinite(value):
            table[p, q] = value
    if not np.isfinite(table).any():
        # Every fit failed: for a robust method, typically a series constant
        # but for a few values, whose robust scale is zero at every order.
        raise ValueError(
            f"no order of the grid has a finite {criterion} with method {method!r}: every fit "
            "failed (qv.fit(y, order, method).status says why for each order)"
        )
    best = np.unravel_index(np.nanargmin(table), table.shape)
    order = (int(best[0]), d, int(best[1])) if d else (int(best[0]), int(best[1]))
    shown = pd.DataFrame(
        table,
        index=pd.Index(range(max_ar + 1), name="p"),
        columns=pd.Index(range(max_ma + 1), name="q"),
    )
    return OrderSelection(shown, order, criterion, method, converged)
