"""Conversion of a caller's series into what the numerical core takes: a
contiguous float64 vector, the pandas index to put back on every series the
result returns, and the series' name."""

from __future__ import annotations

import datetime as dt
import decimal
import numbers
import warnings
from collections.abc import Iterator, Mapping
from collections.abc import Set as AbstractSet
from dataclasses import dataclass

import numpy as np
import pandas as pd
from pandas.api.types import infer_dtype

from quorvex._limits import shown

MISSING_POLICIES = ("raise", "trim", "skip")


@dataclass(frozen=True)
class Series:
    values: np.ndarray  # 1-D float64, finite
    index: pd.Index  # the caller's index, or a RangeIndex for an array input
    name: str | None  # the caller's Series name


def _first_positions(mask: np.ndarray, limit: int = 5) -> str:
    where = np.flatnonzero(mask)
    shown = ", ".join(str(i) for i in where[:limit])
    more = f" and {len(where) - limit} more" if len(where) > limit else ""
    return shown + more


def _as_float_array(y: object, name: str) -> np.ndarray:
    """The values of y as a float64 array (masked and missing entries as NaN),
    or a one-line TypeError/ValueError for anything that is not a 1-D sequence
    of real numbers. Every value is screened, however long the series."""
    if isinstance(y, pd.DataFrame):
        if y.shape[1] != 1:
            raise ValueError(
                f"{name} must be 1-D, got a DataFrame with {y.shape[1]} columns; select one"
            )
        y = y.iloc[:, 0]
    if y is None or isinstance(y, (str, bytes, numbers.Number)):
        raise TypeError(f"{name} must be a 1-D array-like of real numbers, got {type(y).__name__}")
    if isinstance(y, (Mapping, AbstractSet)):
        raise TypeError(f"{name} must be a 1-D array-like of real numbers, got {type(y).__name__}")
    if isinstance(y, Iterator):
        # An iterator is read once and may never end: the caller makes it a
        # sequence, knowing its length.
        raise TypeError(
            f"{name} is an iterator ({type(y).__name__}); pass a list or an array, e.g. "
            f"list({name})"
        )
    if isinstance(y, pd.Series):
        numeric = y.dtype.kind not in "OUScbmM"
        y = y.to_numpy(dtype=float, na_value=np.nan) if numeric else y.to_numpy()
    if isinstance(y, np.ma.MaskedArray):
        if y.dtype.kind not in "iuf":
            raise TypeError(f"{name} must hold real numbers, got a masked array of {y.dtype}")
        return np.ma.filled(y.astype(np.float64), np.nan)
    try:
        array = np.asarray(y)
    except ValueError:  # ragged nesting
        raise ValueError(f"{name} must be 1-D; got a ragged nested sequence") from None
    if array.ndim == 0 and not isinstance(y, np.ndarray):
        # Not a sequence at all: NumPy wrapped the object itself.
        raise TypeError(f"{name} must be a 1-D array-like of real numbers, got {type(y).__name__}")
    kind = array.dtype.kind
    if kind in "US":
        raise TypeError(f"{name} must hold real numbers, not strings; convert them first")
    if kind == "c":
        raise TypeError(f"{name} is complex; an ARMA series must be real")
    if kind == "b":
        raise TypeError(f"{name} holds booleans; an ARMA series must hold real numbers")
    if kind in "mM":
        raise TypeError(f"{name} holds dates or durations, not real numbers")
    if kind == "O":
        _screen_objects(array.ravel(), name)
    if array.ndim != 1:
        if array.ndim == 2 and 1 in array.shape and array.size > 1:
            raise ValueError(
                f"{name} must be 1-D, got an array of shape {array.shape}; use .ravel() if it "
                "is one series"
            )
        raise ValueError(f"{name} must be 1-D, got an array of shape {array.shape}")
    if kind == "O":
        return _objects_as_floats(array, name)
    if kind not in "iuf":
        try:
            array = array.astype(np.float64)
        except (TypeError, ValueError):
            raise TypeError(
                f"{name} must hold real numbers, got values of type {array.dtype}"
            ) from None
    return np.asarray(array, dtype=np.float64)


# What pandas' type inference (one pass in compiled code over every value,
# missing ones skipped) calls an object array that holds real numbers only.
_REAL_INFERENCES = frozenset({"floating", "integer", "mixed-integer-float", "decimal", "empty"})

# The refusals of _screen_objects, by the code _value_kind gives a value.
_FINE, _STRING, _BOOLEAN, _COMPLEX, _DATE, _OTHER = range(6)
_DATE_TYPES = (np.datetime64, np.timedelta64, dt.date, dt.time, dt.timedelta, pd.Period)


