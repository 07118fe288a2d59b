"""fit_many with regressors or a time trend: every column of a long frame
besides the id, the time and the target is a regressor (as statsforecast
takes them), and each series is fitted by quorvex.fit with its own rows of
them, on worker threads (the core releases the interpreter lock)."""

from __future__ import annotations

import warnings
from concurrent.futures import ThreadPoolExecutor
from typing import TYPE_CHECKING, Any, cast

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
    future_exog: object = None,
) -> pd.DataFrame | FitMany:
    """fit_many's table (and series outputs and forecasts) for a batch with
    regressors or a time trend, one quorvex.fit a series."""
    from quorvex._batch import FitMany, _forecast_times, _long_frame, pack_series
    from quorvex._fit import fit

    check_future_exog(future_exog, forecast, regressors)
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

    future = (future_rows(cast(pd.DataFrame, future_exog), packed.ids, set(packed.refused),
                          _forecast_times(packed, forecast), regressors, forecast, id_col,
                          time_col)
              if forecast and regressors else None)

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
    # Without a fit (no series, or all refused) the names follow from the
    # order, the trend and the regressors, so that an empty batch (as a Dask
    # partition's metadata) has the columns of a full one.
    names = fitted[0].param_names if fitted else _names_of(orders, fit_options, regressors)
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
    from quorvex._batch import warn_stuck_rows

    warn_stuck_rows(np.array([0 if isinstance(r, str) else len(r.stuck_runs) for r in results],
                             dtype=np.int64),
                    any(not isinstance(r, str) and len(r.stuck_runs) and not r._stuck_kept
                        for r in results))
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
        for i, r in enumerate(results):
            if isinstance(r, str):
                mean.append(np.full(forecast, np.nan))
                se.append(np.full(forecast, np.nan))
            else:
                ahead = r.forecast(forecast, alpha=alpha, exog=_future_exog_of(future, i))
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


def check_future_exog(future_exog: object, forecast: int, regressors: list[str]) -> None:
    """A one-line ValueError unless future_exog fits the call: a long frame
    exactly when forecasts are asked of a batch with regressors."""
    if future_exog is None:
        if forecast and regressors:
            raise ValueError(
                "fit_many's forecasts of a batch with regressors need their future values: pass "
                f"future_exog, a long frame with the id, the time and {', '.join(regressors)} "
                f"for the next {forecast} times of every series"
            )
        return
    if not regressors:
        raise ValueError(
            "future_exog is given but the batch has no regressors (a long frame's columns "
            "besides the id, the time and the value)"
        )
    if not forecast:
        raise ValueError("future_exog holds the regressors of forecasts: pass forecast=steps too")
    if not isinstance(future_exog, pd.DataFrame):
        raise TypeError(
            "future_exog must be a pandas DataFrame in long format, got "
            f"{type(future_exog).__name__}"
        )


def future_rows(
    future: pd.DataFrame, ids: pd.Series, refused: set[int], continued: np.ndarray,
    regressors: list[str], steps: int, id_col: str, time_col: str,
) -> list[pd.DataFrame | None]:
    """Each series' future regressors (steps rows in time order), from a
    long frame like the batch's own, or a one-line ValueError naming the
    first column or series that does not fit. Their times must be the
    `steps` times after the series' last (`continued`, series by series),
    so that no regressor is read at another time than its forecast's. None
    for the series the batch refused (an error row is not forecast)."""
    wanted = [id_col, time_col, *regressors]
    absent = [c for c in wanted if c not in future.columns]
    if absent:
        raise ValueError(
            f"future_exog has no column {absent[0]!r}; it needs {', '.join(map(repr, wanted))}"
        )
    extra = [str(c) for c in future.columns if c not in wanted]
    if extra:
        raise ValueError(
            f"future_exog has the column {extra[0]!r}, which is not a regressor of the batch "
            f"({', '.join(regressors)})"
        )
    groups = {key: rows for key, rows in future.groupby(id_col, sort=False, dropna=False)}
    out: list[pd.DataFrame | None] = []
    for row, key in enumerate(ids):
        if row in refused:
            out.append(None)
            continue
        rows = groups.get(key)
        count = 0 if rows is None else len(rows)
        if count != steps:
            raise ValueError(
                f"future_exog has {count} rows for series {key!r}; forecast={steps} needs "
                f"{steps}, one per future time"
            )
        assert rows is not None
        rows = rows.sort_values(time_col, kind="stable")
        expected = pd.Index(continued[row * steps:(row + 1) * steps])
        given = pd.Index(rows[time_col].to_numpy())
        if not given.equals(expected):
            first = next(i for i in range(steps) if i >= len(given) or given[i] != expected[i])
            raise ValueError(
                f"future_exog's times of series {key!r} are not the {steps} after its last: "
                f"expected {expected[first]}, found {given[first]}"
            )
        out.append(rows[regressors].reset_index(drop=True))
    return out


def _future_exog_of(future: list[pd.DataFrame | None] | None, row: int) -> pd.DataFrame | None:
    return None if future is None else future[row]



def _names_of(orders: tuple[int, int, int], fit_options: dict[str, Any],
              regressors: list[str]) -> list[str]:
    from quorvex._regression import TIME_TREND, trend_terms
    from quorvex._results import param_names

    p, d, q = orders
    _, time = trend_terms(fit_options.get("trend", "c"), d)
    return param_names(p, q, d, None, ([TIME_TREND] if time else []) + regressors)
