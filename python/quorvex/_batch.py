"""quorvex.fit_many: many series fitted at once, on worker threads inside the
numerical core, with one row of results per series.

The series travel to the core as one contiguous float64 array and int64
offsets (series i is values[offsets[i]:offsets[i + 1]]), never as one Python
object per series; the core fits them with the interpreter lock released and
writes each row into arrays allocated once for the batch. Each row is exactly
what quorvex.fit returns for that series alone: the same checks of the data,
the same road, the same settings, the same arithmetic, whatever the number of
threads."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import NamedTuple

import numpy as np
import pandas as pd

from quorvex import _core
from quorvex._data import _as_float_array, as_series, forecast_index
from quorvex._fit import check_order, fitting_options
from quorvex._limits import MAX_FORECAST_STEPS, MAX_THREADS, integer
from quorvex._results import normal_quantile, param_names

# The extra that brings tqdm (pyproject.toml lists it).
PROGRESS_EXTRA = "pip install 'quorvex[progress]'"

# Options of quorvex.fit that concern the data, applied here to each series;
# every other keyword option of quorvex.fit goes to the core's fit settings.
DATA_OPTIONS = ("missing",)

# Values checked for NaN at a time: a bounded temporary however long the batch.
_SCREEN_CHUNK = 1 << 22


class FitMany(NamedTuple):
    """What fit_many returns when a series output or forecasts are asked for.

    Attributes
    ----------
    fits : pandas.DataFrame
        The table of fits, one row per series, as fit_many returns it alone.
    series : pandas.DataFrame or None
        Long format, one row per observation: the id, the time, and the
        residuals and/or the cleaned series asked for (None if neither was).
    forecasts : pandas.DataFrame or None
        Long format, one row per series and step: the id, the time, mean,
        lower, upper and se (None if no forecast was asked for).

    Examples
    --------
    >>> import numpy as np
    >>> import quorvex as qv
    >>> rng = np.random.default_rng(0)
    >>> out = qv.fit_many(rng.standard_normal((3, 120)), (1, 0), forecast=2,
    ...                   return_residuals=True)
    >>> out.fits.shape[0], out.series.shape, out.forecasts.shape
    (3, (360, 3), (6, 6))
    >>> list(out.forecasts.columns)
    ['unique_id', 'ds', 'mean', 'lower', 'upper', 'se']
    """

    fits: pd.DataFrame  # one row per series
    series: pd.DataFrame | None  # long format: id, time, residuals and/or cleaned
    forecasts: pd.DataFrame | None  # long format: id, time, mean, lower, upper, se


def fit_many(
    data,
    order=(1, 1),
    method: str = "mle",
    *,
    n_jobs: int = 1,
    progress: bool = False,
    id_col: str = "unique_id",
    time_col: str = "ds",
    value_col: str = "y",
    return_residuals: bool = False,
    return_cleaned: bool = False,
    forecast: int | None = None,
    alpha: float = 0.05,
    backend: str = "local",
    **fit_options,
):
    """Fit an ARMA(p, q) model to every series of `data`.

    Parameters
    ----------
    data : DataFrame, dict, list or 2-D array
        A long-format pandas DataFrame with one row per observation (columns
        `id_col`, `time_col`, `value_col`: the statsforecast convention
        unique_id, ds, y by default; rows in any order, each series is put in
        time order); a dict of 1-D arrays (keys are the ids); a list of 1-D
        arrays; or a 2-D array, one series a row (ids are the positions). With
        backend="dask", a Dask DataFrame or a Dask bag of (id, array) pairs
        (see quorvex.dask).
    order : (int, int)
        The AR and MA orders (p, q).
    method : str
        Any method of quorvex.fit.
    n_jobs : int
        Worker threads: a positive number, or -1 for every core available to
        the process (-2 for all but one, and so on).
    progress : bool
        Show a progress bar (tqdm) fed by the workers' count of finished
        series; needs the extra `progress`.
    id_col, time_col, value_col : str
        The column names of a long-format DataFrame; id_col and time_col also
        name the id and time columns of the results.
    return_residuals, return_cleaned : bool
        Also return the residuals and/or the cleaned series in long format.
    forecast : int, optional
        Also return forecasts this many steps ahead in long format, as
        ARMAResult.forecast gives them (mean, lower, upper, se), on times that
        continue each series' times.
    alpha : float
        The forecasts' intervals are (1 - alpha) prediction intervals.
    backend : "local" or "dask"
        "dask" hands `data` to quorvex.dask.fit_many.
    **fit_options
        Every keyword option of quorvex.fit (start, tol, maxiter,
        enforce_stationarity, enforce_invertibility, missing), the same for
        every series.

    Returns
    -------
    pandas.DataFrame, or FitMany when a series output or forecasts are asked for
        One row per series: the id, n, the estimates (ar.L1 ..., ma.L1 ...,
        mean), sigma, converged, status, iterations, n_outliers (observations
        whose standardised residual exceeds the fit's outlier threshold in
        absolute value) and error. A series that cannot be fitted (too short,
        NaN, not numbers, not 1-D) has status "error", NaN estimates and, in
        `error`, the message quorvex.fit raises for it; the others are fitted
        all the same.

    Raises
    ------
    TypeError
        data of a type fit_many does not take (a single series, a Dask
        collection without backend="dask"); an option quorvex.fit does not
        have; order not a pair of integers.
    ValueError
        A mistake that concerns the whole call: an unknown method, a bad
        option value, n_jobs 0 or beyond +-1024, a long-format DataFrame
        without its columns, forecasts of more than 10,000,000 rows. (A bad
        series gives an error row instead.)
    ImportError
        progress=True without tqdm, or backend="dask" without Dask.
    KeyboardInterrupt
        Ctrl-C: the workers stop within a fraction of a second.

    Examples
    --------
    >>> import numpy as np
    >>> import pandas as pd
    >>> import quorvex as qv
    >>> dates = pd.date_range("2024-01-01", periods=200, freq="h")
    >>> df = pd.DataFrame({
    ...     "unique_id": np.repeat(["a", "b", "c"], 200),
    ...     "ds": np.tile(dates, 3),
    ...     "y": np.concatenate([qv.simulate(200, phi=[0.5], seed=s) for s in (1, 2, 3)]),
    ... })
    >>> fits = qv.fit_many(df, order=(1, 0), method="mle", n_jobs=2)
    >>> fits[["unique_id", "n", "ar.L1", "mean", "status"]].round(2)
      unique_id    n  ar.L1  mean     status
    0         a  200   0.56 -0.02  converged
    1         b  200   0.39 -0.07  converged
    2         c  200   0.44 -0.06  converged
    >>> list(fits.columns)  # doctest: +NORMALIZE_WHITESPACE
    ['unique_id', 'n', 'ar.L1', 'mean', 'sigma', 'converged', 'status', 'iterations',
     'n_outliers', 'error']

    A series that cannot be fitted gets an error row; the others are fitted:

    >>> long = qv.simulate(100, phi=[0.5], theta=[0.3], seed=1)
    >>> series = {"long": long, "short": [1.0, 2.0, 3.0]}
    >>> table = qv.fit_many(series, (1, 1))
    >>> table["status"].tolist()
    ['converged', 'error']
    >>> table.loc[1, "error"]
    'series of length 3 is too short for ARMA(1, 1): at least 5 observations are needed'
    """
    if backend == "dask":
        from quorvex import dask as quorvex_dask

        if progress or return_residuals or return_cleaned or forecast is not None:
            raise ValueError(
                "backend='dask' returns the table of fits only (no progress bar, series "
                "outputs or forecasts); use the Dask dashboard to follow the work"
            )
        return quorvex_dask.fit_many(
            data, order, method, n_jobs=n_jobs, id_col=id_col, time_col=time_col,
            value_col=value_col, **fit_options,
        )
    if backend != "local":
        raise ValueError(f"backend must be 'local' or 'dask', got {backend!r}")
    if _is_dask_collection(data):
        raise TypeError("data is a Dask collection: pass backend='dask' to fit it on the cluster")

    p, q = check_order(order)
    options = fitting_options(method, fit_options, "fit_many")
    missing = options.pop("missing", "raise")
    steps = _forecast_steps(forecast)
    z = normal_quantile(alpha) if steps else None
    workers = _workers(n_jobs)

    packed = pack_series(data, id_col=id_col, time_col=time_col, value_col=value_col)
    packed = screen_series(packed, missing)
    if steps * packed.count > MAX_FORECAST_STEPS:
        raise ValueError(
            f"forecast={steps:,} steps for {packed.count:,} series make "
            f"{steps * packed.count:,} rows, above the limit of {MAX_FORECAST_STEPS:,}"
        )
    bar = _progress_bar(packed.count) if progress else None
    try:
        answer = _core.fit_batch(
            packed.values,
            packed.offsets,
            p,
            q,
            n_jobs=workers,
            progress=None if bar is None else (lambda done: bar.update(done - bar.n)),
            residuals=bool(return_residuals),
            cleaned=bool(return_cleaned),
            forecast=steps,
            **options,
        )
    finally:
        if bar is not None:
            bar.close()

    fits = fits_frame(packed, answer, p, q, id_col)
    if not (return_residuals or return_cleaned or steps):
        return fits
    series = None
    if return_residuals or return_cleaned:
        columns = {}
        if return_residuals:
            columns["residuals"] = answer["residuals"]
        if return_cleaned:
            columns["cleaned"] = answer["cleaned"]
        series = _long_frame(packed, id_col, time_col, columns)
    forecasts = _forecast_frame(packed, answer, steps, z, id_col, time_col) if steps else None
    return FitMany(fits, series, forecasts)


def _is_dask_collection(data) -> bool:
    return type(data).__module__.split(".")[0] in ("dask", "dask_expr")


def _workers(n_jobs) -> int:
    # Threads are cheap but not free: far more than any machine has cores is
    # a mistake, answered before the pool tries to start them.
    jobs = integer(n_jobs, "n_jobs", -MAX_THREADS, MAX_THREADS)
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    if jobs == 0:
        raise ValueError("n_jobs must not be 0: a positive number of threads, or -1 for all cores")
    return jobs if jobs > 0 else max(1, (cores or 1) + 1 + jobs)


def _progress_bar(total: int):
    try:
        from tqdm.auto import tqdm
    except ImportError:
        raise ImportError(
            f"progress=True shows a tqdm progress bar and needs tqdm: {PROGRESS_EXTRA}"
        ) from None
    return tqdm(total=total, unit="series", desc="fit_many")


# --- the series as values and offsets ---------------------------------------------------


@dataclass
class PackedSeries:
    """Series concatenated for the core: ids (one per series), values,
    offsets (count + 1), times (one per value, or None for positions 0, 1,
    ...), and the messages of the series refused before fitting, by row."""

    ids: pd.Series
    values: np.ndarray
    offsets: np.ndarray
    times: np.ndarray | None = None
    refused: dict = field(default_factory=dict)

    @property
    def count(self) -> int:
        return len(self.offsets) - 1

    @property
    def lengths(self) -> np.ndarray:
        return np.diff(self.offsets)


def pack_series(data, *, id_col="unique_id", time_col="ds", value_col="y") -> PackedSeries:
    """The series of `data` (any input fit_many takes) as one PackedSeries.
    Series that are not 1-D series of real numbers are refused in their rows
    with the message quorvex.fit raises for them."""
    if isinstance(data, pd.DataFrame):
        return _pack_long_frame(data, id_col, time_col, value_col)
    if isinstance(data, dict):
        return _pack_sequence(pd.Series(list(data.keys())), list(data.values()))
    if isinstance(data, np.ndarray) and data.ndim == 2:
        ids = pd.Series(np.arange(data.shape[0]))
        if data.dtype.kind in "iuf":
            rows, length = data.shape
            values = np.ascontiguousarray(data, dtype=np.float64).reshape(-1)
            offsets = np.arange(rows + 1, dtype=np.int64) * length
            return PackedSeries(ids, values, offsets)
        return _pack_sequence(ids, list(data))
    if isinstance(data, (list, tuple)):
        return _pack_sequence(pd.Series(np.arange(len(data))), list(data))
    if isinstance(data, (np.ndarray, pd.Series)):
        raise TypeError(
            "data is a single series; use quorvex.fit for one series, or pass [y] to fit_many"
        )
    raise TypeError(
        "data must be a long-format DataFrame, a dict of arrays, a list of arrays or a 2-D "
        f"array, got {type(data).__name__}"
    )


def _series_values(y):
    """(values, None) for a 1-D series of real numbers (NaN allowed: the screen
    deals with it), or (None, message) with quorvex.fit's message."""
    try:
        return _as_float_array(y, "y"), None
    except (TypeError, ValueError) as error:
        return None, str(error)


