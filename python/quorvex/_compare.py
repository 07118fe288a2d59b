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
from quorvex._results import param_names

ESTIMATORS: tuple[Method, ...] = ("ols", "mle", "s", "mm", "ftau", "bip_mm")


def compare(
    y: ArrayLike,
    order: tuple[int, int] = (1, 0),
    methods: Method | Iterable[Method] = ESTIMATORS,
    **fit_options: Any,
) -> pd.DataFrame:
    """Fit the same ARMA(p, q) model by each of `methods` and return one row per
    method: the estimates (ar.L1 .., ma.L1 .., mean), sigma, convergence, the
    solver iterations, the number of flagged outliers and the time taken in
    seconds. Further keyword arguments go to quorvex.fit."""
    p, q = check_order(order)
    if isinstance(methods, str):
        methods = (methods,)
    methods = tuple(methods)
    unknown = [m for m in methods if m not in METHODS]
    if unknown or not methods:
        raise ValueError(f"methods must be a non-empty selection of {', '.join(METHODS)}; "
                         f"got {list(methods)!r}")
    series = as_series(y, missing=fit_options.pop("missing", "raise"))
    y = pd.Series(series.values, index=series.index, name=series.name)
    rows = {}
    for method in methods:
        began = time.perf_counter()
        res = fit(y, (p, q), method, **fit_options)
        seconds = time.perf_counter() - began
        row = dict(res.params)
        row.update(
            sigma=res.sigma,
            converged=res.converged,
            n_iter=res.n_iter,
            outliers=int(res.outliers.sum()),
            seconds=seconds,
        )
        rows[method] = row
    columns = [*param_names(p, q), "sigma", "converged", "n_iter", "outliers", "seconds"]
    table = pd.DataFrame.from_dict(rows, orient="index")[columns]
    table.index.name = "method"
    return table.astype({"converged": bool, "n_iter": np.int64, "outliers": np.int64})
