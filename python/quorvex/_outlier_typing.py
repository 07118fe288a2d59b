"""Typing the flagged observations jointly with the model, in the manner of
Chen and Liu (1993): each flag is tested as an additive outlier, innovation
outlier, level shift and temporary change on the residuals of the fitted
model and given the type with the largest statistic; then the series is
adjusted for the typed outliers, the model is re-estimated on the adjusted
series by the fit's own method, and the flags are typed again under the new
estimates, until the types settle.

Within one model the flags are typed one at a time, the largest statistic
first, each on the series adjusted for those typed before it, so two
neighbouring flags of one shift do not both claim it.

The re-estimation matters for level shifts: a model fitted to a series with a
shift in it explains the shift by an AR coefficient near one, under which a
shift and a single shock leave nearly the same residuals; fitted to the series
less the shift, the model's dynamics are the series' own again and the shift
stands out over every observation after it.

A level shift need not be flagged at all: a robust fit of a moving average
spreads a shift over its mean and its scale, and no single reading stands out.
So, in Chen and Liu's manner, the level-shift statistic is also computed at
every time on the series adjusted for the typed flags; where it is the largest
of the four types' and exceeds the critical value, a level shift is taken
there, the series adjusted for it and the search repeated, and the shifts so
found are typed jointly with the flags."""

from __future__ import annotations

import math
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
import pandas as pd

from quorvex import _core

if TYPE_CHECKING:
    from quorvex._results import ARMAResult

# Re-estimations at most. The types settle in one or two rounds; the sizes
# then shrink their change by a roughly constant factor a round (the model's
# mean and the shift share what the last adjustment left), and stop once it
# is below SIZE_TOLERANCE innovation scales.
MAX_ROUNDS = 10
SIZE_TOLERANCE = 0.01

COLUMNS = ["position", "type", "size", "statistic", "run"]

# A flag whose level-shift statistic is at least this share of its type's is
# also typed from a start that takes it for a shift.
RIVAL = 0.5

# The critical value of the search for level shifts at times not flagged (the
# fit's flag threshold when that is larger). The statistics of neighbouring
# times share most of their residuals, so their largest over a series is far
# below that of as many independent normals: on clean Gaussian AR(1), MA(1),
# ARMA(1,1) and ARMA(2,1) series under a robust fit its 99 % point is 3.2-3.4
# for n = 200 and 3.3-3.6 for n = 600, and above 3.5 in at most 2 % of them.
SHIFT_CRITICAL = 3.5


def _shift_critical(n: int) -> float:
    """SHIFT_CRITICAL up to 1,000 observations, and a quarter more for each
    tenfold beyond: near the end of a series the statistics read few
    residuals and are nearly independent of one another, and a long series
    has more of them (on a clean AR(1) of 100,000 under a robust fit their
    largest passed 3.5 once, at 126 readings from the end)."""
    return SHIFT_CRITICAL + 0.25 * max(0.0, math.log10(n / 1000.0))


def _persistent(model: Model) -> bool:
    """Whether a shift's signature after the model's filter settles near
    zero, pi(1) = phi(1) / theta(1) below PERSISTENT: the model a fit takes
    a shift for, under which the shift's statistic is small."""
    phi, theta = model[0], model[1]
    # Without the division: theta(1) is zero for an MA at its unit root,
    # where the signature does not settle at all.
    return abs(1.0 - float(np.sum(phi))) < PERSISTENT * abs(1.0 + float(np.sum(theta)))


# Level shifts the search takes at most.
MAX_SHIFTS = 5
# The readings from a time on the search needs to take a shift there. On
# clean series of 200 under a robust fit (bench/outlier_types.py's), 12 of
# the 32 shifts the search took without it lay within 20 readings of the end.
MIN_READINGS = 20
# The level-shift statistic under the fitted model above which an unflagged
# time is tried as a shift with a re-estimation though it is below the
# critical value (a little above the median of its largest over a clean
# series of 200, 1.7-2.1), and the critical value it must then pass under the
# re-estimated model. The re-estimation is chosen to suit the shift, so this
# is higher than SHIFT_CRITICAL: on clean Gaussian series of 200 (the four
# models above) a trial passes 3.5 in 3-7 % of them, 5 in 0.7-2 %; a 5-sigma
# shift the fit took for persistence passes it at 7-26.
MASKED = 2.5
MASKED_CRITICAL = 5.0
# The trial is made only under a model whose shift signature settles below
# this (pi(1) = phi(1) / theta(1); 0-0.13 under the fits seen to take a
# 5-sigma shift for persistence in bench/outlier_types.py, 0.21-0.67 under the
# four true models of its series).
PERSISTENT = 0.15


