"""Conversion of a caller's series into what the numerical core takes: a
contiguous float64 vector, and the pandas index to put back on every series
the result returns."""

from __future__ import annotations

import numbers

import numpy as np


def _first_positions(mask: np.ndarray, limit: int = 5) -> str:
    where = np.flatnonzero(mask)
    shown = ", ".join(str(i) for i in where[:limit])
    more = f" and {len(where) - limit} more" if len(where) > limit else ""
    return shown + more


def as_series(y, name: str = "y"):
    """Returns (values, index): values a 1-D float64 array with no NaN or
    infinite value, index the pandas index of a Series input (None otherwise).
    Raises TypeError or ValueError with a one-line message for anything that is
    not a 1-D series of real numbers."""
    index = None
    try:
        import pandas as pd
    except ImportError:  # pandas is optional
        pd = None
    if pd is not None and isinstance(y, pd.DataFrame):
        raise TypeError(f"{name} must be a 1-D series, not a DataFrame; select one column")
    if pd is not None and isinstance(y, pd.Series):
        index = y.index
        y = y.to_numpy()
    if isinstance(y, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array; fill or drop the masked values first")
    if isinstance(y, (str, bytes)) or isinstance(y, numbers.Number):
        raise TypeError(f"{name} must be a 1-D array-like of real numbers, got {type(y).__name__}")
    array = np.asarray(y)
    if array.dtype.kind in "US" or array.dtype == object and any(
        isinstance(v, (str, bytes)) for v in array.ravel()[:100]
    ):
        raise TypeError(f"{name} must hold real numbers, not strings")
    if array.dtype.kind == "c":
        raise TypeError(f"{name} is complex; an ARMA series must be real")
    if array.dtype.kind not in "biuf":
        try:
            array = array.astype(float)
        except (TypeError, ValueError):
            raise TypeError(
                f"{name} must hold real numbers, got values of type {array.dtype}"
            ) from None
    if array.ndim != 1:
        raise ValueError(f"{name} must be 1-D, got an array of shape {array.shape}")
    if array.size == 0:
        raise ValueError(f"{name} is empty")
    values = np.ascontiguousarray(array, dtype=np.float64)
    bad = ~np.isfinite(values)
    if bad.any():
        raise ValueError(
            f"{name} has {int(bad.sum())} NaN or infinite values (at positions "
            f"{_first_positions(bad)}); drop or fill them first"
        )
    return values, index