def _value_kind(value: object) -> int:
    if isinstance(value, (str, bytes)):
        return _STRING
    if isinstance(value, (bool, np.bool_)):
        return _BOOLEAN
    if isinstance(value, _DATE_TYPES) or value is pd.NaT:
        return _DATE
    if value is None or value is pd.NA or isinstance(value, (numbers.Real, decimal.Decimal)):
        return _FINE
    if isinstance(value, numbers.Complex):
        return _COMPLEX
    return _OTHER


def _screen_objects(values: np.ndarray, name: str) -> None:
    """A one-line TypeError naming the first value of an object array that is
    not a real number (None and pandas' NA count as missing values), or
    nothing. Every value is looked at: a string or a date far into the series
    is found as surely as one at its start."""
    if infer_dtype(values, skipna=True) in _REAL_INFERENCES:
        return
    # Something else is among the values: classify each (in compiled code,
    # one call a value) to name the first one out of place.
    kinds = np.asarray(np.frompyfunc(_value_kind, 1, 1)(values)).astype(np.int8)
    position = int(np.flatnonzero(kinds)[0])
    value, kind = values[position], kinds[position]
    where = f"at position {position}"
    if kind == _STRING:
        raise TypeError(
            f"{name} must hold real numbers, not strings ({shown(value)} {where}); convert them "
            "first"
        )
    if kind == _BOOLEAN:
        raise TypeError(f"{name} holds booleans ({where}); an ARMA series must hold real numbers")
    if kind == _COMPLEX:
        raise TypeError(f"{name} is complex ({where}); an ARMA series must be real")
    if kind == _DATE:
        raise TypeError(f"{name} holds dates or durations, not real numbers ({where})")
    raise TypeError(f"{name} must hold real numbers, got a {type(value).__name__} {where}")


def _objects_as_floats(array: np.ndarray, name: str) -> np.ndarray:
    """A screened 1-D object array as float64, its missing values as NaN."""
    missing = pd.isna(array)
    out = np.full(array.size, np.nan)
    present = ~missing
    try:
        out[present] = array[present].astype(np.float64)
    except OverflowError:
        # An integer beyond the float range (about 1.8e308).
        large = np.asarray(np.frompyfunc(_beyond_float, 1, 1)(array)).astype(bool)
        position = int(np.flatnonzero(large)[0]) if large.any() else 0
        raise ValueError(
            f"{name} holds a number beyond the float range (at position {position}); rescale "
            "the series"
        ) from None
    return out


def _beyond_float(value: object) -> bool:
    if not isinstance(value, (numbers.Real, decimal.Decimal)):
        return False
    try:
        float(value)
    except OverflowError:
        return True
    return False


def as_series(y: object, name: str = "y", missing: str = "raise") -> Series:
    """Checks and converts a caller's series.

    missing="raise" (the default): any NaN, infinite or masked value raises
    ValueError naming the first positions. missing="trim": missing values at the
    start and the end are dropped (with their index labels), and only missing
    values inside the series raise, since the ARMA recursions need equally
    spaced, complete observations. missing="skip": trimmed the same way, and
    the NaN inside kept for a filter that skips them (infinite values still
    raise)."""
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
    if bad.any() and missing in ("trim", "skip"):
        good = np.flatnonzero(~bad)
        if good.size == 0:
            raise ValueError(f"{name} has no finite value")
        keep = slice(good[0], good[-1] + 1)
        values, index, bad = values[keep], index[keep], bad[keep]
        if missing == "skip":
            bad = np.isinf(values)
    if bad.any():
        where = "inside the series " if missing != "raise" else ""
        raise ValueError(
            f"{name} has {int(bad.sum())} NaN, infinite or masked values {where}(at positions "
            f"{_first_positions(bad)}); drop or fill them first"
        )
    return Series(np.ascontiguousarray(values), index, None if label is None else str(label))


