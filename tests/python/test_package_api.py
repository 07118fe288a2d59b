"""The public functions of the package: signatures, simulate's seeds and
index, compare's table, and the re-exported records."""

import inspect

import numpy as np
import pandas as pd
import pytest

import _quorvex
import quorvex as qv


def test_every_public_callable_has_a_signature():
    for name in qv.__all__:
        obj = getattr(qv, name)
        if inspect.isfunction(obj):
            inspect.signature(obj)
    for name, member in inspect.getmembers(qv.ARMAResult, inspect.isfunction):
        if not name.startswith("_"):
            inspect.signature(member)
    assert list(inspect.signature(qv.fit).parameters)[:3] == ["y", "order", "method"]


def test_simulate_seeds():
    a = qv.simulate(200, phi=[0.5], theta=[0.2], mu=1.0, seed=7)
    b = qv.simulate(200, phi=[0.5], theta=[0.2], mu=1.0, seed=7)
    np.testing.assert_array_equal(a, b)
    c = qv.simulate(200, phi=[0.5], seed=0)
    np.testing.assert_array_equal(c, qv.simulate(200, phi=[0.5], seed=0))
    g1, g2 = np.random.default_rng(3), np.random.default_rng(3)
    first = qv.simulate(50, phi=[0.5], seed=g1)
    assert not np.array_equal(first, qv.simulate(50, phi=[0.5], seed=g1))  # the stream moves on
    np.testing.assert_array_equal(first, qv.simulate(50, phi=[0.5], seed=g2))
    assert not np.array_equal(qv.simulate(50, seed=None), qv.simulate(50, seed=None))


def test_simulate_scale_and_mean_follow_the_engine():
    unit = _quorvex.simulate([0.5], [0.2], 0.0, 100, burn_in=100, seed=12345)
    # The engine seed comes from the Generator; with it, sigma and mu are an
    # affine map of the engine's unit series.
    seed = int(np.random.default_rng(4).integers(1, 2**31))
    unit = _quorvex.simulate([0.5], [0.2], 0.0, 100, burn_in=100, seed=seed)
    y = qv.simulate(100, phi=[0.5], theta=[0.2], mu=3.0, sigma=2.0, seed=4)
    np.testing.assert_allclose(y, 3.0 + 2.0 * unit, rtol=1e-14)


def test_simulate_with_index_and_mistakes():
    dates = pd.date_range("2024-01-01", periods=30, freq="D")
    y = qv.simulate(30, phi=[0.5], seed=1, index=dates, name="level")
    assert isinstance(y, pd.Series) and y.name == "level"
    pd.testing.assert_index_equal(y.index, dates)
    for kwargs, error in [
        ({"seed": -1}, ValueError), ({"seed": "x"}, TypeError), ({"seed": 1.5}, TypeError),
        ({"sigma": -1.0}, ValueError), ({"phi": [1.5]}, ValueError),
        ({"index": dates[:5]}, ValueError),
    ]:
        with pytest.raises(error):
            qv.simulate(30, **kwargs)


def test_compare_table():
    y = qv.simulate(300, phi=[0.6], theta=[0.3], mu=2.0, seed=2)
    y[[40, 150]] += 9.0
    table = qv.compare(y, (1, 1))
    assert list(table.index) == list(qv.ESTIMATORS)
    assert list(table.columns) == ["ar.L1", "ma.L1", "mean", "sigma", "converged", "n_iter",
                                   "outliers", "seconds"]
    for method in ("ols", "bip_mm"):
        assert table.loc[method, "ar.L1"] == qv.fit(y, (1, 1), method).phi[0]
    assert table["converged"].dtype == bool
    with pytest.raises(ValueError, match="methods must be"):
        qv.compare(y, (1, 1), methods=["ols", "lasso"])


def test_records_are_re_exported():
    assert qv.arma_model is _quorvex.arma_model
    assert qv.estimation_method is _quorvex.estimation_method
