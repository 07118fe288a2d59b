"""quorvex.dask: fit_many on a Dask DataFrame or a Dask bag of series, one
partition at a time on the workers of a dask.distributed cluster (or of any
Dask scheduler).

    import quorvex.dask
    fits = quorvex.dask.fit_many(ddf, order=(1, 1), method="mm")   # lazy
    fits.compute()

Each partition is fitted by quorvex.fit_many on the worker that holds it, so a
partition must hold whole series: a Dask DataFrame is shuffled on the id
column first (unless it is indexed by the id with known divisions, as after
set_index, or the caller says it is already partitioned by series). The result
is a Dask DataFrame with the columns of quorvex.fit_many, one row per series;
a DataFrame's columns besides the id, the time and the value are regressors,
as for quorvex.fit_many.
Dask and dask.distributed are an optional extra: pip install 'quorvex[dask]'.
"""

from __future__ import annotations

try:
    import dask
    import dask.bag
    import dask.dataframe as dd
    from dask.delayed import delayed
except ImportError:
    raise ImportError(
        "quorvex.dask needs Dask, an optional extra of quorvex: pip install 'quorvex[dask]' "
        "(dask[dataframe] and distributed)"
    ) from None

from collections.abc import Sequence
from typing import Any, cast

import pandas as pd
from numpy.typing import ArrayLike

from quorvex import _core
from quorvex._batch import check_column_names
from quorvex._batch import fit_many as _fit_many_here
from quorvex._fit import Method, check_order, fitting_options


def fit_many(
    data: dd.DataFrame | dask.bag.Bag,
    order: tuple[int, ...] = (1, 1),
    method: Method = "mle",
    *,
    n_jobs: int = 1,
    id_col: str = "unique_id",
    time_col: str = "ds",
    value_col: str = "y",
    partitioned: bool = False,
    **fit_options: Any,
) -> dd.DataFrame:
    """Fit an ARMA(p, q) model to every series of a Dask collection.

    Parameters
    ----------
    data : dask.dataframe.DataFrame or dask.bag.Bag
        A long-format Dask DataFrame (columns id_col, time_col, value_col, or
        indexed by id_col; any other column a regressor), or a bag of (id, 1-D
        array) pairs.
    order, method, id_col, time_col, value_col, **fit_options
        As for quorvex.fit_many, with its error rows: the rows of a missing id
        (Dask turns object ids into strings, whose missing value is NA) are
        one error row, whichever partitions they come from.
    n_jobs : int
        Threads of each partition's batch on its worker. The default 1 leaves
        the parallelism to Dask (one task per worker thread); on workers with
        one thread and several cores, raise it.
    partitioned : bool
        The DataFrame already keeps every series within one partition: skip
        the shuffle on the id column.

    Returns
    -------
    dask.dataframe.DataFrame
        One row per series, partition by partition; call .compute() for a
        pandas DataFrame.

    Raises
    ------
    TypeError
        data is not a Dask DataFrame or bag; order not (p, q) or (p, d, q) integers;
        an option quorvex.fit does not have.
    ValueError
        An unknown method or a bad option value; a DataFrame without the id
        column that is not indexed by it.

    Examples
    --------
    >>> import dask.dataframe as dd
    >>> import numpy as np
    >>> import pandas as pd
    >>> import quorvex as qv
    >>> import quorvex.dask
    >>> rng = np.random.default_rng(3)
    >>> df = pd.DataFrame({"unique_id": np.repeat(["a", "b", "c", "d"], 150),
    ...                    "ds": np.tile(np.arange(150), 4),
    ...                    "y": rng.standard_normal(600)})
    >>> ddf = dd.from_pandas(df, npartitions=2)
    >>> fits = quorvex.dask.fit_many(ddf, (1, 0), "mle")
    >>> table = fits.compute(scheduler="sync").sort_values("unique_id")
    >>> print(table[["unique_id", "n", "status"]].to_string(index=False))
    unique_id   n    status
            a 150 converged
            b 150 converged
            c 150 converged
            d 150 converged
    """
    p, d, q = check_order(order)
    # A wrong option or column name fails here, not on the workers.
    check_column_names(id_col, time_col, p, q, d)
    regressors = ([str(c) for c in data.columns if c not in (id_col, time_col, value_col)]
                  if isinstance(data, dd.DataFrame) else [])
    fitting_options(method, fit_options, "fit_many", (p, d, q), time_trend=True,
                    regressors=regressors)
    _core.check_order(method, p, q)
    settings = dict(order=(p, d, q), method=method, n_jobs=n_jobs, id_col=id_col, time_col=time_col,
                    value_col=value_col, **fit_options)
    # The text columns (status, error) stay as fit_many makes them: Dask would
    # otherwise turn them into its own string type, and the same call would give
    # other types on a cluster than in memory.
    with dask.config.set({"dataframe.convert-string": False}):
        return _fit_lazily(data, settings, partitioned)


def _fit_lazily(data: object, settings: dict[str, Any], partitioned: bool) -> dd.DataFrame:
    id_col = settings["id_col"]
    if isinstance(data, dd.DataFrame):
        frame = _whole_series_per_partition(data, id_col, partitioned)
        meta = _fit_partition(frame._meta, settings)
        fitted: dd.DataFrame = frame.map_partitions(_fit_partition, settings, meta=meta)
        return fitted
    if isinstance(data, dask.bag.Bag):
        meta = _fit_pairs([], settings)
        parts = [delayed(_fit_pairs)(part, settings) for part in data.to_delayed()]
        gathered: dd.DataFrame = dd.from_delayed(parts, meta=meta, verify_meta=False)
        return gathered
    raise TypeError(
        "quorvex.dask.fit_many takes a Dask DataFrame or a Dask bag of (id, array) pairs, got "
        f"{type(data).__name__}; use quorvex.fit_many for data in memory"
    )


def _whole_series_per_partition(
    frame: dd.DataFrame, id_col: str, partitioned: bool
) -> dd.DataFrame:
    if id_col not in frame.columns:
        if frame.index.name != id_col:
            raise ValueError(
                f"the Dask DataFrame has no column {id_col!r} and is not indexed by it; set "
                "id_col to the column that names the series"
            )
        # An index with known divisions (set_index) keeps each id in one
        # partition; otherwise the id goes back to a column and is shuffled on.
        if frame.known_divisions or partitioned:
            return frame
        frame = frame.reset_index()
    if partitioned:
        return frame
    shuffled: dd.DataFrame = frame.shuffle(on=id_col)
    return shuffled


def _fit_partition(part: pd.DataFrame, settings: dict[str, Any]) -> pd.DataFrame:
    if settings["id_col"] not in part.columns and part.index.name == settings["id_col"]:
        part = part.reset_index()
    # Every other column is a regressor, as for the local fit_many: a
    # partition is a long frame like the one fit_many takes in memory, so the
    # same call gives the same table on a cluster.
    # Only the table of fits is asked for (see fit_many): a DataFrame.
    return cast(pd.DataFrame, _fit_many_here(part, **settings))


def _fit_pairs(pairs: Sequence[tuple[Any, ArrayLike]], settings: dict[str, Any]) -> pd.DataFrame:
    ids = [pair[0] for pair in pairs]
    series = [pair[1] for pair in pairs]
    fits = cast(pd.DataFrame, _fit_many_here(series, **settings))
    # The bag's ids are whatever objects the caller used: kept as they are.
    fits[settings["id_col"]] = pd.Series(ids, dtype=object)
    return fits
