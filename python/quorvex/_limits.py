"""The package's bounds on what a caller may ask for, checked before the core
is called so that every refusal is one line that names the argument."""

from __future__ import annotations

import math
import numbers
import operator
from typing import SupportsIndex

# The estimators accept AR and MA orders up to this (the core refuses larger
# ones; checking here also keeps huge integers from reaching the C++ int).
MAX_ORDER = 100
# Differences an ARIMA(p, d, q) takes: d = 0, 1 or 2.
MAX_DIFFERENCES = 2
# The solver's iteration count is a C++ int.
MAX_ITER = 2**31 - 1
# fit_many's n_jobs: far past the cores of any machine the batch runs on.
MAX_THREADS = 1024
# A forecast frame costs about 40 bytes a step; ten million steps (400 MB)
# is far past any horizon an ARMA forecast informs (it reaches the mean
# geometrically fast) and keeps a typo from exhausting the machine's memory.
MAX_FORECAST_STEPS = 10_000_000


def shown(value: object) -> str:
    """value's repr when it is short and on one line, else its type's name (a
    huge integer by its size: str() of one is slow, and refused past 4,300
    digits)."""
    if isinstance(value, numbers.Integral) and abs(int(value)) >= 10**30:
        return f"an integer of {int(value).bit_length()} bits"
    text = repr(value)
    return text if len(text) <= 40 and "\n" not in text else type(value).__name__


def integer(value: object, name: str, low: int, high: int) -> int:
    """value as an int in [low, high], or a one-line TypeError/ValueError."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, got a bool")
    try:
        if not isinstance(value, SupportsIndex):
            raise TypeError
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {shown(value)}") from None
    if not low <= number <= high:
        got = shown(number) if abs(number) >= 10**30 else f"{number:,}"
        raise ValueError(f"{name} must be between {low:,} and {high:,}, got {got}")
    return number


def positive_number(value: object, name: str) -> float:
    """value as a finite positive float, or a one-line TypeError/ValueError."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a positive number, got {shown(value)}")
    try:
        number = float(value)
    except OverflowError:  # an int or fraction beyond the float range
        number = math.inf
    if not (math.isfinite(number) and number > 0.0):
        raise ValueError(f"{name} must be a positive finite number, got {number!r}")
    return number
