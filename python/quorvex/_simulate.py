"""quorvex.simulate: ARMA series from the engine of _quorvex.simulate, with
keyword arguments, a NumPy seed and an optional pandas index."""

from __future__ import annotations

import math
import numbers
import operator
from collections.abc import Sequence
from typing import Any, overload

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

import _quorvex
from quorvex._limits import shown

# The engine takes a 32-bit signed seed; 0 asks it for a fresh one.
_SEED_BOUND = 2**31


def engine_seed(seed: int | np.integer | np.random.Generator | None) -> int:
    """The engine's seed for `seed`: None gives 0 (a fresh seed on every call);
    an int or a numpy.random.Generator seeds the engine with one draw of a
    Generator in 1 .. 2^31 - 1 (the int through numpy.random.default_rng)."""
    if seed is None:
        return 0
    if isinstance(seed, np.random.Generator):
        rng = seed
    elif isinstance(seed, (int, np.integer)) and not isinstance(seed, bool):
        if seed < 0:
            raise ValueError(f"seed must not be negative, got {seed}")
        rng = np.random.default_rng(int(seed))
    else:
        raise TypeError(
            f"seed must be None, a non-negative int or a numpy.random.Generator, "
            f"got {type(seed).__name__}"
        )
    return int(rng.integers(1, _SEED_BOUND))


def _finite_number(value: object, name: str) -> float:
    """value as a finite float, or a one-line TypeError/ValueError."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, got {shown(value)}")
    try:
        number = float(value)
    except OverflowError:
        number = math.inf
    if not math.isfinite(number):
        raise ValueError(f"{name} must be finite, got {shown(value)}")
    return number


def _coefficients(values: ArrayLike, name: str) -> np.ndarray:
    """A 1-D float64 array of finite coefficients, or a one-line ValueError."""
    array = np.atleast_1d(np.asarray(values, dtype=np.float64))
    if array.ndim != 1:
        raise ValueError("phi and theta must be 1-D sequences of coefficients")
    bad = ~np.isfinite(array)
    if bad.any():
        j = int(np.flatnonzero(bad)[0])
        raise ValueError(f"{name} must be finite; {name}[{j}] is {array[j]}")
    return array


Seed = int | np.integer | np.random.Generator | None


@overload
def simulate(
    n: int = ...,
    *,
    phi: ArrayLike = ...,
    theta: ArrayLike = ...,
    mu: float = ...,
    sigma: float = ...,
    burn_in: int = ...,
    seed: Seed = ...,
    index: None = ...,
    name: str | None = ...,
) -> np.ndarray: ...


@overload
def simulate(
    n: int = ...,
    *,
    phi: ArrayLike = ...,
    theta: ArrayLike = ...,
    mu: float = ...,
    sigma: float = ...,
    burn_in: int = ...,
    seed: Seed = ...,
    index: pd.Index | Sequence[Any],
    name: str | None = ...,
) -> pd.Series: ...


def simulate(
    n: int = 100,
    *,
    phi: ArrayLike = (),
    theta: ArrayLike = (),
    mu: float = 0.0,
    sigma: float = 1.0,
    burn_in: int = 100,
    seed: Seed = None,
    index: pd.Index | Sequence[Any] | None = None,
    name: str | None = "y",
) -> np.ndarray | pd.Series:
    """Draw an ARMA series with Gaussian innovations.

    The series follows y_t - mu = sum_j phi_j (y_{t-j} - mu) + e_t
    + sum_j theta_j e_{t-j} with innovations e_t of standard deviation sigma,
    drawn by the engine of _quorvex.simulate after burn_in discarded values.

    Parameters
    ----------
    n : int
        Length of the series.
    phi, theta : sequence of float
        AR and MA coefficients (the MA terms enter with a plus sign).
    mu : float
        Mean of the series.
    sigma : float
        Standard deviation of the innovations, non-negative.
    burn_in : int
        Values drawn and discarded before the series starts, so that it
        starts from the stationary distribution (approximately).
    seed : None, int or numpy.random.Generator
        None gives a fresh series on every call; a non-negative int a
        reproducible one; a Generator seeds the engine with one draw from it,
        so it gives a new series on every call and a reproducible sequence of
        them.
    index : pandas.Index or sequence, optional
        Labels of the n values (for example
        ``pd.date_range("2024-01-01", periods=n, freq="D")``): the series is
        returned as a pandas Series on them.
    name : str or None
        Name of the returned Series.

    Returns
    -------
    numpy.ndarray or pandas.Series
        The n values: an array, or a Series when an index is given.

    Raises
    ------
    TypeError
        n or burn_in is not an integer; seed is not None, an int or a
        Generator; mu or sigma is not a real number (a string is refused,
        not parsed).
    ValueError
        A non-stationary AR part, a non-invertible MA part, negative n,
        burn_in or seed, sigma negative, mu, sigma or a coefficient that is
        not finite (NaN or infinite), phi or theta not 1-D, an index whose
        length is not n.

    Examples
    --------
    >>> import pandas as pd
    >>> import quorvex as qv
    >>> y = qv.simulate(500, phi=[0.6], theta=[0.3], mu=2.0, seed=1)
    >>> y.shape
    (500,)
    >>> bool((y == qv.simulate(500, phi=[0.6], theta=[0.3], mu=2.0, seed=1)).all())
    True

    With dates, a Series:

    >>> dates = pd.date_range("2024-01-01", periods=365, freq="D")
    >>> s = qv.simulate(365, phi=[0.7], mu=20.0, sigma=0.5, seed=7, index=dates, name="level")
    >>> s.index[[0, -1]].strftime("%Y-%m-%d").tolist()
    ['2024-01-01', '2024-12-30']
    >>> s.name
    'level'
    """
    n = operator.index(n)
    burn_in = operator.index(burn_in)
    mu = _finite_number(mu, "mu")
    sigma = _finite_number(sigma, "sigma")
    if sigma < 0:
        raise ValueError(f"sigma must be a non-negative number, got {sigma}")
    phi = _coefficients(phi, "phi")
    theta = _coefficients(theta, "theta")
    if index is not None and len(index) != n:
        raise ValueError(f"index has {len(index)} labels for n = {n} values")
    # The model is linear in the innovations: unit innovations around mean 0,
    # scaled by sigma and shifted by mu, are the series with innovations of
    # standard deviation sigma around mu.
    unit = _quorvex.simulate(phi=phi, theta=theta, mu=0.0, n=n, burn_in=burn_in,
                             seed=engine_seed(seed))
    values = mu + sigma * np.asarray(unit)
    if index is None:
        return values
    return pd.Series(values, index=pd.Index(index) if not isinstance(index, pd.Index) else index,
                     name=name)
