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

import math
import os
import warnings
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Literal, NamedTuple, cast, overload

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

from quorvex import _core
from quorvex._data import _as_float_array, as_series, forecast_index, infer_frequency
from quorvex._doubtful import warn_doubtful_rows
from quorvex._fit import Method, check_order, fitting_options
from quorvex._limits import MAX_FORECAST_STEPS, MAX_THREADS, integer, shown
from quorvex._regression import trend_terms
from quorvex._results import normal_quantile, param_names
from quorvex._summary import label

if TYPE_CHECKING:
    import dask.bag
    import dask.dataframe as dd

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


# What fit_many takes in memory: a long-format DataFrame, a dict of series
# (keys are the ids), a list of series, or a 2-D array (a series a row).
BatchData = pd.DataFrame | Mapping[Any, ArrayLike] | Sequence[ArrayLike] | np.ndarray


@overload
def fit_many(
    data: BatchData,
    order: tuple[int, ...] | Literal["auto"] = ...,
    method: Method = ...,
    *,
    n_jobs: int = ...,
    progress: bool = ...,
    id_col: str = ...,
    time_col: str = ...,
    value_col: str = ...,
    return_residuals: Literal[False] = ...,
    return_cleaned: Literal[False] = ...,
    forecast: None = ...,
    alpha: float = ...,
    future_exog: pd.DataFrame | None = ...,
    backend: Literal["local"] = ...,
    **fit_options: Any,
) -> pd.DataFrame: ...


# A series output or forecasts asked for: a FitMany (one overload per way of asking).
@overload
def fit_many(
    data: BatchData,
    order: tuple[int, ...] | Literal["auto"] = ...,
    method: Method = ...,
    *,
    n_jobs: int = ...,
    progress: bool = ...,
    id_col: str = ...,
    time_col: str = ...,
    value_col: str = ...,
    return_residuals: Literal[True],
    return_cleaned: bool = ...,
    forecast: int | None = ...,
    alpha: float = ...,
    future_exog: pd.DataFrame | None = ...,
    backend: Literal["local"] = ...,
    **fit_options: Any,
) -> FitMany: ...


@overload
def fit_many(
    data: BatchData,
    order: tuple[int, ...] | Literal["auto"] = ...,
    method: Method = ...,
    *,
    n_jobs: int = ...,
    progress: bool = ...,
    id_col: str = ...,
    time_col: str = ...,
    value_col: str = ...,
    return_residuals: bool = ...,
    return_cleaned: Literal[True],
    forecast: int | None = ...,
    alpha: float = ...,
    future_exog: pd.DataFrame | None = ...,
    backend: Literal["local"] = ...,
    **fit_options: Any,
) -> FitMany: ...


@overload
def fit_many(
    data: BatchData,
    order: tuple[int, ...] | Literal["auto"] = ...,
    method: Method = ...,
    *,
    n_jobs: int = ...,
    progress: bool = ...,
    id_col: str = ...,
    time_col: str = ...,
    value_col: str = ...,
    return_residuals: bool = ...,
    return_cleaned: bool = ...,
    forecast: int,
    alpha: float = ...,
    future_exog: pd.DataFrame | None = ...,
    backend: Literal["local"] = ...,
    **fit_options: Any,
) -> FitMany: ...


# Flags known only at run time: either.
@overload
def fit_many(
    data: BatchData,
    order: tuple[int, ...] | Literal["auto"] = ...,
    method: Method = ...,
    *,
    n_jobs: int = ...,
    progress: bool = ...,
    id_col: str = ...,
    time_col: str = ...,
    value_col: str = ...,
    return_residuals: bool = ...,
    return_cleaned: bool = ...,
    forecast: int | None = ...,
    alpha: float = ...,
    future_exog: pd.DataFrame | None = ...,
    backend: Literal["local"] = ...,
    **fit_options: Any,
) -> pd.DataFrame | FitMany: ...


@overload
def fit_many(
    data: dd.DataFrame | dask.bag.Bag,
    order: tuple[int, ...] = ...,
    method: Method = ...,
    *,
    n_jobs: int = ...,
    id_col: str = ...,
    time_col: str = ...,
    value_col: str = ...,
    backend: Literal["dask"],
    **fit_options: Any,
) -> dd.DataFrame: ...


