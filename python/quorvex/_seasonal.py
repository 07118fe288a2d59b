"""The seasonal orders of a seasonal ARIMA(p, d, q)(P, D, Q)_s request: checked,
with the period s read off the series' dates when it is not given, and the
names of the seasonal parameters."""

from __future__ import annotations

import operator
from collections.abc import Iterable, Mapping
from collections.abc import Set as AbstractSet

import pandas as pd

from quorvex import _methods
from quorvex._limits import MAX_DIFFERENCES, shown

# The period of one season by the frequency of the dates: a week of days, a
# day of hours, a year of weeks, months or quarters.
SEASONAL_PERIODS: tuple[tuple[type, int, str], ...] = (
    (pd.offsets.Hour, 24, "hourly"),
    (pd.offsets.Day, 7, "daily"),
    (pd.offsets.Week, 52, "weekly"),
    (pd.offsets.MonthBegin, 12, "monthly"),
    (pd.offsets.MonthEnd, 12, "monthly"),
    (pd.offsets.QuarterBegin, 4, "quarterly"),
    (pd.offsets.QuarterEnd, 4, "quarterly"),
)


def _frequency(index: pd.Index | None) -> pd.offsets.BaseOffset | None:
    if isinstance(index, pd.PeriodIndex):
        return index.freq
    if isinstance(index, pd.DatetimeIndex):
        if index.freq is not None:
            return index.freq
        if len(index) >= 3:
            rule = pd.infer_freq(index)
            return None if rule is None else pd.tseries.frequencies.to_offset(rule)
    return None


def inferred_period(index: pd.Index | None) -> int:
    """The period s of the frequency of a DatetimeIndex or PeriodIndex (24
    hourly, 7 daily, 52 weekly, 12 monthly, 4 quarterly), or a one-line
    ValueError."""
    freq = _frequency(index)
    if freq is not None and freq.n == 1:
        for kind, period, _ in SEASONAL_PERIODS:
            if isinstance(freq, kind):
                return period
    what = (
        "the series has no DatetimeIndex or PeriodIndex with a frequency"
        if freq is None
        else f"its frequency {freq.freqstr!r} has no season quorvex knows"
    )
    raise ValueError(
        f"seasonal_order=(P, D, Q) needs the period s, and {what} (s is read off hourly, "
        "daily, weekly, monthly and quarterly dates): give seasonal_order=(P, D, Q, s)"
    )


def check_seasonal_terms(seasonal: tuple[int, int, int, int] | None, method: object) -> None:
    """A one-line ValueError when the seasonal part has AR or MA factors and
    the method takes none (its row of the method registry); seasonal
    differences every method takes."""
    row = _methods.row(method)
    if seasonal is None or row is None or row.seasonal_arma or not (seasonal[0] or seasonal[2]):
        return
    raise ValueError(
        f"seasonal AR and MA terms are not available for method {method!r} yet; "
        f"{_methods.names_where('seasonal_arma')} take them"
    )


def check_seasonal_order(
    seasonal_order: object, index: pd.Index | None = None
) -> tuple[int, int, int, int] | None:
    """(P, D, Q, s) from (P, D, Q, s) or (P, D, Q) with s read off the index's
    frequency; None for None or a model without a seasonal part ((0, 0, 0,
    s)); or a one-line TypeError/ValueError."""
    if seasonal_order is None:
        return None
    text = "seasonal_order must be (P, D, Q) or (P, D, Q, s) integers"
    if isinstance(seasonal_order, (Mapping, AbstractSet, str)):
        raise TypeError(f"{text}, got a {type(seasonal_order).__name__}")
    try:
        if not isinstance(seasonal_order, Iterable):
            raise TypeError
        values = tuple(seasonal_order)
        if len(values) not in (3, 4) or any(isinstance(v, bool) for v in values):
            raise TypeError
        orders = [operator.index(v) for v in values]
    except (TypeError, ValueError):
        raise TypeError(f"{text}, got {shown(seasonal_order)}") from None
    P, D, Q = orders[:3]
    if min(P, D, Q) < 0:
        raise ValueError(f"seasonal_order (P, D, Q) = ({P}, {D}, {Q}) must not be negative")
    if D > MAX_DIFFERENCES:
        raise ValueError(f"the seasonal differences D = {D} must be 0, 1 or 2")
    if P == D == Q == 0:
        return None
    s = orders[3] if len(orders) == 4 else inferred_period(index)
    if s < 2:
        raise ValueError(f"the seasonal period s = {s} must be at least 2")
    return P, D, Q, s


def seasonal_param_names(p: int, q: int, seasonal: tuple[int, int, int, int], d: int) -> list[str]:
    """ar.L1 .. ar.Lp, ma.L1 .. ma.Lq, ar.S.L{s} .. ar.S.L{P s}, ma.S.L{s} ..
    ma.S.L{Q s} (statsmodels' names and order), then mean or drift."""
    P, D, Q, s = seasonal
    return (
        [f"ar.L{i}" for i in range(1, p + 1)]
        + [f"ma.L{j}" for j in range(1, q + 1)]
        + [f"ar.S.L{s * k}" for k in range(1, P + 1)]
        + [f"ma.S.L{s * k}" for k in range(1, Q + 1)]
        + ["drift" if d or D else "mean"]
    )


def seasonal_name(seasonal: tuple[int, int, int, int]) -> str:
    """(P, D, Q)[s], as the model's name shows it."""
    P, D, Q, s = seasonal
    return f"({P}, {D}, {Q})[{s}]"
