"""Conversion of a caller's series into what the numerical core takes: a
contiguous float64 vector, the pandas index to put back on every series the
result returns, and the series' name."""

from __future__ import annotations

import numbers
from typing import NamedTuple

import numpy as np
import pandas as pd

MISSING_POLICIES = ("raise", "trim")


class Series(NamedTuple):
    values: np.ndarray  # 1-D float64, finite
    index: pd.Index  # the caller's index, or a RangeIndex for an array input
    name: str | None  # the caller's Series name


def _first_positions(mask: np.ndarray, limit: int = 5) -> str:
    where = np.flatnonzero(mask)
    shown = ", ".join(str(i) for i in where[:limit])
    more = f" and {len(where) - limit} more" if len(where) > limit else ""
    return shown + more


def _as_float_array(y, name: str) -> np.ndarray:
    """The values of y as a float64 array (masked entries as NaN), or a
    one-line TypeError/ValueError for anything that is not a 1-D sequence of
    real numbers."""
    if isinstance(y, pd.DataFrame):
        if y.shape[1] != 1:
            raise ValueError(
                f"{name} must be 1-D, got a DataFrame with {y.shape[1]} columns; select one"
            )
        y = y.iloc[:, 0]
    if y is None or isinstance(y, (str, bytes, numbers.Number)):
        raise TypeError(f"{name} must be a 1-D array-like of real numbers, got {type(y).__name__}")
    if isinstance(y, (dict, set)):
        raise TypeError(f"{name} must be a 1-D array-like of real numbers, got {type(y).__name__}")
    if isinstance(y, pd.Series):
        numeric = y.dtype.kind not in "OUScbmM"
        y = y.to_numpy(dtype=float, na_value=np.nan) if numeric else y.to_numpy()
    if isinstance(y, np.ma.MaskedArray):
        if y.dtype.kind not in "biuf":
            raise TypeError(f"{name} must hold real numbers, got a masked array of {y.dtype}")
        return np.ma.filled(y.astype(np.float64), np.nan)
    try:
        array = np.asarray(y)
    except ValueError:  # ragged nesting
        raise ValueError(f"{name} must be 1-D; got a ragged nested sequence") from None
    kind = array.dtype.kind
    if kind in "US" or (
        kind == "O" and any(isinstance(v, (str, bytes)) for v in array.ravel()[:1000])
    ):
        raise TypeError(f"{name} must hold real numbers, not strings; convert them first")
    if kind == "c" or (kind == "O" and any(isinstance(v, complex) for v in array.ravel()[:1000])):
        raise TypeError(f"{name} is complex; an ARMA series must be real")
    if kind == "b":
        raise TypeError(f"{name} holds booleans; an ARMA series must hold real numbers")
    if kind in "mM":
        raise TypeError(f"{name} holds dates or durations, not real numbers")
    if array.ndim != 1:
        if array.ndim == 2 and 1 in array.shape and array.size > 1:
            raise ValueError(
                f"{name} must be 1-D, got an array of shape {array.shape}; use .ravel() if it "
                "is one series"
            )
        raise ValueError(f"{name} must be 1-D, got an array of shape {array.shape}")
    if kind not in "iuf":
        try:
            array = array.astype(np.float64)
        except (TypeError, ValueError):
            raise TypeError(
                f"{name} must hold real numbers, got values of type {array.dtype}"
            ) from None
    return np.asarray(array, dtype=np.float64)


def as_series(y, name: str = "y", missing: str = "raise") -> Series:
    """Checks and converts a caller's series.

    missing="raise" (the default): any NaN, infinite or masked value raises
    ValueError naming the first positions. missing="trim": missing values at the
    start and the end are dropped (with their index labels), and only missing
    values inside the series raise, since the ARMA recursions need equally
    spaced, complete observations."""
    if missing not in MISSING_POLICIES:
        raise ValueError(f"missing must be one of {', '.join(MISSING_POLICIES)}; got {missing!r}")
    index = y.index if isinstance(y, (pd.Series, pd.DataFrame)) else None
    label = y.name if isinstance(y, pd.Series) else None
    if isinstance(y, pd.DataFrame) and y.shape[1] == 1:
        label = y.columns[0]
    values = _as_float_array(y, name)
    if values.size == 0:
        raise ValueError(f"{name} is empty")
    if index is None:
        index = pd.RangeIndex(values.size)
    bad = ~np.isfinite(values)
    if bad.any() and missing == "trim":
        good = np.flatnonzero(~bad)
        if good.size == 0:
            raise ValueError(f"{name} has no finite value")
        keep = slice(good[0], good[-1] + 1)
        values, index, bad = values[keep], index[keep], bad[keep]
    if bad.any():
        where = "inside the series " if missing == "trim" else ""
        raise ValueError(
            f"{name} has {int(bad.sum())} NaN, infinite or masked values {where}(at positions "
            f"{_first_positions(bad)}); drop or fill them first"
        )
    return Series(np.ascontiguousarray(values), index, None if label is None else str(label))


def infer_frequency(index: pd.DatetimeIndex) -> pd.DatetimeIndex:
    """The index with the frequency its dates follow, where they follow one
    (three dates at least); otherwise the index as it is."""
    if index.freq is not None or len(index) < 3:
        return index
    try:
        return pd.DatetimeIndex(index, freq="infer")
    except (TypeError, ValueError):
        return index


def forecast_index(index: pd.Index, steps: int) -> pd.Index:
    """The labels of the `steps` periods after `index`: a DatetimeIndex or
    PeriodIndex with a frequency (given or inferable) continues in that
    frequency, an evenly spaced integer index continues with its step; any
    other index continues with the positions n, n + 1, ..."""
    n = len(index)
    if isinstance(index, pd.PeriodIndex):
        return pd.period_range(index[-1] + 1, periods=steps, freq=index.freq)
    if isinstance(index, pd.DatetimeIndex):
        freq = index.freq
        if freq is None and n >= 3:
            freq = infer_frequency(index).freq
        if freq is not None:
            return pd.date_range(index[-1], periods=steps + 1, freq=freq, tz=index.tz)[1:]
    if isinstance(index, pd.RangeIndex):
        return pd.RangeIndex(index.stop, index.stop + steps * index.step, index.step)
    if index.dtype.kind in "iu" and n >= 1:
        steps_seen = np.diff(index.to_numpy())
        step = int(steps_seen[0]) if n >= 2 and (steps_seen == steps_seen[0]).all() else 1
        if step != 0:
            return pd.Index(index[-1] + step * np.arange(1, steps + 1), dtype=index.dtype)
    return pd.RangeIndex(n, n + steps)
