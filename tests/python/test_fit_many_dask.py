"""quorvex.dask.fit_many on a LocalCluster of two workers: the same rows as
quorvex.fit_many in memory, from a Dask DataFrame whose series straddle
partitions, from one indexed by the id, and from a bag of (id, array) pairs."""

import numpy as np
import pandas as pd
import pytest

distributed = pytest.importorskip("distributed", reason="needs the extra quorvex[dask]")
dd = pytest.importorskip("dask.dataframe")
import dask.bag as db  # noqa: E402

import _quorvex  # noqa: E402
import quorvex as qv  # noqa: E402
import quorvex.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    # Worker threads in this process: a cluster that starts in a fraction of a
    # second on a small machine, and still runs every partition as a task. Its
    # scheduler serves HTTP on a free port (":0"): on the default one (8787,
    # also taken without a dashboard) a second run on the same machine makes
    # it warn, and warnings fail the tests.
    with (
        distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                 dashboard_address=":0") as cluster,
        distributed.Client(cluster) as client,
    ):
        yield client


@pytest.fixture(scope="module")
def long_frame():
    parts = []
    for i in range(10):
        y = _quorvex.simulate([0.6], [0.2], float(i), 50 + 10 * i, seed=70 + i)
        parts.append(pd.DataFrame({"unique_id": f"id{i:02d}", "ds": np.arange(len(y)), "y": y}))
    parts.append(pd.DataFrame({"unique_id": "short", "ds": [0, 1, 2], "y": [1.0, 2.0, 0.5]}))
    return pd.concat(parts, ignore_index=True)


def _by_id(frame):
    return frame.sort_values("unique_id").reset_index(drop=True)


def test_dask_dataframe_rows_equal_the_local_rows(client, long_frame):
    # Four partitions cut through the series: the shuffle puts each series
    # back into one partition before it is fitted.
    ddf = dd.from_pandas(long_frame, npartitions=4, sort=False)
    local = qv.fit_many(ddf.compute(), (1, 1), "bip_mm")  # the same data, in memory
    lazy = quorvex.dask.fit_many(ddf, (1, 1), "bip_mm")
    assert isinstance(lazy, dd.DataFrame)
    assert list(lazy.columns) == list(local.columns)
    pd.testing.assert_frame_equal(_by_id(lazy.compute()), local)

    by_index = ddf.set_index("unique_id", npartitions=3)
    assert by_index.known_divisions
    through_fit_many = qv.fit_many(by_index, (1, 1), "bip_mm", backend="dask")
    pd.testing.assert_frame_equal(_by_id(through_fit_many.compute()), local)


def test_dask_takes_the_extra_columns_as_regressors(client, long_frame):
    rng = np.random.default_rng(5)
    frame = long_frame[long_frame.unique_id != "short"].assign(
        price=lambda f: rng.normal(size=len(f)))
    frame = frame.assign(y=frame.y + 2.0 * frame.price)
    ddf = dd.from_pandas(frame, npartitions=3, sort=False)
    local = qv.fit_many(ddf.compute(), (1, 0), "mle")  # the same data, in memory
    lazy = quorvex.dask.fit_many(ddf, (1, 0), "mle")
    assert list(lazy.columns) == list(local.columns)
    assert "price" in local.columns
    pd.testing.assert_frame_equal(_by_id(lazy.compute()), local)


def test_dask_bag_rows_equal_the_local_rows(client, long_frame):
    series = {key: group["y"].to_numpy() for key, group in long_frame.groupby("unique_id")}
    local = qv.fit_many(series, (2, 0), "mle", tol=1e-8)
    bag = db.from_sequence(list(series.items()), npartitions=3)
    fits = quorvex.dask.fit_many(bag, (2, 0), "mle", tol=1e-8).compute()
    # A bag's ids are whatever objects it holds: an object column.
    assert fits["unique_id"].dtype == object
    local["unique_id"] = local["unique_id"].astype(object)
    pd.testing.assert_frame_equal(_by_id(fits), local)


def test_rows_without_an_id_make_one_error_row(client, long_frame):
    # Object ids become Dask's string type, whose missing value is NA; rows
    # without an id in several partitions end in one error row.
    orphans = pd.DataFrame({"unique_id": [None] * 4, "ds": np.arange(4), "y": np.ones(4)})
    frame = pd.concat([orphans.iloc[:2], long_frame, orphans.iloc[2:]], ignore_index=True)
    ddf = dd.from_pandas(frame.astype({"unique_id": object}), npartitions=4, sort=False)
    fits = quorvex.dask.fit_many(ddf, (1, 1), "bip_mm").compute()
    assert len(fits) == long_frame["unique_id"].nunique() + 1
    orphan = fits[fits["unique_id"].isna()]
    assert orphan["n"].tolist() == [4] and orphan["status"].tolist() == ["error"]
    assert "unique_id is missing in 4 rows" in orphan["error"].iloc[0]
    local = qv.fit_many(long_frame, (1, 1), "bip_mm")
    fitted = _by_id(fits.dropna(subset=["unique_id"]))
    np.testing.assert_array_equal(fitted["ar.L1"], local["ar.L1"])


def test_mistakes_fail_on_the_client(long_frame):
    ddf = dd.from_pandas(long_frame, npartitions=2)
    with pytest.raises(TypeError, match="unexpected option"):
        quorvex.dask.fit_many(ddf, (1, 1), tolerance=1.0)
    with pytest.raises(ValueError, match="id_col 'status'"):
        quorvex.dask.fit_many(ddf, (1, 1), id_col="status")
    with pytest.raises(ValueError, match="no column 'series'"):
        quorvex.dask.fit_many(ddf, (1, 1), id_col="series")
    with pytest.raises(TypeError, match="backend='dask'"):
        qv.fit_many(ddf, (1, 1))
