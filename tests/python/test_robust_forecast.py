"""The robust fits' forecasts: a genuine shock near the end carries into the
forecast, a faulty reading does not, and the intervals' scale is that of the
innovations the forecast meets. Each forecast is compared with a NumPy
Gaussian filter at the fit's estimates that takes in or skips the planted
readings as the test expects (numpy_reference.gaussian_forecast).

The series are ARMA(1, 1) (0.6, 0.3) around 2 with a seed under which the
planted readings are the only ones beyond 2.5 robust scores for each method
(checked first, so a change of the scores fails loudly here rather than
quietly testing something else). The accuracy over many series is measured
by bench/forecast_accuracy.py."""

import numpy as np
import pytest

import quorvex as qv
from numpy_reference import gaussian_forecast, integrated_cleaning_filter, state_space

SEED = 14
# name: (innovation outliers {position: size}, faulty readings {position: size})
CASES = {
    # A shock at the last but one reading: the last reading follows from it.
    "shock_near_end": ({198: 6.0}, {}),
    # A faulty last reading of an otherwise clean series.
    "faulty_last": ({}, {199: 6.0}),
    # A faulty reading at the last but one (the last one does not follow it)
    # in a series whose other outliers are shocks.
    "faulty_near_end_among_shocks": ({40: 7.0, 90: -7.0, 140: 7.0}, {198: 7.0}),
    # A large last reading in a series whose other outliers are shocks.
    "shock_last_among_shocks": ({40: 7.0, 90: -7.0, 140: 7.0, 199: 7.0}, {}),
}


def _series(shocks, faults, n=200, burn_in=100, seed=SEED):
    e = np.random.default_rng(seed).standard_normal(n + burn_in)
    for t, size in shocks.items():
        e[burn_in + t] += size
    x = np.zeros(n + burn_in)
    for t in range(1, n + burn_in):
        x[t] = 0.6 * x[t - 1] + e[t] + 0.3 * e[t - 1]
    y = x[burn_in:] + 2.0
    for t, size in faults.items():
        y[t] += size
    return y


@pytest.mark.parametrize("method", ["robust", "bip_mm", "mm"])
@pytest.mark.parametrize("case", list(CASES))
def test_shocks_carry_into_the_forecast_and_faulty_readings_do_not(case, method):
    shocks, faults = CASES[case]
    y = _series(shocks, faults)
    res = qv.fit(y, (1, 1), method)
    planted = set(shocks) | set(faults)
    assert set(np.flatnonzero(np.abs(res.scores.to_numpy()) > 2.5)) == planted
    fc = res.forecast(1).iloc[0]

    kept = y.copy()
    kept[list(faults)] = np.nan
    mean, se = gaussian_forecast(kept, res.phi, res.theta, res.mu)
    assert fc["mean"] == pytest.approx(mean, abs=1e-9)
    assert fc["se"] == pytest.approx(se, rel=1e-9)

    # The other reading of the planted ones moves the forecast by far more
    # than the tolerance: the test tells the two apart.
    other = y.copy()
    if faults:
        other_mean, _ = gaussian_forecast(y, res.phi, res.theta, res.mu)
    else:
        other[list(shocks)] = np.nan
        other_mean, _ = gaussian_forecast(other, res.phi, res.theta, res.mu)
    assert abs(other_mean - mean) > 0.9


@pytest.mark.parametrize("method", ["robust", "bip_mm", "mm"])
def test_a_record_of_faulty_readings_keeps_the_cleaning_filter(method):
    # Three faulty readings, and a last reading 2.6 too high that scores
    # between 2.5 and the threshold: the bounded update, not the whole one.
    faults = {40: 7.0, 90: -7.0, 140: 7.0, 199: 2.6}
    y = _series({}, faults, seed=101)
    res = qv.fit(y, (1, 1), method)
    scores = res.scores.to_numpy()
    assert set(np.flatnonzero(np.abs(scores) > 2.5)) == set(faults)
    assert 2.5 < abs(scores[199]) < res.outlier_threshold
    fc = res.forecast(1).iloc[0]

    _, _, _, state, cov = integrated_cleaning_filter(y, 0, res.phi, res.theta, res.mu, res.sigma)
    transition, loading, intercept = state_space(res.phi, res.theta, res.mu)
    variance = (transition @ cov @ transition.T + np.outer(loading, loading))[0, 0]
    assert fc["mean"] == pytest.approx((transition @ state + intercept)[0], abs=1e-9)
    assert fc["se"] == pytest.approx(res.sigma * np.sqrt(variance), rel=1e-9)
    # The Gaussian filter that skips the three would take the last reading in.
    kept = y.copy()
    kept[[40, 90, 140]] = np.nan
    assert abs(gaussian_forecast(kept, res.phi, res.theta, res.mu)[0] - fc["mean"]) > 1.0


@pytest.mark.parametrize("method", ["ols", "mle"])
def test_classical_intervals_keep_the_fit_scale(method):
    y = _series({}, {199: 6.0})
    res = qv.fit(y, (1, 1), method)
    assert res._report.forecast_sigma == res.sigma


@pytest.mark.parametrize("method", ["s", "mm"])
def test_a_flag_among_the_presample_values_is_judged_by_the_record(method):
    # An AR(2) with a faulty first reading, one shock and a faulty last
    # reading. The typing reads the residuals from t = 2 on: the first
    # reading's own residual is not read and a shock there has no statistic,
    # so its type (a shift or a temporary change here) is no evidence of
    # genuine shocks. The record is the one shock: both faulty readings are
    # left out, not the last one taken in on a record of two "shocks".
    e = np.random.default_rng(31).standard_normal(250)
    e[170] += 7.0
    x = np.zeros(250)
    for t in range(2, 250):
        x[t] = 0.9 * x[t - 1] + 0.05 * x[t - 2] + e[t]
    y = x[100:] + 10.0
    y[[0, 149]] -= 8.0
    res = qv.fit(y, (2, 0), method)
    scores = res.scores.to_numpy()
    assert set(np.flatnonzero(np.abs(scores) > 2.5)) == {0, 70, 149}
    assert np.all(np.abs(scores[[0, 70, 149]]) > res.outlier_threshold)
    fc = res.forecast(1).iloc[0]

    kept = y.copy()
    kept[[0, 149]] = np.nan
    mean, se = gaussian_forecast(kept, res.phi, res.theta, res.mu)
    assert fc["mean"] == pytest.approx(mean, abs=1e-9)
    assert fc["se"] == pytest.approx(se, rel=1e-9)
    kept[149] = y[149]
    assert abs(gaussian_forecast(kept, res.phi, res.theta, res.mu)[0] - mean) > 0.9
