"""fit_many with regressors or a time trend: every column of a long frame
besides the id, the time and the target is a regressor (as statsforecast
takes them), and each series is fitted by quorvex.fit with its own rows of
them, on worker threads (the core releases the interpreter lock)."""

from __future__ import annotations

import warnings
from concurrent.futures import ThreadPoolExecutor
from typing import TYPE_CHECKING, Any

import numpy as np
import pandas as pd

from quorvex._doubtful import warn_doubtful_rows
from quorvex._limits import MAX_FORECAST_STEPS
from quorvex._results import normal_quantile

if TYPE_CHECKING:
    from quorvex._batch import FitMany
    from quorvex._fit import Method
    from quorvex._results import ARMAResult


def regressor_columns(data: object, id_col: str, time_col: str, value_col: str) -> list[str]:
    """The regressors of a long frame: its columns besides id, time and target."""
    if not isinstance(data, pd.DataFrame):
        return []
    return [str(c) for c in data.columns if c not in (id_col, time_col, value_col)]


def fit_many_regression(
    data: object,
    orders: tuple[int, int, int],
    method: Method,
    regressors: list[str],
    fit_options: dict[str, Any],
    *,
    n_jobs: int,
    id_col: str,
    time_col: str,
    value_col: str,
    return_residuals: bool,
    return_cleaned: bool,
    forecast: int,
    alpha: float,
) -> pd.DataFrame | FitMany:
    """fit_many's table (and series outputs and forecasts) for a batch with
    regressors or a time trend, one quorvex.fit a series."""
    from quorvex._batch import FitMany, _forecast_times, _long_frame, pack_series
    from quorvex._fit import fit

    if forecast and regressors:
        raise ValueError(
            "fit_many cannot forecast with regressors: their future values are unknown to it; "
            "fit the series with quorvex.fit and pass exog to forecast"
        )
    z = normal_quantile(alpha) if forecast else np.nan
    # The series' rows in fit_many's order: packing the row positions as the
    # values finds each series' rows (and the series refused for their ids or
    # times) exactly as a batch without regressors.
    if isinstance(data, pd.DataFrame):
        frame = data.reset_index(drop=True)
        at = np.arange(len(frame), dtype=float)
        positions = frame[[id_col, time_col]].assign(**{value_col: at})
        packed = pack_series(positions, id_col=id_col, time_col=time_col, value_col=value_col)
        rows = [packed.values[lo:hi].astype(np.int64)
                for lo, hi in zip(packed.offsets[:-1], packed.offsets[1:], strict=True)]
        series = [frame[value_col].iloc[r].to_numpy() for r in rows]
        exog = [frame[regressors].iloc[r].reset_index(drop=True) if regressors else None
                for r in rows]
    else:
        packed = pack_series(data, id_col=id_col, time_col=time_col, value_col=value_col)
        series = [packed.values[lo:hi]
                  for lo, hi in zip(packed.offsets[:-1], packed.offsets[1:], strict=True)]
        exog = [None] * len(series)
    if forecast * packed.count > MAX_FORECAST_STEPS:
        raise ValueError(
            f"forecast={forecast:,} steps for {packed.count:,} series make "
            f"{forecast * packed.count:,} rows, above the limit of {MAX_FORECAST_STEPS:,}"
        )

    def one(row: int) -> ARMAResult | str:
        if row in packed.refused:
            return packed.refused[row]
        try:
            return fit(series[row], orders, method, exog=exog[row], **fit_options)
        except (TypeError, ValueError) as error:
            return str(error)

    # The doubtful fits are warned about once for the table, not once a series.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        with ThreadPoolExecutor(max_workers=n_jobs) as pool:
            results = list(pool.map(one, range(packed.count)))

    fitted = [r for r in results if not isinstance(r, str)]
    names = fitted[0].param_names if fitted else []
    table: dict[str, Any] = {id_col: packed.ids, "n": [
        r.nobs if not isinstance(r, str) else int(packed.lengths[i])
        for i, r in enumerate(results)]}
    for j, name in enumerate(names):
        table[name] = [np.nan if isinstance(r, str) else float(r.params.iloc[j]) for r in results]
    table["sigma"] = [np.nan if isinstance(r, str) else r.sigma for r in results]
    table["converged"] = [False if isinstance(r, str) else r.converged for r in results]
    table["status"] = pd.Series(
        ["error" if isinstance(r, str) else r.status for r in results], dtype=object)
    table["iterations"] = [0 if isinstance(r, str) else r.n_iter for r in results]
    table["n_outliers"] = [0 if isinstance(r, str) else int(r.outliers.sum()) for r in results]
    table["error"] = pd.Series([r if isinstance(r, str) else None for r in results], dtype=object)
    fits = pd.DataFrame(table)
    warn_doubtful_rows(fits["status"].tolist(), "fit_many")
    if not (return_residuals or return_cleaned or forecast):
        return fits

    outputs = None
    if return_residuals or return_cleaned:
        columns = {}
        for key, wanted in (("residuals", return_residuals), ("cleaned", return_cleaned)):
            if wanted:
                columns[key] = np.concatenate([
                    np.full(len(series[i]), np.nan) if isinstance(r, str)
                    else _padded(r, key, len(series[i])) for i, r in enumerate(results)
                ]) if results else np.empty(0)
        outputs = _long_frame(packed, id_col, time_col, columns)
    forecasts = None
    if forecast:
        mean, se = [], []
        for r in results:
            if isinstance(r, str):
                mean.append(np.full(forecast, np.nan))
                se.append(np.full(forecast, np.nan))
            else:
                ahead = r.forecast(forecast, alpha=alpha)
                mean.append(ahead["mean"].to_numpy())
                se.append(ahead["se"].to_numpy())
        m = np.concatenate(mean) if mean else np.empty(0)
        s = np.concatenate(se) if se else np.empty(0)
        forecasts = pd.DataFrame({
            id_col: packed.ids.repeat(forecast).reset_index(drop=True),
            time_col: _forecast_times(packed, forecast),
            "mean": m, "lower": m - z * s, "upper": m + z * s, "se": s,
        })
    return FitMany(fits, outputs, forecasts)


def _padded(res: ARMAResult, key: str, length: int) -> np.ndarray:
    """A series output over the series' whole length (NaN where a missing end
    was dropped; a fit keeps the run from the first to the last value)."""
    values = (res.residuals if key == "residuals" else res.cleaned).to_numpy()
    if values.size == length:
        return values
    out = np.full(length, np.nan)
    out[: values.size] = values
    return out
