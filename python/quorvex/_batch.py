"""quorvex.fit_many: many series fitted at once, on worker threads inside the
numerical core, with one row of results per series.

The series travel to the core as one contiguous float64 array and int64
offsets (series i is values[offsets[i]:offsets[i + 1]]), never as one Python
object per series; the core fits them with the interpreter lock released and
writes each row into arrays allocated once for the batch. Each row is exactly
what quorvex.fit returns for that series alone: the same road, the same
settings, the same arithmetic, whatever the number of threads."""

from __future__ import annotations

import inspect
import numbers
import operator
import os
from dataclasses import dataclass
from typing import NamedTuple

import numpy as np

from quorvex import _core
from quorvex._fit import METHODS, check_order, fit

# The extras named by the errors below (pyproject.toml lists their contents).
BATCH_EXTRA = "pip install 'quorvex[batch]'"


def _pandas():
    try:
        import pandas as pd
    except ImportError:
        raise ImportError(
            f"quorvex.fit_many returns a pandas DataFrame and needs pandas: {BATCH_EXTRA}"
        ) from None
    return pd


# --- the call -----------------------------------------------------------------------


class FitMany(NamedTuple):
    """What fit_many returns when a series output is asked for."""

    fits: object  # pandas.DataFrame, one row per series
    series: object  # long format: id, time, residuals and/or cleaned (or None)
    forecasts: object  # long format: id, time, forecast (or None)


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
    backend: str = "local",
    **fit_options,
):
    """Fit an ARMA(p, q) model to every series of `data`.

    Parameters
    ----------
    data : DataFrame, dict, list or 2-D array
        A long-format pandas DataFrame with one row per observation (columns
        `id_col`, `time_col`, `value_col`, the statsforecast convention
        unique_id, ds, y by default; each series is ordered by time); a dict of
        1-D arrays (keys are the ids); a list of 1-D arrays; or a 2-D array,
        one series a row (ids are the positions). With backend="dask", a Dask
        DataFrame or a Dask bag of (id, array) pairs (see quorvex.dask).
    order : (int, int)
        The AR and MA orders (p, q).
    method : str
        Any method of quorvex.fit.
    n_jobs : int
        Worker threads: a positive number, or -1 for every core available to
        the process (-2 for all but one, and so on).
    progress : bool
        Show a progress bar (tqdm) fed by the workers' count of finished
        series.
    id_col, time_col, value_col : str
        The column names of a long-format DataFrame; id_col and time_col also
        name the id and time columns of the results.
    return_residuals, return_cleaned : bool
        Also return the residuals and/or the cleaned series in long format.
    forecast : int, optional
        Also return forecasts this many steps ahead (not available yet).
    backend : "local" or "dask"
        "dask" hands `data` to quorvex.dask.fit_many.
    **fit_options
        Every keyword option of quorvex.fit (start, tol, maxiter,
        enforce_stationarity, enforce_invertibility, ...), the same for every
        series.

    Returns
    -------
    pandas.DataFrame, or FitMany when a series output is asked for
        One row per series: the id, n, the estimates (ar.L1 ..., ma.L1 ...,
        mean), sigma, converged, status, iterations, n_outliers (observations
        whose standardised residual exceeds the fit's outlier threshold in
        absolute value) and error. A series that cannot be fitted (too short,
        NaN, constant, not numbers) has its error message in `error`, status
        "error" and NaN estimates; the others are fitted all the same.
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
    if method not in METHODS:
        raise ValueError(f"method must be one of {', '.join(METHODS)}; got {method!r}")
    options = fitting_options(fit_options)
    steps = _forecast_steps(forecast)
    workers = _workers(n_jobs)
    pd = _pandas()
    packed = pack_series(data, id_col=id_col, time_col=time_col, value_col=value_col)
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
            method=method,
            **options,
        )
    finally:
        if bar is not None:
            bar.close()

    fits = fits_frame(pd, packed, answer, p, q, id_col)
    if not (return_residuals or return_cleaned or steps):
        return fits
    series = None
    if return_residuals or return_cleaned:
        columns = {}
        if return_residuals:
            columns["residuals"] = answer["residuals"]
        if return_cleaned:
            columns["cleaned"] = answer["cleaned"]
        series = _long_frame(pd, packed, id_col, time_col, columns)
    forecasts = _forecast_frame(pd, packed, answer, steps, id_col, time_col) if steps else None
    return FitMany(fits, series, forecasts)


def _is_dask_collection(data) -> bool:
    return type(data).__module__.split(".")[0] in ("dask", "dask_expr")


def fitting_options(given: dict) -> dict:
    """Every keyword option of quorvex.fit, at its default unless given: the
    batch takes exactly the options of a single fit, whatever they are."""
    keyword_only = {
        name: parameter.default
        for name, parameter in inspect.signature(fit).parameters.items()
        if parameter.kind is inspect.Parameter.KEYWORD_ONLY
    }
    unknown = sorted(set(given) - set(keyword_only))
    if unknown:
        raise TypeError(
            f"fit_many got unexpected option(s) {', '.join(unknown)}; the fitting options "
            f"are those of quorvex.fit: {', '.join(keyword_only)}"
        )
    defaults = {k: v for k, v in keyword_only.items() if v is not inspect.Parameter.empty}
    return {**defaults, **given}


def _workers(n_jobs) -> int:
    try:
        jobs = operator.index(n_jobs)
    except TypeError:
        raise TypeError(f"n_jobs must be an integer, got {n_jobs!r}") from None
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    if jobs == 0:
        raise ValueError("n_jobs must not be 0: a positive number of threads, or -1 for all cores")
    return jobs if jobs > 0 else max(1, (cores or 1) + 1 + jobs)


def _progress_bar(total: int):
    try:
        from tqdm.auto import tqdm
    except ImportError:
        raise ImportError(
            f"progress=True shows a tqdm progress bar and needs tqdm: {BATCH_EXTRA}"
        ) from None
    return tqdm(total=total, unit="series", desc="fit_many")


# --- the series as values and offsets ---------------------------------------------------


@dataclass
class PackedSeries:
    """Series concatenated for the core: ids (one per series), values,
    offsets (count + 1), times (one per value, or None for positions), and
    the messages of series refused before fitting, by row."""

    ids: object
    values: np.ndarray
    offsets: np.ndarray
    times: object = None
    refused: dict | None = None

    @property
    def count(self) -> int:
        return len(self.offsets) - 1

    @property
    def lengths(self) -> np.ndarray:
        return np.diff(self.offsets)


def pack_series(data, *, id_col="unique_id", time_col="ds", value_col="y") -> PackedSeries:
    """The series of `data` (any input fit_many takes) as one PackedSeries."""
    try:
        import pandas as pd
    except ImportError:
        pd = None
    if pd is not None and isinstance(data, pd.DataFrame):
        return _pack_long_frame(pd, data, id_col, time_col, value_col)
    if isinstance(data, dict):
        return _pack_sequence(list(data.keys()), list(data.values()))
    if isinstance(data, np.ndarray) and data.ndim == 2:
        if data.dtype.kind in "biuf":
            rows, length = data.shape
            values = np.ascontiguousarray(data, dtype=np.float64).reshape(-1)
            offsets = np.arange(rows + 1, dtype=np.int64) * length
            return PackedSeries(np.arange(rows), values, offsets)
        return _pack_sequence(np.arange(data.shape[0]), list(data))
    if isinstance(data, (list, tuple)):
        return _pack_sequence(np.arange(len(data)), list(data))
    if isinstance(data, np.ndarray) or (pd is not None and isinstance(data, pd.Series)):
        raise TypeError(
            "data is a single series; use quorvex.fit for one series, or pass [y] to fit_many"
        )
    raise TypeError(
        "data must be a long-format DataFrame, a dict of arrays, a list of arrays or a 2-D "
        f"array, got {type(data).__name__}"
    )


def series_values(y):
    """One series as a 1-D float64 array, or (None, message) when it is not a
    series of real numbers. NaN and infinite values pass: the fit reports them."""
    try:
        import pandas as pd

        if isinstance(y, pd.Series):
            y = y.to_numpy()
    except ImportError:
        pass
    if isinstance(y, np.ma.MaskedArray):
        return None, "the series is a masked array; fill or drop the masked values first"
    if isinstance(y, (str, bytes, numbers.Number)) or y is None:
        return None, f"the series must be a 1-D array-like of real numbers, got {type(y).__name__}"
    array = np.asarray(y)
    kind = array.dtype.kind
    if kind in "US" or (
        kind == "O" and any(isinstance(v, (str, bytes)) for v in array.ravel()[:100])
    ):
        return None, "the series must hold real numbers, not strings"
    if kind == "c":
        return None, "the series is complex; an ARMA series must be real"
    if kind not in "biuf":
        try:
            array = array.astype(np.float64)
        except (TypeError, ValueError):
            return None, f"the series must hold real numbers, got values of type {array.dtype}"
    if array.ndim != 1:
        return None, f"the series must be 1-D, got an array of shape {array.shape}"
    return np.asarray(array, dtype=np.float64), None


def _pack_sequence(ids, items) -> PackedSeries:
    arrays, refused = [], {}
    for row, item in enumerate(items):
        array, message = series_values(item)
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


def _pack_long_frame(pd, frame, id_col, time_col, value_col) -> PackedSeries:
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
    try:
        if column.dtype.kind == "c":
            raise TypeError
        values = column.to_numpy(dtype=np.float64, na_value=np.nan)
    except (TypeError, ValueError):
        # Not numbers throughout: each series is read on its own, and the ones
        # that are not numbers are refused in their rows.
        values = np.full(len(frame), np.nan)
        raw = column.to_numpy()
        for row in range(len(offsets) - 1):
            lo, hi = offsets[row], offsets[row + 1]
            array, message = series_values(raw[lo:hi])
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


# --- results ----------------------------------------------------------------------------


def parameter_names(p: int, q: int) -> list[str]:
    return [f"ar.L{j}" for j in range(1, p + 1)] + [f"ma.L{j}" for j in range(1, q + 1)] + ["mean"]


def fits_frame(pd, packed: PackedSeries, answer: dict, p: int, q: int, id_col: str):
    """The table of fits: one row per series."""
    status_names = np.array(answer["status_names"], dtype=object)
    status = status_names[answer["status"]]
    error = np.full(packed.count, None, dtype=object)
    error[answer["error_rows"]] = answer["error_messages"]
    for row, message in (packed.refused or {}).items():
        error[row] = message
        status[row] = "error"
    ids = packed.ids if isinstance(packed.ids, pd.Series) else pd.Series(packed.ids)
    columns = {id_col: ids, "n": packed.lengths}
    for j, name in enumerate(parameter_names(p, q)):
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


def _long_frame(pd, packed: PackedSeries, id_col: str, time_col: str, columns: dict):
    ids = packed.ids if isinstance(packed.ids, pd.Series) else pd.Series(packed.ids)
    return pd.DataFrame(
        {id_col: ids.repeat(packed.lengths).reset_index(drop=True),
         time_col: _series_times(packed), **columns}
    )


# --- forecasts --------------------------------------------------------------------------
# Forecasts in the batch wait for the fitting road's forecast function (the
# state each fit ends in, carried forward), which quorvex._core does not have
# yet. _forecast_frame is the one function to fill in when it lands (the core's
# batch then writes each series' forecasts next to its row); until then
# fit_many refuses the option before it fits anything.
FORECASTS_AVAILABLE = False


def _forecast_steps(forecast) -> int:
    if forecast is None:
        return 0
    try:
        steps = operator.index(forecast)
    except TypeError:
        raise TypeError(f"forecast must be a number of steps, got {forecast!r}") from None
    if steps < 1:
        raise ValueError(f"forecast must be at least 1 step, got {steps}")
    if not FORECASTS_AVAILABLE:
        raise NotImplementedError(
            "fit_many(forecast=...) is not available yet: batch forecasts will come from the "
            "package's own forecast function once the numerical core has one"
        )
    return steps


def _forecast_frame(pd, packed, answer, steps, id_col, time_col):
    raise NotImplementedError("forecasts are not available in fit_many yet")