def irregular_dates(index: pd.Index) -> str | None:
    """A one-line description of where a DatetimeIndex stops following a
    frequency, or None for any other index and for dates with a frequency.
    The frequency is that of its first or its last three dates; the first
    date of that frequency missing from the index is named."""
    if not isinstance(index, pd.DatetimeIndex) or len(index) < 3:
        return None
    if index.freq is not None or infer_frequency(index).freq is not None:
        return None
    advice = (
        "the model treats the observations as equally spaced: reindex to the frequency with "
        "NaN at the gaps (which missing='skip' skips) to keep the time between them"
    )
    for ends in (index[:3], index[-3:]):
        freq = infer_frequency(ends).freq
        if freq is None or not index.is_monotonic_increasing:
            continue
        expected = pd.date_range(index[0], index[-1], freq=freq, tz=index.tz)
        if len(expected) <= len(index):
            continue
        shared = min(len(expected), len(index))
        where = np.flatnonzero(expected[:shared] != index[:shared])
        first = expected[int(where[0])] if where.size else expected[shared]
        return (
            f"the dates have gaps: {first} is missing from dates that otherwise follow the "
            f"frequency {freq.freqstr}; {advice}"
        )
    return f"the dates follow no frequency (from {index[0]} to {index[-1]}); {advice}"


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
    """The labels of the `steps` periods after `index`; they never equal a
    label of `index`.

    An index that runs forward evenly is continued: a strictly increasing
    DatetimeIndex or PeriodIndex with a frequency (set, or inferable from the
    dates) in that frequency, a strictly increasing, evenly spaced integer
    index (a RangeIndex among them) with its step. Any other index gets the
    positions n, n + 1, ... when none of them is a label of it; otherwise the
    horizons "+1", "+2", ... as strings, with a warning. A continuation that
    would pass the end of the index's type (int64, uint64, the dates pandas
    represents) falls back in the same way, with a warning."""
    n = len(index)
    labels, trouble = _continuation(index, steps)
    if labels is not None:
        return labels
    positions = pd.RangeIndex(n, n + steps)
    if not positions.isin(index).any():
        if trouble:
            warnings.warn(
                f"{trouble}; the forecasts are labelled by the positions {n}, {n + 1}, ...",
                UserWarning,
                stacklevel=3,
            )
        return positions
    horizons = _horizon_labels(index, steps)
    why = trouble or "the index of y does not run forward evenly"
    warnings.warn(
        f"{why} and the positions {n}, {n + 1}, ... are labels of it; the forecasts are "
        f"labelled by their horizons {horizons[0]!r}, {horizons[min(1, steps - 1)]!r}, ...",
        UserWarning,
        stacklevel=3,
    )
    return horizons


def _continuation(index: pd.Index, steps: int) -> tuple[pd.Index | None, str | None]:
    """(the labels that continue `index`, None), or (None, why not) where the
    reason deserves a warning (the continuation passes the end of the index's
    type), or (None, None) for an index that does not run forward evenly."""
    n = len(index)
    if n == 0 or isinstance(index, pd.MultiIndex) or index.hasnans:
        return None, None
    if not (index.is_unique and index.is_monotonic_increasing):
        return None, None
    past_end = f"the index of y cannot be continued past the end of its type ({index.dtype})"
    if isinstance(index, pd.PeriodIndex):
        step, freq = _even_step(index.asi8), index.freq
        if step is None or freq is None:
            return None, None
        try:
            ordinals = int(index.asi8[-1]) + step * np.arange(1, steps + 1, dtype=np.int64)
            return pd.PeriodIndex.from_ordinals(ordinals, freq=freq), None
        except (OverflowError, ValueError):
            return None, past_end
    if isinstance(index, pd.DatetimeIndex):
        freq = index.freq
        if freq is None and n >= 3:
            freq = infer_frequency(index).freq
        if freq is None and n >= 3:
            # Dates with gaps (quorvex.fit has warned): the spacing of the last
            # dates, when they follow a frequency.
            freq = infer_frequency(index[-3:]).freq
        if freq is None:
            return None, None
        try:
            return pd.date_range(index[-1], periods=steps + 1, freq=freq, tz=index.tz)[1:], None
        except (OverflowError, ValueError):  # OutOfBoundsDatetime is a ValueError
            return None, past_end
    if index.dtype.kind not in "iu":
        return None, None
    values = np.asarray(index.to_numpy())
    if values.dtype.kind not in "iu":
        return None, None
    step = _even_step(values)
    if step is None:
        return None, None
    last = int(values[-1])
    # In Python integers, which do not wrap: the last label must fit the type.
    if last + step * steps > int(np.iinfo(values.dtype).max):
        return None, past_end
    if isinstance(index, pd.RangeIndex):
        return pd.RangeIndex(last + step, last + step * (steps + 1), step), None
    ahead = values[-1] + np.arange(1, steps + 1, dtype=values.dtype) * values.dtype.type(step)
    return pd.Index(ahead, dtype=index.dtype), None


def _even_step(values: np.ndarray) -> int | None:
    """The common positive spacing of strictly increasing numbers (1 for a
    single one), or None where the spacing varies."""
    if values.size < 2:
        return 1
    spacing = np.diff(values)
    if not (spacing == spacing[0]).all():
        return None
    return int(spacing[0])


def _horizon_labels(index: pd.Index, steps: int) -> pd.Index:
    """"+1", "+2", ... (with more plus signs in front where the index holds
    one of them: the labels must not collide with it)."""
    sign = "+"
    while True:
        labels = pd.Index([f"{sign}{h}" for h in range(1, steps + 1)], dtype=object)
        if not labels.isin(index).any():
            return labels
        sign += "+"
