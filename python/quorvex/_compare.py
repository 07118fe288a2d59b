"""quorvex.compare: every estimator on one series, side by side."""

from __future__ import annotations

import time
from collections.abc import Iterable
from typing import Any

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

from quorvex._data import as_series
from quorvex._fit import METHODS, Method, check_order, fit
from quorvex._methods import ESTIMATORS
from quorvex._regression import kept_span
from quorvex._results import param_names


def compare(
    y: ArrayLike,
    order: tuple[int, ...] = (1, 0),
    methods: Method | Iterable[Method] = ESTIMATORS,
    **fit_options: Any,
) -> pd.DataFrame:
    """Fit the same ARMA(p, q) model by several methods, side by side.

    Parameters
    ----------
    y : array-like or pandas.Series
        The series, as quorvex.fit takes it.
    order : (int, int) or (int, int, int)
        The AR and MA orders (p, q), or (p, d, q) as in quorvex.fit.
    methods : str or sequence of str
        Methods of quorvex.fit; by default every estimator, quorvex.ESTIMATORS
        (every method but the robust road, which chooses between them).
    **fit_options
        Keyword options of quorvex.fit (start, tol, maxiter,
        enforce_stationarity, enforce_invertibility, outlier_threshold, missing,
        trend, fixed, seasonal_order, exog), the same for every method; the
        columns of the estimates are those of its params (ar.S.L12 .. of a
        seasonal model, the regression coefficients included).

    Returns
    -------
    pandas.DataFrame
        One row per method (index "method"): the estimates (ar.L1 ..,
        ma.L1 .., mean), sigma, converged, n_iter (solver iterations),
        outliers (the number of flagged observations) and seconds (the time
        the fit took).

    Raises
    ------
    TypeError, ValueError
        As quorvex.fit raises them; ValueError also for an empty selection
        of methods or an unknown method.

    Examples
    --------
    >>> import quorvex as qv
    >>> y = qv.simulate(300, phi=[0.6], seed=3)
    >>> y[[50, 150]] += 8.0
    >>> table = qv.compare(y, order=(1, 0), methods=["mle", "mm"])
    >>> list(table.columns)
    ['ar.L1', 'mean', 'sigma', 'converged', 'n_iter', 'outliers', 'seconds']
    >>> table[["ar.L1", "sigma", "outliers"]].round(2)
            ar.L1  sigma  outliers
    method
    mle      0.42   1.16         3
    mm       0.61   0.96         2
    """
    p, d, q = check_order(order)
    if isinstance(methods, str):
        methods = (methods,)
    methods = tuple(methods)
    unknown = [m for m in methods if m not in METHODS]
    if unknown or not methods:
        raise ValueError(f"methods must be a non-empty selection of {', '.join(METHODS)}; "
                         f"got {list(methods)!r}")
    # Missing values are each method's to skip or refuse (quorvex.fit's
    # default): the series is only checked and converted here.
    missing = fit_options.pop("missing", None)
    policy = "skip" if missing is None else missing
    exog = fit_options.get("exog")
    series = as_series(y, missing=policy)
    if exog is not None and series.values.size != len(exog):
        # The regressors' rows follow the series' trimmed ends.
        span = kept_span(y, policy)
        fit_options["exog"] = exog.iloc[span] if isinstance(exog, pd.DataFrame) else (
            np.asarray(exog)[span])
    y = pd.Series(series.values, index=series.index, name=series.name)
    rows = {}
    names = param_names(p, q, d)
    for method in methods:
        began = time.perf_counter()
        res = fit(y, (p, d, q), method, missing=missing, **fit_options)
        seconds = time.perf_counter() - began
        names = res.param_names
        row = dict(res.params)
        row.update(
            sigma=res.sigma,
            converged=res.converged,
            n_iter=res.n_iter,
            outliers=int(res.outliers.sum()),
            seconds=seconds,
        )
        rows[method] = row
    columns = [*names, "sigma", "converged", "n_iter", "outliers", "seconds"]
    table = pd.DataFrame.from_dict(rows, orient="index")[columns]
    table.index.name = "method"
    return table.astype({"converged": bool, "n_iter": np.int64, "outliers": np.int64})
