"""fit_many(order="auto"): the automatic choice of quorvex.auto_fit for every
series of a batch, one series per worker thread.

The core's batch road fits one order for every series, so the automatic
choice, whose search differs from series to series, runs here instead: a
pool of Python threads, each running the whole choice of one series. The
fits inside release the interpreter lock, so the threads fit side by side;
the Python between the fits (the search's bookkeeping) is what they share the
lock for."""

from __future__ import annotations

import inspect
import math
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import TYPE_CHECKING, Any

import numpy as np
import pandas as pd

from quorvex._auto import _choose, _Settings, _settings, auto_fit
from quorvex._data import Series
from quorvex._doubtful import warn_doubtful_rows
from quorvex._fit import missing_policy
from quorvex._limits import shown
from quorvex._results import ARMAResult, normal_quantile

if TYPE_CHECKING:
    from quorvex._batch import FitMany, PackedSeries

# auto_fit's own options, which fit_many(order="auto") takes beside those of
# quorvex.fit; n_jobs and missing are fit_many's.
AUTO_OPTIONS = {
    name: parameter.default
    for name, parameter in inspect.signature(auto_fit).parameters.items()
    if parameter.kind is inspect.Parameter.KEYWORD_ONLY and name not in ("n_jobs", "missing")
}


def _one(packed: PackedSeries, row: int, settings: _Settings) -> ARMAResult | str:
    lo, hi = int(packed.offsets[row]), int(packed.offsets[row + 1])
    values = packed.values[lo:hi]
    index = pd.RangeIndex(hi - lo) if packed.times is None else pd.Index(packed.times[lo:hi])
    try:
        return _choose(Series(values, index, None), settings)
    except ValueError as error:
        return str(error)


def fit_many_auto(
    data: object,
    order: object,
    method: object,
    *,
    n_jobs: int,
    progress: bool,
    id_col: str,
    time_col: str,
    value_col: str,
    return_residuals: bool,
    return_cleaned: bool,
    forecast: int | None,
    alpha: float,
    fit_options: dict[str, Any],
) -> pd.DataFrame | FitMany:
    """fit_many with order="auto" (see quorvex.fit_many)."""
    from quorvex._batch import (
        FitMany,
        _forecast_steps,
        _forecast_times,
        _long_frame,
        _progress_bar,
        _repeated,
        _workers,
        check_column_names,
        pack_series,
        screen_series,
    )

    if order != "auto":
        raise ValueError(f"order must be (p, q), (p, d, q) or 'auto'; got {shown(order)}")
    given = dict(fit_options)
    missing = given.pop("missing", None)
    auto = {name: given.pop(name, default) for name, default in AUTO_OPTIONS.items()}
    settings = _settings(
        method, m=auto["m"], d=auto["d"], D=auto["D"],
        limits=(auto["max_p"], auto["max_q"], auto["max_P"], auto["max_Q"]),
        max_order=auto["max_order"], max_d=auto["max_d"], max_D=auto["max_D"],
        stepwise=auto["stepwise"], criterion=auto["criterion"], alpha=auto["alpha"],
        n_jobs=1, fallback=auto["fallback"], fit_options=given,
    )
    check_column_names(id_col, time_col, 0, 0)
    steps = _forecast_steps(forecast)
    z = normal_quantile(alpha) if steps else math.nan
    workers = _workers(n_jobs)
    policy = missing_policy(missing, "ols", 1)
    packed = screen_series(
        pack_series(data, id_col=id_col, time_col=time_col, value_col=value_col), policy)

    rows = [row for row in range(packed.count) if row not in packed.refused]
    bar = _progress_bar(packed.count) if progress else None
    lock = threading.Lock()

    def run(row: int) -> ARMAResult | str:
        try:
            return _one(packed, row, settings)
        finally:
            if bar is not None:
                with lock:
                    bar.update(1)

    try:
        if workers == 1 or len(rows) <= 1:
            outcomes = [run(row) for row in rows]
        else:
            with ThreadPoolExecutor(max_workers=min(workers, len(rows))) as pool:
                outcomes = list(pool.map(run, rows))
    finally:
        if bar is not None:
            bar.close()
    results: dict[int, ARMAResult | str] = dict(packed.refused)
    results.update(zip(rows, outcomes, strict=True))

    fits = _fits_table(packed, results, id_col, settings.criterion)
    warn_doubtful_rows(fits["status"].tolist(), "fit_many")
    if not (return_residuals or return_cleaned or steps):
        return fits
    series = None
    if return_residuals or return_cleaned:
        columns = {}
        for name, wanted in (("residuals", return_residuals), ("cleaned", return_cleaned)):
            if wanted:
                columns[name] = np.concatenate([
                    _output(results[row], name, int(packed.lengths[row]))
                    for row in range(packed.count)
                ]) if packed.count else np.empty(0)
        series = _long_frame(packed, id_col, time_col, columns)
    forecasts = None
    if steps:
        mean = np.full((packed.count, steps), np.nan)
        se = np.full((packed.count, steps), np.nan)
        for row, res in results.items():
            if isinstance(res, ARMAResult):
                table = res.forecast(steps)
                mean[row], se[row] = table["mean"].to_numpy(), table["se"].to_numpy()
        flat_mean, flat_se = mean.reshape(-1), se.reshape(-1)
        forecasts = pd.DataFrame({
            id_col: _repeated(packed.ids, np.full(packed.count, steps)),
            time_col: _forecast_times(packed, steps),
            "mean": flat_mean, "lower": flat_mean - z * flat_se,
            "upper": flat_mean + z * flat_se, "se": flat_se,
        })
    return FitMany(fits, series, forecasts)


