"""Trends and exogenous regressors: the design of a regression with ARMA
errors, y_t = x_t' beta + u_t with u an ARIMA(p, d, q) process, as
statsmodels' ARIMA defines it.

The constant is the ARMA part's own mean mu (for d > 0 the mean of the
differences, a drift); every other term -- the time trend t = 1, 2, ... and
the caller's regressors -- is a column of the design, whose coefficients the
core estimates with the ARMA part (quorvex/regression_fitting.hpp)."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import pandas as pd

from quorvex._data import _as_float_array
from quorvex._limits import shown

TRENDS = ("n", "c", "t", "ct")
TIME_TREND = "trend"


def trend_terms(trend: object, d: int) -> tuple[bool, bool]:
    """(the mean or drift is estimated, the design has a time column) for a
    trend at d differences, or a one-line ValueError.

    d = 0: "n" none, "c" a mean, "t" a linear trend through the origin, "ct"
    both. d = 1: "c" and "t" are the same model, a drift (the linear trend of
    the levels is the mean of the differences); "ct" is refused, as
    statsmodels refuses it: the differences eliminate the constant. d = 2:
    "c" is the mean of the second differences (a quadratic trend); "t" and
    "ct" are refused for the same reason."""
    if trend not in TRENDS:
        raise ValueError(
            "trend must be 'n' (none), 'c' (a mean; a drift when d > 0), 't' (a linear time "
            f"trend) or 'ct' (both); got {trend!r}"
        )
    if d == 0:
        return trend in ("c", "ct"), trend in ("t", "ct")
    if trend == "ct" or (trend == "t" and d > 1):
        raise ValueError(
            f"trend={trend!r} with d = {d}: the differences eliminate trend terms of order below "
            f"d, so the model cannot hold them (trend 'c' is the mean of the differences)"
        )
    return trend != "n", False


def _column_names(exog: object, count: int) -> list[str]:
    if isinstance(exog, pd.DataFrame):
        return [str(c) for c in exog.columns]
    if isinstance(exog, pd.Series) and exog.name is not None:
        return [str(exog.name)]
    return [f"x{j}" for j in range(1, count + 1)]


def exog_matrix(exog: object, rows: int | None, what: str = "exog") -> tuple[np.ndarray, list[str]]:
    """The regressors as a float (rows, k) array and their names (a
    DataFrame's columns, a named Series' name, x1, x2, ... otherwise), or a
    one-line TypeError/ValueError: wrong shape, non-numeric, missing or
    infinite values, repeated names."""
    if isinstance(exog, pd.DataFrame):
        columns = [_as_float_array(exog.iloc[:, j], f"{what} column {exog.columns[j]!r}")
                   for j in range(exog.shape[1])]
        values = np.column_stack(columns) if columns else np.empty((len(exog), 0))
    else:
        try:
            array = np.asarray(exog)
        except (TypeError, ValueError):
            raise TypeError(f"{what} must be an array-like of numbers, got {shown(exog)}") from None
        if array.ndim == 1:
            values = _as_float_array(array, what)[:, None]
        elif array.ndim == 2:
            values = np.column_stack(
                [_as_float_array(array[:, j], f"{what} column {j}") for j in range(array.shape[1])]
            ) if array.shape[1] else np.empty((array.shape[0], 0))
        else:
            raise ValueError(f"{what} must be 1-D or 2-D, got {array.ndim} dimensions")
    if values.shape[1] == 0:
        raise ValueError(f"{what} has no columns")
    if rows is not None and values.shape[0] != rows:
        raise ValueError(f"{what} has {values.shape[0]} rows; {rows} are needed")
    bad = ~np.isfinite(values)
    if bad.any():
        t, j = np.argwhere(bad)[0]
        raise ValueError(
            f"{what} has {int(bad.sum())} missing or infinite values (first at row {t}, column "
            f"{j}); regressors must be complete"
        )
    names = _column_names(exog, values.shape[1])
    if len(set(names)) < len(names):
        raise ValueError(f"{what} has repeated column names: {names}")
    return np.ascontiguousarray(values, dtype=np.float64), names


def kept_span(y: object, policy: str) -> slice:
    """The positions of y a fit keeps under the missing policy: the span from
    the first to the last finite value for "trim" and "skip", all otherwise,
    so that the regressors' rows follow the series."""
    if policy == "raise":
        return slice(None)
    values = _as_float_array(y, "y")
    good = np.flatnonzero(np.isfinite(values))
    if good.size == 0:
        return slice(None)
    return slice(int(good[0]), int(good[-1]) + 1)


def design(
    exog: np.ndarray | None, time: bool, first_time: int, rows: int
) -> np.ndarray:
    """The design's columns: the time trend first_time, first_time + 1, ...
    (when the trend has one), then the regressors."""
    columns = []
    if time:
        columns.append(np.arange(first_time, first_time + rows, dtype=np.float64)[:, None])
    if exog is not None:
        columns.append(exog)
    return np.hstack(columns) if columns else np.empty((rows, 0))


@dataclass(frozen=True)
class RegressionTerms:
    """What a result reads of its regression: the names of the design's
    columns (the coefficients' names), whether the first is the time trend,
    how many are the caller's regressors, and the design over the series."""

    names: tuple[str, ...]
    time_trend: bool
    exog_columns: int
    design: np.ndarray


def future_design(
    terms: RegressionTerms | None, steps: int, exog: object, caller: str
) -> np.ndarray:
    """The design of the `steps` observations after the series: the time trend
    continued and the caller's future regressors, required when the fit had
    regressors and refused when it had none, in one line."""
    user = 0 if terms is None else terms.exog_columns
    if user == 0:
        if exog is not None:
            raise ValueError(f"{caller}: this fit has no regressors; do not pass exog")
        future = None
    else:
        if exog is None:
            raise ValueError(
                f"{caller}: the fit has {user} regressor(s); pass exog with their {steps} future "
                "row(s)"
            )
        future, _ = exog_matrix(exog, None, "exog")
        if future.shape != (steps, user):
            raise ValueError(
                f"{caller}: exog has shape {future.shape}; the fit's {user} regressor(s) over "
                f"{steps} step(s) need ({steps}, {user})"
            )
    if terms is None:
        return design(future, False, 1, steps)
    return design(future, terms.time_trend, terms.design.shape[0] + 1, steps)
