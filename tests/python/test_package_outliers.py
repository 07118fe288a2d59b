"""Outlier flags, cleaned series and robust forecasts on series with planted
additive outliers, and few flags on clean series (fixed seeds; the rates over
many series are measured by bench/outlier_detection.py)."""

import numpy as np
import pytest

import _quorvex
import quorvex as qv
from quorvex import _core

PLANTED = {60: 8.0, 175: -9.0, 290: 8.0, 410: -10.0}
# The robust estimators of the method registry (the robust road aside).
ROBUST = tuple(m.name for m in _core.methods() if m.robust and m.estimator)


def _series(seed, n=500):
    return _quorvex.simulate([0.6], [0.3], 2.0, n, seed=seed)


@pytest.mark.parametrize("method", ROBUST)
def test_planted_outliers_are_found_and_cleaned(method):
    clean = _series(3)
    y = clean.copy()
    for t, shift in PLANTED.items():
        y[t] += shift
    res = qv.fit(y, (1, 1), method)
    flagged = set(np.flatnonzero(res.outliers.to_numpy()))
    assert set(PLANTED) <= flagged
    # Conditional residuals (s, mm) carry an outlier into the next residual or
    # two; the BIP recursion and the filter stop it.
    assert len(flagged - set(PLANTED)) <= (12 if method in ("s", "mm") else 4)
    cleaned = res.cleaned.to_numpy()
    for t in PLANTED:
        assert abs(cleaned[t] - clean[t]) < 0.5 * abs(y[t] - clean[t])
    # Unflagged observations are left as they are.
    unflagged = ~res.outliers.to_numpy()
    np.testing.assert_array_equal(cleaned[unflagged], y[unflagged])


@pytest.mark.parametrize("method", qv.ESTIMATORS)
def test_few_flags_on_clean_series(method):
    # About 0.27% of 500 clean Gaussian observations exceed 3 in magnitude.
    flags = [int(qv.fit(_series(seed), (1, 1), method).outliers.sum()) for seed in (11, 12, 13)]
    assert sum(flags) <= 12, flags


@pytest.mark.parametrize("method", ["ftau", "bip_mm", "mm"])
def test_an_outlier_on_the_last_day_does_not_throw_the_forecast(method):
    clean = _series(5)
    y = clean.copy()
    y[-1] += 12.0
    robust = qv.fit(y, (1, 1), method).forecast(3)["mean"].to_numpy()
    reference = qv.fit(clean, (1, 1), method).forecast(3)["mean"].to_numpy()
    classical = qv.fit(y, (1, 1), "mle").forecast(3)["mean"].to_numpy()
    # The Gaussian forecast moves by about (phi + theta) * 12 = 10.8 at the first step.
    assert abs(classical[0] - reference[0]) > 5.0
    assert abs(robust[0] - reference[0]) < 2.0


def test_classical_fields_come_from_classical_residuals():
    y = _series(3)
    y[200] += 10.0
    for method in ("ols", "mle"):
        res = qv.fit(y, (1, 1), method)
        assert res.outliers.iloc[200]
        # Beyond the threshold the cleaned value is the one-step prediction.
        assert res.cleaned.iloc[200] == pytest.approx(res.fitted_values.iloc[200], rel=1e-12)