def _one_pass(
    y: np.ndarray,
    model: tuple[np.ndarray, np.ndarray, float, float],
    flags: np.ndarray,
    chosen: tuple[str, ...],
    integration: dict[str, int],
) -> tuple[list[str], np.ndarray, np.ndarray]:
    """The type, size and statistic of each flag under one model, the flags
    typed one at a time, the largest statistic first, each on the series
    adjusted for those before it."""
    phi, theta, mu, sigma = model
    typed = _core.typed_outliers(
        y, phi, theta, mu, sigma, flags.tolist(), list(chosen), **integration)
    return (list(typed["types"]), np.asarray(typed["size"], dtype=np.float64),
            np.asarray(typed["statistic"], dtype=np.float64))


def _refitted(
    res: ARMAResult, request: dict[str, Any], adjusted: np.ndarray
) -> tuple[np.ndarray, np.ndarray, float, float] | None:
    """The model re-estimated on the adjusted series with the fit's own
    request, or None when that fit fails or ends without finite estimates."""
    try:
        report = _core.fit(adjusted, **request)
    except (ValueError, ArithmeticError, MemoryError):
        return None
    phi, theta, mu, sigma = report.phi, report.theta, report.mu, report.sigma
    if not (np.isfinite(phi).all() and np.isfinite(theta).all() and math.isfinite(mu)):
        return None
    if not (sigma > 0.0 and math.isfinite(sigma)):
        return None
    return phi, theta, mu, sigma


Model = tuple[np.ndarray, np.ndarray, float, float]


def _settle(
    res: ARMAResult,
    request: dict[str, Any],
    y: np.ndarray,
    model: Model,
    flags: np.ndarray,
    chosen: tuple[str, ...],
    integration: dict[str, int],
    kinds: list[str],
    size: np.ndarray,
    statistic: np.ndarray,
    held: np.ndarray | None = None,
) -> tuple[list[str], np.ndarray, np.ndarray, Model | None]:
    """The rounds from the given types and sizes: adjust the series for
    them, re-estimate the model, type the flags again, until the types and
    sizes settle. The flags marked `held` keep their types through the
    rounds (only their sizes are read again, each on the series adjusted
    for the other flags). Returns the last types, sizes and statistics and
    the last re-estimated model (None when no re-estimation succeeded)."""
    last: Model | None = None
    for _ in range(MAX_ROUNDS):
        path = _core.outlier_paths(
            y.size, model[0], model[1], flags.tolist(), kinds, np.asarray(size).tolist(),
            **integration)
        refit = _refitted(res, request, y - np.asarray(path))
        if refit is None:
            break
        model = last = refit
        new_kinds, new_size, statistic = _one_pass(y, model, flags, chosen, integration)
        if held is not None and held.any():
            new_kinds, new_size, statistic = _held(
                y, model, flags, held, kinds, new_kinds, new_size, statistic, integration)
        change = np.nan_to_num(np.abs(new_size - size), nan=np.inf)
        settled = new_kinds == kinds and bool(np.all(change <= SIZE_TOLERANCE * model[3]))
        kinds, size = new_kinds, new_size
        if settled:
            break
    return kinds, np.asarray(size), statistic, last


