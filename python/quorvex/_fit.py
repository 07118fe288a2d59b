"""quorvex.fit: one call from a series to a result object."""

from __future__ import annotations

import operator

from quorvex import _core
from quorvex._data import as_series
from quorvex._results import ARMAResult

METHODS = ("ols", "mle", "s", "mm", "ftau", "bip_mm", "robust")


def _order(order) -> tuple[int, int]:
    try:
        p, q = order
        return operator.index(p), operator.index(q)
    except (TypeError, ValueError):
        raise TypeError(f"order must be a pair of integers (p, q), got {order!r}") from None


def fit(
    y,
    order=(1, 0),
    method: str = "mle",
    *,
    start: str = "auto",
    tol: float = 1e-10,
    maxiter: int = 1000,
    enforce_stationarity: bool = True,
    enforce_invertibility: bool = True,
) -> ARMAResult:
    """Fit an ARMA(p, q) model to the series y.

    Parameters
    ----------
    y : array-like or pandas.Series
        The series, real numbers without NaN; a Series keeps its index on
        every series of the result.
    order : (int, int)
        The AR and MA orders (p, q).
    method : str
        "ols", "mle", "s", "mm", "ftau", "bip_mm" or "robust".
    start : str
        "auto" (robust starting values for the robust methods,
        Hannan-Rissanen for the classical ones), "hannan_rissanen" or
        "robust".
    tol, maxiter : float, int
        The solve stops when an iteration changes the criterion by less than
        tol relative to its size, or after maxiter iterations.
    enforce_stationarity, enforce_invertibility : bool
        Keep the estimates in the stationary and invertible region.

    Returns
    -------
    ARMAResult
    """
    p, q = _order(order)
    if method not in METHODS:
        raise ValueError(f"method must be one of {', '.join(METHODS)}; got {method!r}")
    values, index = as_series(y)
    report = _core.fit(
        values,
        p,
        q,
        method=method,
        start=start,
        tol=float(tol),
        maxiter=operator.index(maxiter),
        enforce_stationarity=bool(enforce_stationarity),
        enforce_invertibility=bool(enforce_invertibility),
    )
    return ARMAResult(report, values, index)