def _pack_sequence(ids: pd.Series, items) -> PackedSeries:
    arrays, refused = [], {}
    for row, item in enumerate(items):
        array, message = _series_values(item)
        if message is not None:
            refused[row] = message
            array = np.empty(0)
        arrays.append(array)
    lengths = np.fromiter((a.size for a in arrays), dtype=np.int64, count=len(arrays))
    offsets = np.zeros(len(arrays) + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    values = np.concatenate(arrays) if arrays else np.empty(0)
    return PackedSeries(ids, np.ascontiguousarray(values, dtype=np.float64), offsets,
                        refused=refused)


def _pack_long_frame(frame, id_col, time_col, value_col) -> PackedSeries:
    missing = [c for c in (id_col, time_col, value_col) if c not in frame.columns]
    if missing:
        raise ValueError(
            f"data has no column {', '.join(map(repr, missing))}; a long-format DataFrame has "
            f"one row per observation with columns {id_col!r}, {time_col!r} and {value_col!r} "
            "(set id_col, time_col, value_col for other names)"
        )
    frame = frame[[id_col, time_col, value_col]]
    if not _sorted_by_series_and_time(frame[id_col].to_numpy(), frame[time_col].to_numpy()):
        frame = frame.sort_values([id_col, time_col], kind="stable")
    ids = frame[id_col]
    id_values = ids.to_numpy()
    starts = np.flatnonzero(id_values[1:] != id_values[:-1]) + 1
    offsets = np.concatenate(([0], starts, [len(frame)])).astype(np.int64)
    if len(frame) == 0:
        offsets = np.zeros(1, dtype=np.int64)
    column = frame[value_col]
    refused = {}
    if column.dtype.kind in "iuf":
        values = column.to_numpy(dtype=np.float64, na_value=np.nan)
    else:
        # Not plain numbers: each series is read as quorvex.fit reads it, and
        # the ones it would refuse are refused in their rows.
        values = np.full(len(frame), np.nan)
        for row in range(len(offsets) - 1):
            lo, hi = offsets[row], offsets[row + 1]
            array, message = _series_values(column.iloc[lo:hi])
            if message is None:
                values[lo:hi] = array
            else:
                refused[row] = message
    return PackedSeries(
        ids.iloc[offsets[:-1]].reset_index(drop=True),
        np.ascontiguousarray(values),
        offsets,
        times=frame[time_col].to_numpy(),
        refused=refused,
    )


def _sorted_by_series_and_time(ids, times) -> bool:
    """Whether the rows already run series by series (each id in one block,
    blocks in increasing id) and by time within each series."""
    if len(ids) < 2:
        return True
    try:
        same = ids[1:] == ids[:-1]
        blocks_in_order = np.all(same | (ids[1:] > ids[:-1]))
        return bool(blocks_in_order and np.all(~same | (times[1:] > times[:-1])))
    except TypeError:
        return False


def screen_series(packed: PackedSeries, missing: str) -> PackedSeries:
    """Empty series and series with NaN or infinite values go through
    quorvex.fit's own check (as_series with the `missing` policy): refused in
    their rows with its message, or trimmed of missing values at both ends."""
    values, offsets = packed.values, packed.offsets
    bad = [np.flatnonzero(~np.isfinite(values[lo : lo + _SCREEN_CHUNK])) + lo
           for lo in range(0, values.size, _SCREEN_CHUNK)]
    positions = np.concatenate(bad) if bad else np.empty(0, dtype=np.int64)
    rows = np.union1d(
        np.searchsorted(offsets, positions, side="right") - 1, np.flatnonzero(packed.lengths == 0)
    )
    keep, lengths = None, packed.lengths
    for row in rows:
        if row in packed.refused:
            continue
        lo, hi = offsets[row], offsets[row + 1]
        try:
            trimmed = as_series(values[lo:hi], "y", missing).values
        except ValueError as error:
            packed.refused[row] = str(error)
            continue
        # Trimmed: the run from the first to the last finite value stays.
        finite = np.flatnonzero(np.isfinite(values[lo:hi]))
        if keep is None:
            keep = np.ones(values.size, dtype=bool)
        keep[lo : lo + finite[0]] = False
        keep[lo + finite[-1] + 1 : hi] = False
        lengths[row] = trimmed.size
    if keep is None:
        return packed
    kept = np.zeros(offsets.size, dtype=np.int64)
    np.cumsum(lengths, out=kept[1:])
    return PackedSeries(
        packed.ids,
        np.ascontiguousarray(values[keep]),
        kept,
        times=None if packed.times is None else packed.times[keep],
        refused=packed.refused,
    )


# --- results ----------------------------------------------------------------------------


def fits_frame(packed: PackedSeries, answer: dict, p: int, q: int, id_col: str) -> pd.DataFrame:
    """The table of fits: one row per series."""
    status = np.array(answer["status_names"], dtype=object)[answer["status"]]
    error = np.full(packed.count, None, dtype=object)
    error[answer["error_rows"]] = answer["error_messages"]
    for row, message in packed.refused.items():
        error[row] = message
        status[row] = "error"
    columns = {id_col: packed.ids, "n": packed.lengths}
    for j, name in enumerate(param_names(p, q)):
        columns[name] = answer["params"][:, j]
    columns.update(
        sigma=answer["sigma"],
        converged=answer["converged"],
        status=pd.Series(status, dtype=object),
        iterations=answer["iterations"],
        n_outliers=answer["outliers"],
        error=pd.Series(error, dtype=object),
    )
    return pd.DataFrame(columns)


def _series_times(packed: PackedSeries) -> np.ndarray:
    if packed.times is not None:
        return packed.times
    return np.arange(packed.offsets[-1], dtype=np.int64) - np.repeat(
        packed.offsets[:-1], packed.lengths
    )


def _long_frame(packed: PackedSeries, id_col: str, time_col: str, columns: dict):
    return pd.DataFrame({
        id_col: packed.ids.repeat(packed.lengths).reset_index(drop=True),
        time_col: _series_times(packed),
        **columns,
    })


# --- forecasts --------------------------------------------------------------------------


def _forecast_steps(forecast) -> int:
    if forecast is None:
        return 0
    return integer(forecast, "forecast", 1, MAX_FORECAST_STEPS)


def _forecast_times(packed: PackedSeries, steps: int):
    """The times of the `steps` periods after each series, series by series,
    as ARMAResult.forecast labels them (quorvex._data.forecast_index)."""
    lengths = packed.lengths
    ahead = np.arange(1, steps + 1)
    if packed.times is None:
        return (lengths[:, None] + ahead - 1).reshape(-1)
    times = packed.times
    # Fast path: every series at least three long, all spaced by one constant
    # step (hourly, daily, every 5 units...): the next times are last + h step,
    # which is what forecast_index gives for such an index.
    if lengths.size and lengths.min() >= 3 and times.dtype.kind in "iuM":
        steps_seen = np.diff(times)
        within = np.ones(steps_seen.size, dtype=bool)
        within[packed.offsets[1:-1] - 1] = False
        spacing = steps_seen[within]
        if spacing.size and (spacing == spacing[0]).all() and (spacing[:1] > 0 * spacing[:1]).all():
            last = times[packed.offsets[1:] - 1]
            return (last[:, None] + ahead * spacing[0]).reshape(-1)
    labels = []
    for row in range(packed.count):
        lo, hi = packed.offsets[row], packed.offsets[row + 1]
        index = pd.Index(times[lo:hi]) if hi > lo else pd.RangeIndex(0)
        labels.append(np.asarray(forecast_index(index, steps)))
    return np.concatenate(labels) if labels else np.empty(0)


def _forecast_frame(packed, answer, steps, z, id_col, time_col):
    mean = answer["forecast_mean"].reshape(-1)
    se = answer["forecast_standard_error"].reshape(-1)
    return pd.DataFrame({
        id_col: packed.ids.repeat(steps).reset_index(drop=True),
        time_col: _forecast_times(packed, steps),
        "mean": mean,
        "lower": mean - z * se,
        "upper": mean + z * se,
        "se": se,
    })