def _held(
    y: np.ndarray,
    model: Model,
    flags: np.ndarray,
    held: np.ndarray,
    kinds: list[str],
    new_kinds: list[str],
    size: np.ndarray,
    statistic: np.ndarray,
    integration: dict[str, int],
) -> tuple[list[str], np.ndarray, np.ndarray]:
    """The types of the held flags put back (from `kinds`), and their sizes
    and statistics of those types read on the series adjusted for the other
    flags (typed `new_kinds`, sized `size`)."""
    size, statistic = size.copy(), statistic.copy()
    merged = [k if h else n for k, n, h in zip(kinds, new_kinds, held, strict=True)]
    free = ~held
    base = y
    if free.any():
        base = y - np.asarray(_core.outlier_paths(
            y.size, model[0], model[1], flags[free].tolist(),
            [k for k, f in zip(new_kinds, free, strict=True) if f], size[free].tolist(),
            **integration))
    effects = _core.outlier_effects(base, *model, flags[held].tolist(), **integration)
    names = list(effects["types"])
    columns = [names.index(k) for k, h in zip(kinds, held, strict=True) if h]
    rows = np.arange(len(columns))
    size[held] = np.asarray(effects["size"])[rows, columns]
    statistic[held] = np.asarray(effects["statistic"])[rows, columns]
    return merged, size, statistic


def _next_shift(
    y: np.ndarray,
    model: Model,
    taken: np.ndarray,
    kinds: list[str],
    size: np.ndarray,
    chosen: tuple[str, ...],
    critical: float,
) -> tuple[int | None, int | None]:
    """One step of Chen and Liu's search over all times: on the series
    adjusted for the rows `taken` that are not level shifts, the time whose
    level-shift statistic is its time's largest type's, exceeds the critical
    value and is the largest such; where that is a row already typed a
    shift, the series is adjusted for it and the search goes on, and a time
    not taken is returned (None when there is none). Also the time not taken
    with the largest level-shift statistic on the series adjusted for all the
    rows, when that exceeds MASKED (else None). The first time is left out:
    a shift there is the model's mean.

    The rows typed shifts are left in the series at first because a flag a
    few steps after a shift's start can claim the shift: the statistics read
    only the residuals from their time on, and the largest of them marks
    where the shift starts only when the shift is in the series."""
    n = y.size
    names = ("AO", "IO", "LS", "TC")
    columns = [names.index(t) for t in chosen]
    shift = names.index("LS")
    everywhere = list(range(n))
    is_shift = np.asarray([k == "LS" for k in kinds], dtype=bool)

    def adjusted_for(rows: np.ndarray) -> np.ndarray:
        if not rows.any():
            return y
        path = np.asarray(_core.outlier_paths(
            n, model[0], model[1], taken[rows].tolist(),
            [k for k, r in zip(kinds, rows, strict=True) if r], size[rows].tolist()),
            dtype=np.float64)
        return np.asarray(y - path, dtype=np.float64)

    free = np.ones(n, dtype=bool)
    free[taken] = False
    free[0] = False
    # Nor among the last readings: a shift followed by few of them is not
    # told from a temporary change or a patch of odd readings, and there the
    # statistics read so few residuals that they are nearly independent of
    # one another, so that their largest would pass the critical value far
    # more often than in the body of the series.
    free[max(n - MIN_READINGS, 0):] = False
    # Nor is a shift taken next to one in the table: two shifts a step apart
    # are one shift and one odd reading, which the flags see.
    for at in taken[is_shift]:
        free[max(at - 1, 0):at + 2] = False
    series = adjusted_for(~is_shift)
    open_ = np.ones(n, dtype=bool)
    open_[0] = False
    found: int | None = None
    adjusting = True
    while adjusting:
        adjusting = False
        effects = _core.outlier_effects(series, *model, everywhere)
        statistic = np.nan_to_num(np.abs(np.asarray(effects["statistic"])), nan=0.0)
        leading = statistic[:, shift] >= statistic[:, columns].max(axis=1)
        candidate = np.where(open_ & leading & (statistic[:, shift] > critical),
                             statistic[:, shift], 0.0)
        while found is None:
            at = int(np.argmax(candidate))
            if candidate[at] <= 0.0:
                break
            if free[at]:
                found = at
                break
            # A row: a shift already in the table is taken out of the series
            # (at the size read here) and the search starts again; any other
            # row, and a time next to a shift, is passed over.
            open_[at] = False
            candidate[at] = 0.0
            row = int(np.searchsorted(taken, at))
            if row < taken.size and taken[row] == at and is_shift[row]:
                series = series - np.asarray(_core.outlier_paths(
                    n, model[0], model[1], [at], ["LS"],
                    [float(np.asarray(effects["size"])[at, shift])]))
                adjusting = True
                break
    effects = _core.outlier_effects(adjusted_for(np.ones(taken.size, dtype=bool)), *model,
                                    everywhere)
    rival = np.where(free, np.nan_to_num(np.abs(np.asarray(effects["statistic"])[:, shift])),
                     0.0)
    masked = int(np.argmax(rival))
    return found, (masked if rival[masked] > MASKED else None)