def fit_many(
    data: BatchData | dd.DataFrame | dask.bag.Bag,
    order: tuple[int, ...] | Literal["auto"] = (1, 1),
    method: Method = "mle",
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
    future_exog: pd.DataFrame | None = None,
    backend: Literal["local", "dask"] = "local",
    **fit_options: Any,
) -> pd.DataFrame | FitMany | dd.DataFrame:
    """Fit an ARMA(p, q) (or ARIMA(p, d, q)) model to every series of `data`.

    Parameters
    ----------
    data : DataFrame, dict, list or 2-D array
        A long-format pandas DataFrame with one row per observation (columns
        `id_col`, `time_col`, `value_col`: the statsforecast convention
        unique_id, ds, y by default; rows in any order, each series is put in
        time order; see "Error rows" below for missing ids and times that
        cannot carry a fit); a dict of 1-D arrays (keys are the ids); a list of 1-D
        arrays; or a 2-D array, one series a row (ids are the positions). With
        backend="dask", a Dask DataFrame or a Dask bag of (id, array) pairs
        (see quorvex.dask). Every other column of a long-format DataFrame is
        a regressor (as statsforecast takes them): each series is then fitted
        as quorvex.fit(y, order, method, exog=its rows of those columns),
        their coefficients are columns of the table, and forecasts take the
        regressors' future values from future_exog.
    order : (int, int), (int, int, int) or "auto"
        The AR and MA orders (p, q), or (p, d, q) as in quorvex.fit; or
        "auto": the model of each series chosen by quorvex.auto_fit, one
        series per worker thread, with auto_fit's options (m, d, D, max_p,
        max_q, max_P, max_Q, max_order, max_d, max_D, stepwise, criterion,
        alpha) among fit_options. The table then has the columns id, n,
        model (its name), p, d, q, P, D, Q, s, criterion (its value), models
        (how many were tried), the estimates of every chosen model (NaN where
        a series' model has no such parameter), sigma, converged, status,
        iterations, n_outliers and error. The seasonal period comes from m or
        from each series' dates. backend="dask" does not take it, nor
        regressors.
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
        name the id and time columns of the results, so they must differ and
        must not be the name of a column fit_many writes (n, the estimates,
        sigma, converged, status, iterations, n_outliers, error, residuals,
        cleaned, mean, lower, upper, se): such a name raises ValueError.
    return_residuals, return_cleaned : bool
        Also return the residuals and/or the cleaned series in long format.
    forecast : int, optional
        Also return forecasts this many steps ahead in long format, as
        ARMAResult.forecast gives them (mean, lower, upper, se), on times that
        continue each series' times.
    alpha : float
        The forecasts' intervals are (1 - alpha) prediction intervals.
    future_exog : pandas.DataFrame, optional
        The regressors of the forecasts, for a long frame with regressors (as
        statsforecast's X_df): the columns id_col, time_col and every
        regressor, `forecast` rows for each series at the times after its
        last (the forecasts' own times). A missing or extra column, a series
        with another number of rows, or times other than the forecasts'
        raise ValueError naming the first of them; forecasts of a batch with
        regressors without future_exog are refused in one line.
    backend : "local" or "dask"
        "dask" hands `data` to quorvex.dask.fit_many.
    **fit_options
        Every keyword option of quorvex.fit (start, tol, maxiter,
        enforce_stationarity, enforce_invertibility, outlier_threshold, missing,
        trend, fixed, seasonal_order), the same for every series;
        seasonal_order needs its period, (P, D, Q, s), and adds the columns
        ar.S.L{s} .., ma.S.L{s} .. before the mean; trend "t" and "ct" fit
        the time trend of each series (t = 1, 2, ... over its own values).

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

        With return_residuals, return_cleaned or forecast, a FitMany
        (fits, series, forecasts) whose fits is that table. Which of the two
        follows from the arguments alone, and the signature says so to a type
        checker: a literal True or a forecast gives FitMany, none gives the
        DataFrame.

    Raises
    ------
    TypeError
        data of a type fit_many does not take (a single series, a Dask
        collection without backend="dask"); an option quorvex.fit does not
        have; order not (p, q) or (p, d, q) integers.
    ValueError
        A mistake that concerns the whole call: an unknown method, a bad
        option value, n_jobs 0 or beyond +-1024, a long-format DataFrame
        without its columns, forecasts of more than 10,000,000 rows, an
        id_col or time_col that is not a string, names an output column or
        names the other. (A bad series gives an error row instead.)
    ImportError
        progress=True without tqdm, or backend="dask" without Dask.
    KeyboardInterrupt
        Ctrl-C: the workers stop within a fraction of a second.

    Notes
    -----
    Error rows. Besides the series quorvex.fit would refuse, a long-format
    DataFrame gives an error row (a one-line message in `error`; the rest of the batch
    goes on) to:

    - the rows whose id is missing (NaN, None, NA, NaT, whatever the id
      column's type): together one series, last in the table, with the
      missing id, never fitted;
    - a series with a missing time, a time repeated (two rows with the same
      id and time), or times that are not evenly spaced (numbers, dates
      without a calendar frequency such as months or business days, periods
      with gaps); the message names the first offending time. Times of other
      types (strings) are only put in order.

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
    if isinstance(order, str):
        if backend != "local":
            raise ValueError("order='auto' runs on the local backend only")
        if future_exog is not None:
            raise ValueError("order='auto' fits series without regressors: future_exog has "
                             "nothing to forecast with")
        from quorvex._auto_many import fit_many_auto

        return fit_many_auto(
            data, order, method, n_jobs=n_jobs, progress=progress, id_col=id_col,
            time_col=time_col, value_col=value_col, return_residuals=return_residuals,
            return_cleaned=return_cleaned, forecast=forecast, alpha=alpha,
            fit_options=fit_options,
        )
    if backend == "dask":
        from quorvex import dask as quorvex_dask

        if (progress or return_residuals or return_cleaned or forecast is not None
                or future_exog is not None):
            raise ValueError(
                "backend='dask' returns the table of fits only (no progress bar, series "
                "outputs or forecasts); use the Dask dashboard to follow the work"
            )
        return quorvex_dask.fit_many(
            cast("dd.DataFrame | dask.bag.Bag", data), order, method, n_jobs=n_jobs,
            id_col=id_col, time_col=time_col, value_col=value_col, **fit_options,
        )
    if backend != "local":
        raise ValueError(f"backend must be 'local' or 'dask', got {backend!r}")
    if _is_dask_collection(data):
        raise TypeError("data is a Dask collection: pass backend='dask' to fit it on the cluster")

    p, d, q = check_order(order)
    check_column_names(id_col, time_col, p, q, d)
    from quorvex._batch_regression import (
        check_future_exog,
        fit_many_regression,
        regressor_columns,
    )

    regressors = regressor_columns(data, id_col, time_col, value_col)
    options = fitting_options(method, fit_options, "fit_many", (p, d, q), time_trend=True,
                              regressors=regressors)
    _core.check_order(method, p, q)
    check_future_exog(future_exog, _forecast_steps(forecast), regressors)
    if regressors or trend_terms(fit_options.get("trend", "c"), d)[1]:
        return fit_many_regression(
            data, (p, d, q), method, regressors, fit_options, n_jobs=_workers(n_jobs),
            id_col=id_col, time_col=time_col, value_col=value_col,
            return_residuals=return_residuals, return_cleaned=return_cleaned,
            forecast=_forecast_steps(forecast), alpha=alpha, future_exog=future_exog,
        )
    missing = options.pop("missing", "raise")
    stuck_policy = options.pop("stuck_runs")
    steps = _forecast_steps(forecast)
    z = normal_quantile(alpha) if steps else math.nan
    workers = _workers(n_jobs)

    packed = pack_series(data, id_col=id_col, time_col=time_col, value_col=value_col)
    packed = screen_series(packed, missing)
    packed, stuck_counts, stuck_gapped = gap_stuck_runs(packed, stuck_policy, method, options)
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
            d=d,
            **options,
        )
    finally:
        if bar is not None:
            bar.close()

    given = options.get("seasonal")
    seasonal = None if given is None else (given[0], given[1], given[2], given[3])
    fits = fits_frame(packed, answer, p, q, id_col, d, seasonal)
    warn_stuck_rows(stuck_counts, stuck_gapped)
    warn_doubtful_rows(fits["status"].tolist(), "fit_many")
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


# The columns fit_many writes besides the id, the time and the estimates.
OUTPUT_COLUMNS = ("n", "sigma", "converged", "status", "iterations", "n_outliers", "error",
                  "residuals", "cleaned", "mean", "lower", "upper", "se")


def check_column_names(id_col: object, time_col: object, p: int, q: int, d: int = 0) -> None:
    """A one-line TypeError/ValueError when id_col or time_col is not a
    string, names the same column as the other, or is the name of a column
    fit_many writes (the results would overwrite it)."""
    taken = set(OUTPUT_COLUMNS) | set(param_names(p, q, d))
    for name, value in (("id_col", id_col), ("time_col", time_col)):
        if not isinstance(value, str):
            raise TypeError(f"{name} must be a column name (a string), got {shown(value)}")
        if value in taken:
            raise ValueError(
                f"{name} {value!r} is the name of a column fit_many writes; rename that column "
                f"of the data and pass the new name"
            )
    if id_col == time_col:
        raise ValueError(f"id_col and time_col are both {id_col!r}; they must differ")


def _is_dask_collection(data: object) -> bool:
    return type(data).__module__.split(".")[0] in ("dask", "dask_expr")


def _workers(n_jobs: object) -> int:
    # Threads are cheap but not free: far more than any machine has cores is
    # a mistake, answered before the pool tries to start them.
    jobs = integer(n_jobs, "n_jobs", -MAX_THREADS, MAX_THREADS)
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    if jobs == 0:
        raise ValueError("n_jobs must not be 0: a positive number of threads, or -1 for all cores")
    return jobs if jobs > 0 else max(1, (cores or 1) + 1 + jobs)


def _progress_bar(total: int) -> Any:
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
    refused: dict[int, str] = field(default_factory=dict)

    @property
    def count(self) -> int:
        return len(self.offsets) - 1

    @property
    def lengths(self) -> np.ndarray:
        return np.diff(self.offsets)


def pack_series(
    data: object, *, id_col: str = "unique_id", time_col: str = "ds", value_col: str = "y"
) -> PackedSeries:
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


def _series_values(y: object) -> tuple[np.ndarray | None, str | None]:
    """(values, None) for a 1-D series of real numbers (NaN allowed: the screen
    deals with it), or (None, message) with quorvex.fit's message."""
    try:
        return _as_float_array(y, "y"), None
    except (TypeError, ValueError) as error:
        return None, str(error)


