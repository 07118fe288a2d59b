"""quorvex.ndiffs and the KPSS statistic behind it: the statistic against
statsmodels' kpss, the proposed d on series of known integration order, and
the rank version on a random walk with huge spikes."""

import warnings

import numpy as np
import pytest

import quorvex as qv
from quorvex import _core

WALK = np.cumsum(np.random.default_rng(1).standard_normal(400))


@pytest.mark.parametrize("lags", [None, 0, 3, 20])
@pytest.mark.parametrize("name", ["walk", "noise", "ar"])
def test_kpss_matches_statsmodels(name, lags):
    from statsmodels.tsa.stattools import kpss

    y = {"walk": WALK, "noise": np.random.default_rng(2).standard_normal(250),
         "ar": np.asarray(qv.simulate(500, phi=[0.6], seed=2))}[name]
    nlags = int(np.floor(4 * (len(y) / 100) ** 0.25)) if lags is None else lags
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # statsmodels warns when the statistic leaves its table
        expected = kpss(y, regression="c", nlags=nlags)[0]
    assert _core.kpss(y, lags) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize(
    "y, d",
    [(np.random.default_rng(4).standard_normal(300), 0), (WALK, 1), (np.cumsum(WALK), 2)],
    ids=["white noise", "random walk", "twice integrated"],
)
def test_ndiffs_finds_the_integration_order(y, d):
    assert qv.ndiffs(y) == d
    assert qv.ndiffs(y, robust=True) == d


def test_the_rank_version_is_not_fooled_by_huge_spikes():
    rng = np.random.default_rng(0)
    y = np.cumsum(rng.standard_normal(300))
    y[[60, 150, 240]] += [1000.0, -1000.0, 1000.0]
    # The spikes swamp the ordinary statistic's variance and hide the unit root.
    assert qv.ndiffs(y) == 0
    assert qv.ndiffs(y, robust=True) == 1


@pytest.mark.parametrize(
    "kwargs, error, message",
    [({"alpha": 0.2}, ValueError, "alpha must be one of"),
     ({"alpha": True}, ValueError, "alpha must be one of"),
     ({"max_d": 3}, ValueError, "max_d must be between 0 and 2"),
     ({"max_d": 1.5}, TypeError, "max_d must be an integer")],
)
def test_ndiffs_rejects_bad_arguments(kwargs, error, message):
    with pytest.raises(error, match=message):
        qv.ndiffs(WALK, **kwargs)


def test_short_and_constant_series():
    with pytest.raises(ValueError, match="needs at least 4"):
        qv.ndiffs([1.0, 2.0, 3.0], max_d=1)
    assert qv.ndiffs(np.full(50, 3.0)) == 0  # no variation: nothing to difference
    with pytest.raises(ValueError, match="lags = 10 must lie in"):
        _core.kpss(np.arange(10.0), 10)