def outlier_table(res: ARMAResult, chosen: tuple[str, ...]) -> pd.DataFrame:
    """ARMAResult.outlier_table: the flags of res, and the level shifts the
    search over all times finds, typed, sized and tested, jointly with the
    model when res knows the request it was fitted by."""
    flagged = res.outliers.to_numpy()
    flags = np.flatnonzero(flagged)
    # The ARMA errors' series: y less the regression's mean x_t' beta.
    y = res.data.to_numpy(dtype=np.float64) - res._regression_mean()
    # The differences (1 - B)^d (1 - B^s)^D the model integrates.
    integration = {"d": res._orders[1], **res._integration}
    model = (res.phi, res.theta, res.mu, res.sigma)
    kinds: list[str] = []
    size = statistic = np.zeros(0)
    last: Model = model
    request: dict[str, Any] | None = getattr(res, "_request", None)
    if flags.size:
        kinds, size, statistic, last = _joint(res, y, model, flags, chosen, integration)
    # The search for unflagged shifts is made for a stationary model only: in
    # the levels of an integrated one a shift is a single shock of the
    # differences, which the flags see. Each shift found is typed jointly with
    # the rows before it and the model re-estimated before the next search, so
    # the model's mean does not stand in for the shifts not yet found.
    critical = max(_shift_critical(y.size), float(res.outlier_threshold))
    if "LS" in chosen and integration["d"] == 0 and not res._integration:
        searched = False
        for _ in range(MAX_SHIFTS):
            at, masked = _next_shift(y, last, flags, kinds, size, chosen, critical)
            if at is not None:
                searched = True
                flags = np.union1d(flags, [at])
                kinds, size, statistic, last = _joint(res, y, model, flags, chosen, integration)
                continue
            if masked is None or request is None or not _persistent(last):
                break
            # A shift the fit took for persistence leaves a statistic below
            # the critical value under the fitted model: tried jointly with
            # a re-estimation, it is kept when it passes MASKED_CRITICAL
            # under the re-estimated model, which also leaves the smaller
            # innovation scale.
            trial = np.union1d(flags, [masked])
            typed = _joint(res, y, model, trial, chosen, integration)
            row = int(np.searchsorted(trial, masked))
            if not (typed[0][row] == "LS" and abs(typed[2][row]) > max(critical, MASKED_CRITICAL)
                    and typed[3][3] < last[3]):
                break
            searched = True
            flags = trial
            kinds, size, statistic, last = typed
        if searched:
            # A time the search found stays only as a level shift that, typed
            # jointly with the flags and the model, still passes the critical
            # value.
            dropped = ~flagged[flags] & (
                (np.asarray(kinds) != "LS") | ~(np.abs(statistic) > critical))
            if dropped.any():
                flags = flags[~dropped]
                if flags.size:
                    kinds, size, statistic, last = _joint(
                        res, y, model, flags, chosen, integration)
    return _with_stuck_runs(res, flags, kinds, size, statistic)


