"""The statuses of fits that did not converge, or whose solve converged to a
result not to be taken at face value, and the one-line warning each deserves.
The core decides them (the latter after the solve, on the returned
estimates); the package says so."""

from __future__ import annotations

import math
import warnings
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from quorvex._results import ARMAResult

# Status -> what it means for the user, and what to do.
DOUBTFUL = {
    "degenerate scale": (
        "the innovation scale is {sigma:.3g}, at most a millionth of the series' spread: most of "
        "the series is tied (a stuck sensor, a series mostly zero), so standard errors, outlier "
        "scores and forecast intervals mean nothing"
    ),
    "many outliers": (
        "{share:.0%} of the observations are flagged as outliers (more than a quarter): the model "
        "describes only part of the series; a wandering level, a trend or a random walk is more "
        "likely than faulty data"
    ),
    "mean outside data": (
        "the estimated mean {mu:.4g} lies outside the data's range [{low:.4g}, {high:.4g}]: the "
        "solve has run off or the series is not stationary"
    ),
    "near unit root": (
        "an AR root lies within 1.02 of the unit circle: the series behaves like an integrated "
        "one, so the mean, its interval and long forecasts are unreliable; consider one more "
        "difference (order=(p, d + 1, q); quorvex.ndiffs(y) proposes d)"
    ),
}


# The solve's own endings short of convergence.
UNCONVERGED = {
    "iteration limit": "the solve reached maxiter or the work limit before converging",
    "line search failure": "the solve found no step that lowers the criterion",
    "flat criterion": "the criterion is flat about the estimates",
    "non-finite criterion": "the criterion is not finite about the estimates",
    "boundary": "the estimates run to the edge of the stationary or invertible region",
}


def doubtful_message(res: ARMAResult) -> str | None:
    """The warning for a fit that did not converge, or converged to a result
    with one of the statuses above; None for a converged fit."""
    if res.status in UNCONVERGED:
        return (f"status {res.status!r}: {UNCONVERGED[res.status]}; the estimates are not a "
                "converged fit")
    text = DOUBTFUL.get(res.status)
    if text is None:
        return None
    values = res.data.to_numpy()
    finite = values[~(values != values)]
    share = float(res.outliers.mean()) if res.nobs else math.nan
    return f"status {res.status!r}: " + text.format(
        sigma=res.sigma, share=share, mu=res.mu,
        low=float(finite.min()) if finite.size else math.nan,
        high=float(finite.max()) if finite.size else math.nan,
    )


def warn_if_doubtful(res: ARMAResult, stacklevel: int = 3) -> None:
    """Warn (UserWarning) when the fit did not converge or is doubtful."""
    message = doubtful_message(res)
    if message is not None:
        warnings.warn(message, UserWarning, stacklevel=stacklevel)


def warn_doubtful_rows(statuses: list[str], caller: str, stacklevel: int = 3) -> None:
    """One warning for a table of fits, counting the rows of each doubtful status."""
    counts = {s: statuses.count(s) for s in (*UNCONVERGED, *DOUBTFUL) if s in statuses}
    if counts:
        listed = ", ".join(f"{count} {status!r}" for status, count in counts.items())
        warnings.warn(
            f"{caller}: {sum(counts.values())} of {len(statuses)} fits did not converge or "
            f"converged to a doubtful result ({listed}); see the status column",
            UserWarning, stacklevel=stacklevel,
        )