def _output(res: ARMAResult | str, name: str, length: int) -> np.ndarray:
    if isinstance(res, str):
        return np.full(length, np.nan)
    out: np.ndarray = getattr(res, name).to_numpy(dtype=np.float64)
    return out


def _fits_table(
    packed: PackedSeries, results: dict[int, ARMAResult | str], id_col: str, criterion: str
) -> pd.DataFrame:
    """One row per series: the id, n, the chosen model (its name, p, d, q, P,
    D, Q, s), its criterion and the number of models tried, the estimates
    (the union of the chosen models' parameters, NaN where a model has none),
    sigma, converged, status, iterations, n_outliers and error."""
    records = []
    names: dict[str, None] = {}
    for row in range(packed.count):
        res = results[row]
        record: dict[str, Any] = {id_col: packed.ids.iloc[row], "n": int(packed.lengths[row])}
        if isinstance(res, str):
            record.update(status="error", error=res, converged=False)
        else:
            order = res.order
            p, d, q = (order[0], 0, order[1]) if len(order) == 2 else order
            P, D, Q, s = res.seasonal_order or (0, 0, 0, 0)
            assert res.search is not None
            record.update(
                model=res.model_name, p=p, d=d, q=q, P=P, D=D, Q=Q, s=s,
                criterion=_criterion(res, criterion), models=len(res.search),
            )
            for name, value in res.params.items():
                names[str(name)] = None
                record[str(name)] = float(value)
            record.update(
                sigma=res.sigma, converged=res.converged, status=res.status,
                iterations=res.n_iter, n_outliers=int(res.outliers.sum()), error=None,
            )
        records.append(record)
    columns = [id_col, "n", "model", "p", "d", "q", "P", "D", "Q", "s", "criterion", "models",
               *sorted(names, key=_param_key), "sigma", "converged", "status", "iterations",
               "n_outliers", "error"]
    table = pd.DataFrame.from_records(records, columns=columns)
    for name in ("p", "d", "q", "P", "D", "Q", "s", "models", "iterations", "n_outliers"):
        table[name] = table[name].astype("Int64")
    table["converged"] = table["converged"].astype(bool)
    table["status"] = table["status"].astype(object)
    table["error"] = pd.Series(
        [None if isinstance(e, float) else e for e in table["error"]], dtype=object)
    return table


def _param_key(name: str) -> tuple[int, int]:
    """Parameters in statsmodels' order: ar.L, ma.L, ar.S.L, ma.S.L by lag,
    then mean and drift."""
    for rank, prefix in enumerate(("ar.L", "ma.L", "ar.S.L", "ma.S.L")):
        if name.startswith(prefix) and name[len(prefix):].isdigit():
            return rank, int(name[len(prefix):])
    return 4, 0 if name == "mean" else 1


def _criterion(res: ARMAResult, criterion: str) -> float:
    assert res.search is not None
    return float(res.search.loc[res.search["chosen"], criterion].iloc[0])