def _pack_sequence(ids: pd.Series, items: Sequence[object]) -> PackedSeries:
    arrays: list[np.ndarray] = []
    refused: dict[int, str] = {}
    for row, item in enumerate(items):
        array, message = _series_values(item)
        if array is None or message is not None:
            refused[row] = str(message)
            array = np.empty(0)
        arrays.append(array)
    lengths = np.fromiter((a.size for a in arrays), dtype=np.int64, count=len(arrays))
    offsets = np.zeros(len(arrays) + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    values = np.concatenate(arrays) if arrays else np.empty(0)
    return PackedSeries(ids, np.ascontiguousarray(values, dtype=np.float64), offsets,
                        refused=refused)


def _pack_long_frame(
    frame: pd.DataFrame, id_col: str, time_col: str, value_col: str
) -> PackedSeries:
    missing = [c for c in (id_col, time_col, value_col) if c not in frame.columns]
    if missing:
        raise ValueError(
            f"data has no column {', '.join(map(repr, missing))}; a long-format DataFrame has "
            f"one row per observation with columns {id_col!r}, {time_col!r} and {value_col!r} "
            "(set id_col, time_col, value_col for other names)"
        )
    if value_col in (id_col, time_col):
        raise ValueError(
            f"value_col {value_col!r} is also the id or time column; they must be three "
            "different columns"
        )
    frame = frame[[id_col, time_col, value_col]]
    # Rows without an id belong to no series: they are kept apart and end up
    # together in one error row (comparisons with a missing id would split
    # them into one series a row, or fail outright for pandas' NA).
    no_id = frame[id_col].isna().to_numpy()
    known = frame[~no_id] if no_id.any() else frame
    if not _sorted_by_series_and_time(known[id_col].to_numpy(), known[time_col].to_numpy()):
        known = known.sort_values([id_col, time_col], kind="stable")
    # Series boundaries from integer codes of the ids: one comparison per row
    # whatever the ids' type.
    codes = pd.factorize(known[id_col])[0]
    starts = np.flatnonzero(codes[1:] != codes[:-1]) + 1
    offsets = np.concatenate(([0], starts, [len(known)])).astype(np.int64)
    if len(known) == 0:
        offsets = np.zeros(1, dtype=np.int64)
    refused = _time_faults(known[time_col], offsets, time_col)
    if no_id.any():
        frame = pd.concat([known, frame[no_id]])
        offsets = np.append(offsets, len(frame))
        refused[len(offsets) - 2] = (
            f"{id_col} is missing in {int(no_id.sum()):,} rows; they belong to no series and "
            "are not fitted"
        )
    else:
        frame = known
    column = frame[value_col]
    if column.dtype.kind in "iuf":
        values = column.to_numpy(dtype=np.float64, na_value=np.nan)
    else:
        # Not plain numbers: each series is read as quorvex.fit reads it, and
        # the ones it would refuse are refused in their rows.
        values = np.full(len(frame), np.nan)
        for row in range(len(offsets) - 1):
            if row in refused:
                continue
            lo, hi = offsets[row], offsets[row + 1]
            array, message = _series_values(column.iloc[lo:hi])
            if message is None:
                values[lo:hi] = array
            else:
                refused[row] = message
    # A refused series reaches the core as NaN, which it turns down at once.
    if refused and not values.flags.writeable:
        values = values.copy()
    for row in refused:
        values[offsets[row] : offsets[row + 1]] = np.nan
    return PackedSeries(
        frame[id_col].iloc[offsets[:-1]].reset_index(drop=True),
        np.ascontiguousarray(values),
        offsets,
        times=frame[time_col].to_numpy(),
        refused=refused,
    )


def _time_faults(times: pd.Series, offsets: np.ndarray, time_col: str) -> dict[int, str]:
    """The series (by row) whose times cannot carry an ARMA fit, each with a
    one-line message: a missing time, a time repeated (two rows with the same
    id and time), or times that are not evenly spaced (numbers, dates and
    periods; other labels are only put in order). `times` runs series by
    series, each in increasing time, as `offsets` cut it. Vectorised over the
    whole frame; only the series found at fault are looked at one by one."""
    count = len(offsets) - 1
    faults: dict[int, str] = {}
    if count == 0:
        return faults
    series_of = np.repeat(np.arange(count), np.diff(offsets))

    gone = times.isna().to_numpy()
    if gone.any():
        per_series = np.bincount(series_of[gone], minlength=count)
        for gap_row in np.flatnonzero(per_series).tolist():
            faults[gap_row] = (
                f"{time_col} is missing (NaT or NaN) in {int(per_series[gap_row]):,} of this "
                "series' rows; every observation needs its time"
            )

    # Equal times sort next to each other: a repeat is an equal neighbour in
    # the same series (compared through integer codes, whatever the type).
    codes = pd.factorize(times)[0]
    repeated = (codes[1:] == codes[:-1]) & (codes[1:] >= 0) & (series_of[1:] == series_of[:-1])
    repeats = np.flatnonzero(repeated)
    rows, first = np.unique(series_of[repeats], return_index=True)
    for row, position in zip(rows.tolist(), repeats[first].tolist(), strict=True):
        faults.setdefault(
            row,
            f"{time_col} repeats {_label(times.iloc[position])} in this series (two rows with "
            "the same id and time); drop or aggregate the repeats first",
        )

    numbers = _time_numbers(times)
    if numbers is None:
        return faults
    lengths = np.diff(offsets)
    candidates = np.flatnonzero(lengths >= 3)  # two times are always evenly spaced
    uneven = candidates[~_evenly_spaced(numbers, offsets[candidates], offsets[candidates + 1])]
    uneven = np.array([row for row in uneven.tolist() if row not in faults], dtype=np.int64)
    if uneven.size and _is_dates(times):
        # Months, quarters, years and business days are regular in the
        # calendar, not in clock ticks.
        uneven = uneven[~_calendar_regular(_wall_clock(times), offsets, uneven)]
    for row in uneven.tolist():
        lo, hi = offsets[row], offsets[row + 1]
        at = _first_uneven(times.iloc[lo:hi], numbers[lo:hi])
        if at is not None:
            faults[row] = (
                f"{time_col} is not evenly spaced: {_label(times.iloc[lo + at])} follows "
                f"{_label(times.iloc[lo + at - 1])} in this series; the ARMA recursions need "
                "equally spaced observations (fill or drop the gap first)"
            )
    return faults


def _evenly_spaced(numbers: np.ndarray, lo: np.ndarray, hi: np.ndarray) -> np.ndarray:
    """For each run numbers[lo[i]:hi[i]] (two values at least), whether its
    steps are all equal and positive (equal to 1e-9 relative for floats)."""
    if lo.size == 0:
        return np.ones(0, dtype=bool)
    # The steps of run i are spacing[lo[i] : hi[i] - 1]: one reduction over
    # each, from pairs of bounds (the reductions between them are dropped),
    # with a spare element so that the last bound is inside the array.
    spacing = np.append(np.diff(numbers), numbers[:1] * 0)
    bounds = np.column_stack([lo, hi - 1]).ravel()
    smallest = np.minimum.reduceat(spacing, bounds)[::2]
    largest = np.maximum.reduceat(spacing, bounds)[::2]
    if numbers.dtype.kind == "f":
        even = largest - smallest <= 1e-9 * np.abs(largest)
    else:
        even = largest == smallest
    return np.asarray(even & (smallest > 0), dtype=bool)


def _is_dates(times: pd.Series) -> bool:
    return times.dtype.kind == "M" or isinstance(times.dtype, pd.DatetimeTZDtype)


def _wall_clock(times: pd.Series) -> pd.Series:
    """Dates as the clock on the wall shows them (a time zone's offset, which
    changes with daylight saving time, taken off)."""
    if isinstance(times.dtype, pd.DatetimeTZDtype):
        naive: pd.Series = times.dt.tz_localize(None)
        return naive
    return times


def _calendar_regular(times: pd.Series, offsets: np.ndarray, rows: np.ndarray) -> np.ndarray:
    """For each series of `rows`, whether its dates follow months (all on the
    first or all on the last day of their month, at one time of day, a
    constant number of months apart: monthly, quarterly, yearly) or business
    days (weekdays one business day or a constant number of them apart, at one
    time of day): the calendar frequencies pandas infers."""
    lengths = offsets[rows + 1] - offsets[rows]
    take = np.repeat(offsets[rows] - np.r_[0, np.cumsum(lengths)[:-1]], lengths)
    take += np.arange(lengths.sum())
    dates = times.iloc[take].reset_index(drop=True)
    lo = np.r_[0, np.cumsum(lengths)[:-1]]
    hi = lo + lengths

    def everywhere(flags: ArrayLike) -> np.ndarray:
        return np.minimum.reduceat(np.asarray(flags, dtype=np.int8), lo).astype(bool)

    time_of_day = (dates - dates.dt.normalize()).to_numpy().view(np.int64)
    one_time = np.minimum.reduceat(time_of_day, lo) == np.maximum.reduceat(time_of_day, lo)
    months = (dates.dt.year * 12 + dates.dt.month).to_numpy(dtype=np.int64)
    monthly = _evenly_spaced(months, lo, hi) & (
        everywhere(dates.dt.day == 1) | everywhere(dates.dt.is_month_end)
    )
    days = dates.to_numpy().astype("datetime64[D]")
    business = everywhere(np.is_busday(days)) & _evenly_spaced(
        np.busday_count(np.datetime64("1970-01-01", "D"), days), lo, hi
    )
    return np.asarray(one_time & (monthly | business), dtype=bool)


def _time_numbers(times: pd.Series) -> np.ndarray | None:
    """The times as numbers whose differences are their steps (dates as wall
    clock ticks, periods as ordinals), or None for labels without a spacing."""
    if isinstance(times.dtype, pd.PeriodDtype):
        return np.asarray(times.array.asi8)
    if _is_dates(times):
        return np.asarray(_wall_clock(times).to_numpy()).view(np.int64)
    if times.dtype.kind == "m":  # durations, as ticks
        return np.asarray(times.to_numpy()).view(np.int64)
    if times.dtype.kind in "iuf":
        kind = times.dtype.kind
        return times.to_numpy(dtype=np.float64 if kind == "f" else None, na_value=0)
    return None


def _first_uneven(times: pd.Series, numbers: np.ndarray) -> int | None:
    """The position of the first time whose step differs from the steps
    before it, or None for dates that follow a frequency pandas infers."""
    if _is_dates(times):
        index = pd.DatetimeIndex(times)
        if infer_frequency(index).freq is not None:
            return None
        # The frequency of the first three dates, followed until it fails.
        freq = infer_frequency(index[:3]).freq
        if freq is None:
            return 2
        expected = pd.date_range(index[0], periods=len(index), freq=freq)
        off = np.flatnonzero(expected != index)
        return int(off[0]) if off.size else None
    spacing = np.diff(numbers)
    if numbers.dtype.kind == "f":
        off = np.abs(spacing - spacing[0]) > 1e-9 * np.abs(spacing).max()
    else:
        off = spacing != spacing[0]
    return int(np.flatnonzero(off)[0]) + 1


def _label(value: object) -> str:
    text = label(value)
    return text if len(text) <= 40 else text[:37] + "..."


def _sorted_by_series_and_time(ids: np.ndarray, times: np.ndarray) -> bool:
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
    for row in rows.tolist():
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


def gap_stuck_runs(
    packed: PackedSeries, policy: str, method: object, options: dict[str, Any]
) -> tuple[PackedSeries, np.ndarray, bool]:
    """The stuck runs of every series (quorvex.fit's stuck_runs): with
    policy "gap" their repeats become missing values and the fits skip them
    (options["skip_missing"] set), except with seasonal differences for a
    method other than mle, which keeps them as quorvex.fit does. Returns the
    series, each one's count of runs (0 for the refused ones) and whether
    the repeats were made gaps."""
    repeats, counts = _core.stuck_readings(packed.values, packed.offsets)
    counts = np.asarray(counts, dtype=np.int64)
    for row in packed.refused:
        counts[row] = 0
    seasonal = options.get("seasonal")
    if policy != "gap" or (seasonal and seasonal[1] > 0 and method != "mle"):
        return packed, counts, False
    if counts.any():
        values = packed.values.copy()
        values[np.asarray(repeats, dtype=bool)] = np.nan
        options["skip_missing"] = True
        packed = PackedSeries(packed.ids, values, packed.offsets, times=packed.times,
                              refused=packed.refused)
    return packed, counts, True


def warn_stuck_rows(counts: np.ndarray, gapped: bool, stacklevel: int = 3) -> None:
    """One warning for a batch whose series have stuck runs."""
    having = int(np.count_nonzero(counts))
    if having:
        done = ("their repeats fitted as missing values" if gapped else "kept in the fits")
        warnings.warn(
            f"fit_many: {having} of {counts.size} series have stuck runs of identical readings "
            f"({int(counts.sum())} runs), {done}; quorvex.fit(y).stuck_runs lists a series' runs",
            UserWarning, stacklevel=stacklevel,
        )


# --- results ----------------------------------------------------------------------------


def fits_frame(
    packed: PackedSeries,
    answer: dict[str, Any],
    p: int,
    q: int,
    id_col: str,
    d: int = 0,
    seasonal: tuple[int, int, int, int] | None = None,
) -> pd.DataFrame:
    """The table of fits: one row per series."""
    status = np.array(answer["status_names"], dtype=object)[answer["status"]]
    error = np.full(packed.count, None, dtype=object)
    error[answer["error_rows"]] = answer["error_messages"]
    for row, message in packed.refused.items():
        error[row] = message
        status[row] = "error"
    columns = {id_col: packed.ids, "n": packed.lengths}
    for j, name in enumerate(param_names(p, q, d, seasonal)):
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


def _repeated(ids: pd.Series, counts: np.ndarray) -> pd.Series:
    """Each id repeated its count of times, on a fresh RangeIndex."""
    repeated: pd.Series = ids.repeat(counts.tolist()).reset_index(drop=True)
    return repeated


def _series_times(packed: PackedSeries) -> np.ndarray:
    if packed.times is not None:
        return packed.times
    starts = np.repeat(packed.offsets[:-1], packed.lengths)
    return np.arange(packed.offsets[-1], dtype=np.int64) - np.asarray(starts, dtype=np.int64)


def _long_frame(
    packed: PackedSeries, id_col: str, time_col: str, columns: dict[str, np.ndarray]
) -> pd.DataFrame:
    return pd.DataFrame({
        id_col: _repeated(packed.ids, packed.lengths),
        time_col: _series_times(packed),
        **columns,
    })


# --- forecasts --------------------------------------------------------------------------


def _forecast_steps(forecast: object) -> int:
    if forecast is None:
        return 0
    return integer(forecast, "forecast", 1, MAX_FORECAST_STEPS)


def _forecast_times(packed: PackedSeries, steps: int) -> np.ndarray:
    """The times of the `steps` periods after each series, series by series,
    as ARMAResult.forecast labels them (quorvex._data.forecast_index). The
    series refused before fitting have no forecasts: with dates, their times
    are NaT."""
    lengths = packed.lengths
    ahead = np.arange(1, steps + 1)
    if packed.times is None:
        positions: np.ndarray = (lengths[:, None] + ahead - 1).reshape(-1)
        return positions
    times = packed.times
    fitted = np.ones(packed.count, dtype=bool)
    fitted[list(packed.refused)] = False
    # Fast path: every fitted series at least three long, all spaced by one
    # constant step (hourly, daily, every 5 units...): the next times are
    # last + h step, which is what forecast_index gives for such an index, as
    # long as the last of them stays inside the type (else forecast_index
    # falls back).
    if fitted.any() and lengths[fitted].min() >= 3 and times.dtype.kind in "iuM":
        steps_seen = np.diff(times)
        within = np.repeat(fitted, lengths)[1:]
        within[packed.offsets[1:-1] - 1] = False
        spacing = steps_seen[within]
        if spacing.size and (spacing == spacing[0]).all() and (spacing[:1] > 0 * spacing[:1]).all():
            last = times[packed.offsets[1:] - 1]
            dates = times.dtype.kind == "M"
            as_int = last.view(np.int64) if dates else last
            step = int(spacing[:1].view(np.int64)[0]) if dates else int(spacing[0])
            if int(as_int[fitted].max()) + step * steps <= np.iinfo(as_int.dtype).max:
                ahead = ahead.astype(np.uint64) if times.dtype.kind == "u" else ahead
                continued = np.asarray(last[:, None] + ahead * spacing[0])
                if dates:
                    continued[~fitted] = np.array("NaT", dtype=times.dtype)
                return continued.reshape(-1)
    labels = []
    for row in range(packed.count):
        lo, hi = packed.offsets[row], packed.offsets[row + 1]
        if not fitted[row] and times.dtype.kind == "M":
            labels.append(np.full(steps, "NaT", dtype=times.dtype))
            continue
        index = pd.Index(times[lo:hi]) if hi > lo else pd.RangeIndex(0)
        labels.append(np.asarray(forecast_index(index, steps)))
    if not labels:
        return np.empty(0)
    try:
        return np.concatenate(labels)
    except (TypeError, ValueError):  # dates for some series, positions for others
        return np.concatenate([a.astype(object) for a in labels])


def _forecast_frame(
    packed: PackedSeries, answer: dict[str, Any], steps: int, z: float, id_col: str,
    time_col: str,
) -> pd.DataFrame:
    mean = answer["forecast_mean"].reshape(-1)
    se = answer["forecast_standard_error"].reshape(-1)
    return pd.DataFrame({
        id_col: _repeated(packed.ids, np.full(packed.count, steps)),
        time_col: _forecast_times(packed, steps),
        "mean": mean,
        "lower": mean - z * se,
        "upper": mean + z * se,
        "se": se,
    })