def _with_stuck_runs(
    res: ARMAResult, flags: np.ndarray, kinds: list[str], size: np.ndarray,
    statistic: np.ndarray,
) -> pd.DataFrame:
    """The table of the typed rows and of the stuck runs of res (type
    "stuck" at the run's first reading, size and statistic NaN: a run is a
    fault of the recording, not an event of the model), in time order; a run
    of the table is a stretch of consecutive rows, a stuck run covering its
    readings."""
    index = res.data.index
    stuck = res.stuck_runs
    position = np.r_[flags, stuck["position"].to_numpy()].astype(np.int64)
    if position.size == 0:
        return _empty_table(index)
    last = np.r_[flags, (stuck["position"] + stuck["length"] - 1).to_numpy()].astype(np.int64)
    kind = np.asarray([*kinds, *["stuck"] * len(stuck)], dtype=object)
    order = np.lexsort((kind == "stuck", position))
    position, last, kind = position[order], last[order], kind[order]
    ends = np.maximum.accumulate(last)
    runs = np.cumsum(np.r_[0, position[1:] > ends[:-1] + 1])
    return pd.DataFrame(
        {"position": position, "type": list(kind),
         "size": np.r_[size, np.full(len(stuck), np.nan)][order],
         "statistic": np.r_[statistic, np.full(len(stuck), np.nan)][order], "run": runs},
        index=index[position],
    )


def _empty_table(index: pd.Index) -> pd.DataFrame:
    """The table without rows, its columns typed."""
    return pd.DataFrame({c: [] for c in COLUMNS}, index=index[:0]).astype(
        {"position": int, "type": object, "size": float, "statistic": float, "run": int})


def _joint(
    res: ARMAResult,
    y: np.ndarray,
    model: Model,
    flags: np.ndarray,
    chosen: tuple[str, ...],
    integration: dict[str, int],
) -> tuple[list[str], np.ndarray, np.ndarray, Model]:
    """The types, sizes and statistics of the rows at `flags`, typed under the
    fitted model and then jointly with its re-estimations, and the model they
    were last typed under."""
    kinds, size, statistic = _one_pass(y, model, flags, chosen, integration)
    request: dict[str, Any] | None = getattr(res, "_request", None)
    if request is not None:
        settled = _settle(res, request, y, model, flags, chosen, integration,
                          kinds, size, statistic)
        # A shift the fit took for persistence and a single reading or shock
        # leave nearly the same residuals (under phi near one the shift's
        # signature after the filter is a spike at its time), and the rounds
        # keep whichever they start from: adjusted for a spike, the series
        # keeps most of the shift and the model stays persistent; adjusted for
        # the shift, the model is the series' own. So the rounds also start
        # from the flags whose level-shift statistic rivals their type's
        # taken as shifts, and the adjustment whose re-estimated model leaves
        # the smaller innovation scale is kept. (Under a model far from
        # persistence the shift's statistic at a spike is a small share of
        # the spike's: 1 / sqrt(1 + (1 - phi)^2 m), m the readings after it,
        # for an AR(1).)
        if "LS" in chosen and any(k != "LS" for k in kinds):
            alone = _core.outlier_effects(y, *model, flags.tolist(), **integration)
            names = list(alone["types"])
            shift = names.index("LS")
            statistics = np.abs(np.asarray(alone["statistic"]))
            best = statistics[:, [names.index(t) for t in chosen]].max(axis=1)
            tied = (np.asarray(kinds) != "LS") & (statistics[:, shift] >= RIVAL * best)
            if tied.any():
                start_kinds = ["LS" if t else k for k, t in zip(kinds, tied, strict=True)]
                start_size = np.where(tied, np.asarray(alone["size"])[:, shift], size)
                # Held as shifts until the model is re-estimated without
                # them, then typed freely from there: the shift's size read
                # under the persistent fit is only a part of it, and the rounds
                # from that part alone fall back to the persistent model.
                other = _settle(res, request, y, model, flags, chosen, integration,
                                start_kinds, start_size, statistic, held=tied)
                if other[3] is not None:
                    other = _settle(res, request, y, other[3], flags, chosen, integration,
                                    other[0], other[1], other[2])
                if other[3] is not None and (settled[3] is None or other[3][3] < settled[3][3]):
                    settled = other
        kinds, size, statistic = settled[0], settled[1], settled[2]
        if settled[3] is not None:
            model = settled[3]
    return kinds, np.asarray(size), np.asarray(statistic), model


def chosen_types(types: Sequence[str] | str, known: tuple[str, ...]) -> tuple[str, ...] | None:
    """The types asked for as a tuple, or None when the selection is empty
    or names an unknown type."""
    chosen = tuple(types) if not isinstance(types, str) else (types,)
    if not chosen or any(t not in known for t in chosen):
        return None
    return chosen
