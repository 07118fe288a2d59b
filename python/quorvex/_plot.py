"""Pictures of a fit with matplotlib (the optional `plot` extra). Figures are
made with matplotlib.figure.Figure directly, not through pyplot, so plotting
needs no display, leaves no global state behind and works in any thread."""

from __future__ import annotations

from statistics import NormalDist
from typing import TYPE_CHECKING

import numpy as np
import pandas as pd

from quorvex._limits import integer

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

    from quorvex._results import ARMAResult


def _matplotlib() -> type[Figure]:
    try:
        import matplotlib  # noqa: F401
        from matplotlib.figure import Figure
    except ImportError:
        raise ImportError(
            "plotting needs matplotlib, which is an optional extra: pip install quorvex[plot]"
        ) from None
    return Figure


def default_steps(n: int) -> int:
    """A tenth of the series, at least 1 and at most 100."""
    return int(min(max(n // 10, 1), 100))


def _axis_values(index: pd.Index) -> np.ndarray | pd.Index | None:
    """What the x axis takes for `index`: its dates (a PeriodIndex as the
    start of each period) or its numbers; None for labels matplotlib cannot
    place on a numeric or date axis (strings, a MultiIndex, mixed labels)."""
    if isinstance(index, pd.PeriodIndex):
        return index.to_timestamp()
    if isinstance(index, pd.DatetimeIndex):
        return index
    if not isinstance(index, pd.MultiIndex) and index.dtype.kind in "iuf":
        return index.to_numpy()
    return None


def plot_fit(
    res: ARMAResult, steps: int | None = None, alpha: float = 0.05, ax: Axes | None = None
) -> Figure:
    figure_class = _matplotlib()
    if ax is None:
        fig = figure_class(figsize=(10, 4.5), layout="constrained")
        ax = fig.add_subplot()
    else:
        root = ax.figure
        while not isinstance(root, figure_class):  # a SubFigure: up to its Figure
            root = root.figure
        fig = root
    # A fit with regressors has no forecast without their future values: no
    # fan by default (an explicit one raises forecast's one-line error).
    regressors = res._regression is not None and res._regression.exog_columns > 0
    if steps is None:
        steps = 0 if regressors else default_steps(res.nobs)
    y, cleaned, fitted, flags = res.data, res.cleaned, res.fitted_values, res.outliers
    x = _axis_values(y.index)
    fc = res.forecast(steps, alpha=alpha) if steps else None
    fx = None if fc is None or x is None else _axis_values(fc.index)
    if x is not None and fc is not None and (
        fx is None or isinstance(x, pd.DatetimeIndex) != isinstance(fx, pd.DatetimeIndex)
    ):
        x = None  # forecast labels of another kind: both on positions
    if x is None:
        x = np.arange(res.nobs)
        fx = None if fc is None else np.arange(res.nobs, res.nobs + len(fc))

    ax.plot(x, y.to_numpy(), color="0.55", lw=0.9, label="series")
    if flags.any() or len(res.stuck_runs):
        ax.plot(x, cleaned.to_numpy(), color="tab:blue", lw=0.9, label="cleaned")
    ax.plot(x, fitted.to_numpy(), color="tab:orange", lw=0.8, ls="--", label="fitted")
    mark_outliers(ax, res, np.asarray(x), y.to_numpy())
    mark_stuck_runs(ax, res, np.asarray(x))
    if fc is not None and fx is not None:
        ax.plot(fx, fc["mean"].to_numpy(), color="tab:green", lw=1.2, label="forecast")
        ax.fill_between(
            fx,
            fc["lower"].to_numpy(),
            fc["upper"].to_numpy(),
            color="tab:green",
            alpha=0.2,
            label=f"{100 * (1 - alpha):g}% interval",
        )
    ax.set_title(f"{res.model_name} fitted by {res.method}")
    outside_legend(ax)
    return fig


# How each outlier type is drawn: a marker, a colour and the words of its
# legend entry.
OUTLIER_STYLES = {
    "AO": ("x", "tab:red", "faulty reading (AO)"),
    "IO": ("^", "tab:purple", "genuine shock (IO)"),
    "LS": ("s", "tab:brown", "level shift (LS)"),
    "TC": ("D", "tab:pink", "temporary change (TC)"),
}


def mark_outliers(ax: Axes, res: ARMAResult, x: np.ndarray, values: np.ndarray) -> None:
    """One scatter per outlier type present among the flags (res.outlier_table's
    types), at (x, values) of the flagged observations, labelled with the type
    and its count; nothing when no observation is flagged."""
    table = res.outlier_table()
    for kind, (marker, color, words) in OUTLIER_STYLES.items():
        at = table["position"].to_numpy()[table["type"].to_numpy() == kind]
        if at.size == 0:
            continue
        ax.scatter(
            x[at],
            values[at],
            marker=marker,
            color=color,
            s=40,
            zorder=3,
            label=f"{words}: {at.size}",
        )


def mark_stuck_runs(ax: Axes, res: ARMAResult, x: np.ndarray) -> None:
    """Each stuck run (res.stuck_runs) as a thick segment at its value over
    its readings, one legend entry for them all; nothing without runs."""
    runs = res.stuck_runs
    label = f"stuck run ({'kept' if res._stuck_kept else 'fitted as gaps'}): {len(runs)}"
    for start, length, value in zip(runs["position"], runs["length"], runs["value"],
                                    strict=True):
        at = x[int(start):int(start) + int(length)]
        ax.plot(at, np.full(at.size, float(value)), color="tab:olive", lw=3.0, alpha=0.8,
                solid_capstyle="butt", label=label)
        label = "_nolegend_"


def outside_legend(ax: Axes) -> None:
    """The legend to the right of the axes, where it cannot cover a marker or
    a line (the constrained layout of the Figure makes room for it)."""
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), borderaxespad=0.0, fontsize="small")


def plot_outliers(res: ARMAResult, fig: Figure | None = None) -> Figure:
    figure_class = _matplotlib()
    if fig is None:
        fig = figure_class(figsize=(10, 6), layout="constrained")
    top, bottom = fig.subplots(2, 1, sharex=True)
    y, cleaned, scores = res.data, res.cleaned, res.scores
    x = _axis_values(y.index)
    x = np.arange(res.nobs) if x is None else np.asarray(x)

    top.plot(x, y.to_numpy(), color="0.55", lw=0.9, label="series")
    top.plot(x, cleaned.to_numpy(), color="tab:blue", lw=0.9, label="cleaned")
    mark_outliers(top, res, x, y.to_numpy())
    mark_stuck_runs(top, res, x)
    top.set_title(f"The series and its cleaned version ({res.method})")
    outside_legend(top)

    defined = scores.notna().to_numpy()
    bottom.plot(x[defined], scores.to_numpy()[defined], color="tab:blue", lw=0.7, label="score")
    for level in (-res.outlier_threshold, res.outlier_threshold):
        bottom.axhline(level, color="tab:red", lw=0.8, ls="--")
    mark_outliers(bottom, res, x, scores.to_numpy())
    bottom.set_title(f"Scores, flagged beyond +-{res.outlier_threshold:g}")
    outside_legend(bottom)
    return fig


def autocorrelations(x: np.ndarray, lags: int) -> np.ndarray:
    """Sample autocorrelations r_1 .. r_lags of x (mean removed, divided by the
    lag-0 sum, the usual biased estimate)."""
    x = np.asarray(x, dtype=np.float64)
    x = x - x.mean()
    denom = float(x @ x)
    if denom == 0.0:
        return np.zeros(lags)
    return np.array(
        [float(x[:-k] @ x[k:]) / denom if k < x.size else 0.0 for k in range(1, lags + 1)]
    )


def observed_autocorrelations(x: np.ndarray, lags: int) -> np.ndarray:
    """Sample autocorrelations r_1 .. r_lags of x over its observed values
    (NaN marks one left out): the sums of the lag products run over the pairs
    whose two values are observed, the mean and the lag-0 sum over the
    observed values, so that a gap neither joins its neighbours nor shifts
    the lags after it. Without NaN, the usual biased estimate."""
    x = np.asarray(x, dtype=np.float64)
    seen = ~np.isnan(x)
    if not seen.any():
        return np.zeros(lags)
    x = np.where(seen, x - x[seen].mean(), 0.0)
    denom = float(x @ x)
    if denom == 0.0:
        return np.zeros(lags)
    return np.array(
        [float(x[:-k] @ x[k:]) / denom if k < x.size else 0.0 for k in range(1, lags + 1)]
    )


def carried_outliers(res: ARMAResult) -> np.ndarray:
    """The residuals an outlier sets: each flagged observation's own, and
    those after it that a faulty reading of its residual's size w moves by
    more than half the scale, |w c_j| > sigma / 2, where c_j are the weights
    of pi(B) = phi(B) delta(B) / theta(B) (delta the differences the model
    integrates), the signature an additive outlier leaves in the residuals.

    One outlier in the residuals would set their autocorrelations by itself:
    a reading of 8 in the El Nino anomalies (sigma 0.43) took r_1 of the
    robust AR(2) fit's residuals to -0.38 from -0.01 on the intact series.
    The scores of the robust methods are no way round it: their cleaning
    filter's bounded updates leave its prediction errors correlated (r_1
    0.03 to 0.05 on clean Gaussian series of 400 where the residuals' is 0)."""
    flagged = np.flatnonzero(res.outliers.to_numpy())
    residuals = res.residuals.to_numpy()
    out = np.zeros(residuals.size, dtype=bool)
    if flagged.size == 0:
        return out
    d = res._orders[1]
    phi = np.r_[1.0, -np.asarray(res.phi, dtype=np.float64)]
    for _ in range(d):
        phi = np.convolve(phi, [1.0, -1.0])
    seasonal = res.seasonal_order
    if seasonal is not None:
        for _ in range(seasonal[1]):
            phi = np.convolve(phi, np.r_[1.0, np.zeros(seasonal[3] - 1), -1.0])
    theta = np.asarray(res.theta, dtype=np.float64)
    # c_j of phi*(B) / theta(B) by long division, until they have settled
    # below a millionth beyond the AR part.
    c: list[float] = []
    for j in range(residuals.size):
        value = phi[j] if j < phi.size else 0.0
        value -= sum(theta[i - 1] * c[j - i] for i in range(1, min(j, theta.size) + 1))
        c.append(float(value))
        if j >= phi.size and max(abs(v) for v in c[-max(theta.size, 1):]) < 1e-6:
            break
    weights = np.abs(np.asarray(c))
    half = 0.5 * float(res.sigma)
    for t in flagged:
        w = abs(float(residuals[t])) if np.isfinite(residuals[t]) else 0.0
        moved = t + np.flatnonzero(w * weights > half)
        out[t] = True
        out[moved[moved < residuals.size]] = True
    return out


def plot_diagnostics(
    res: ARMAResult, lags: int | None = None, fig: Figure | None = None
) -> Figure:
    longest = max(res.nobs - 1, 1)
    lags = min(20, longest) if lags is None else integer(lags, "lags", 1, longest)
    figure_class = _matplotlib()
    if fig is None:
        fig = figure_class(figsize=(10, 7), layout="constrained")
    axes = fig.subplots(2, 2)
    scores = res.scores
    defined = scores.notna().to_numpy()
    z = scores.to_numpy()[defined]
    x = _axis_values(scores.index)
    if x is None:
        x = np.arange(res.nobs)
    limit = res.outlier_threshold

    ax = axes[0, 0]
    ax.plot(np.asarray(x)[defined], z, lw=0.7, color="tab:blue")
    if isinstance(x, pd.DatetimeIndex):
        from matplotlib.dates import AutoDateLocator, ConciseDateFormatter

        locator = AutoDateLocator(maxticks=6)
        ax.xaxis.set_major_locator(locator)
        ax.xaxis.set_major_formatter(ConciseDateFormatter(locator))
    for level in (-limit, limit):
        ax.axhline(level, color="tab:red", lw=0.8, ls="--")
    ax.set_title("Standardised residuals")

    ax = axes[0, 1]
    ax.hist(np.clip(z, -6, 6), bins=40, density=True, color="tab:blue", alpha=0.6)
    grid = np.linspace(-4, 4, 200)
    ax.plot(grid, np.exp(-grid**2 / 2) / np.sqrt(2 * np.pi), color="tab:orange", label="N(0, 1)")
    ax.set_title("Histogram")
    ax.legend(fontsize="small")

    ax = axes[1, 0]
    ordered = np.sort(z)
    m = ordered.size
    normal = NormalDist()
    theory = np.array([normal.inv_cdf((i + 0.5) / m) for i in range(m)])
    ax.scatter(theory, ordered, s=6, color="tab:blue")
    ax.plot(theory, theory, color="tab:red", lw=0.8)
    ax.set_title("Normal Q-Q")
    ax.set_xlabel("theoretical quantiles")
    ax.set_ylabel("sample quantiles")

    ax = axes[1, 1]
    lags = int(min(lags, max(m - 1, 1)))
    kept = np.where(carried_outliers(res), np.nan, res.residuals.to_numpy())
    acf = observed_autocorrelations(kept, lags)
    ax.vlines(np.arange(1, lags + 1), 0, acf, color="tab:blue")
    ax.axhline(0, color="0.3", lw=0.8)
    band = 1.96 / np.sqrt(max(m, 1))
    ax.axhspan(-band, band, color="tab:blue", alpha=0.15)
    ax.set_title("Autocorrelation of residuals")
    from matplotlib.ticker import MaxNLocator

    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    ax.set_xlabel("lag")
    return fig
