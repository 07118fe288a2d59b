"""quorvex.ndiffs: how many differences make a series stationary, by the KPSS
test (the rule of R's forecast::ndiffs), with a rank version that a few
outliers do not fool."""

from __future__ import annotations

import math

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

from quorvex import _core
from quorvex._data import MISSING_POLICIES, as_series
from quorvex._limits import integer, shown

# The KPSS test's critical values for level stationarity (Kwiatkowski et al.
# 1992, Table 1), by the test's level.
KPSS_CRITICAL = {0.01: 0.739, 0.025: 0.574, 0.05: 0.463, 0.10: 0.347}


def ndiffs(
    y: ArrayLike | pd.Series,
    *,
    alpha: float = 0.05,
    max_d: int = 2,
    robust: bool = False,
    missing: str = "raise",
) -> int:
    """The number of differences d (0 .. max_d) the series needs to be
    stationary.

    The KPSS test of the null "stationary about a level" (Kwiatkowski,
    Phillips, Schmidt and Shin 1992; lags floor(4 (n / 100)^0.25)) is applied
    to y, then to its differences, until it no longer rejects at level alpha:
    the rule of R's forecast::ndiffs. With robust=True it is applied to the
    ranks of each series instead: a monotone transform keeps a stationary
    series stationary and a random walk wandering, while a few huge outliers,
    which swamp the variance in the ordinary statistic and hide a unit root,
    become just the largest ranks.

    Parameters
    ----------
    y : array-like or pandas.Series
        The series, real numbers, 1-D.
    alpha : float
        The test's level: 0.01, 0.025, 0.05 or 0.1.
    max_d : int
        The largest d proposed (0 to 2).
    robust : bool
        Test the ranks (see above).
    missing : str
        "raise" or "trim", as in quorvex.fit.

    Returns
    -------
    int

    Raises
    ------
    TypeError
        max_d is not an integer.
    ValueError
        alpha is not one of the levels above, max_d outside 0 .. 2, or the
        series has fewer than max_d + 3 values.

    Examples
    --------
    >>> import numpy as np
    >>> import quorvex as qv
    >>> walk = np.cumsum(qv.simulate(300, phi=[0.5], seed=1))
    >>> qv.ndiffs(walk), qv.ndiffs(np.diff(walk))
    (1, 0)
    """
    if isinstance(alpha, bool) or not isinstance(alpha, (int, float)) or (
            float(alpha) not in KPSS_CRITICAL):
        raise ValueError(
            f"alpha must be one of {', '.join(map(str, KPSS_CRITICAL))}; got {shown(alpha)}")
    max_d = integer(max_d, "max_d", 0, 2)
    if missing not in MISSING_POLICIES:
        raise ValueError(f"missing must be one of {', '.join(MISSING_POLICIES)}; got {missing!r}")
    x = np.asarray(as_series(y, missing=missing).values, dtype=np.float64)
    if x.size < max_d + 3:
        raise ValueError(
            f"the series has {x.size} values; ndiffs with max_d={max_d} needs at least {max_d + 3}")
    critical = KPSS_CRITICAL[float(alpha)]
    for d in range(max_d):
        tested = pd.Series(x).rank().to_numpy() if robust else x
        statistic = _core.kpss(tested)
        if not (math.isfinite(statistic) and statistic > critical):
            return d
        x = np.diff(x)
    return max_d
