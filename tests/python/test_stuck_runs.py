"""Stuck runs: runs of identical readings too long for the series'
resolution, found by a rule checked against a NumPy reference of it, reported
and fitted as missing values (the fits compared with those of the same series
with the repeats given as NaN), the forecast after a run at the end, and
fit_many."""

import warnings

import numpy as np
import pandas as pd
import pytest

import quorvex as qv
from quorvex import _core


def stuck_reference(y, chance=1e-3, shortest=4, resting=0.5, min_twos=10):
    """The rule of src/series/stuck_runs.hpp written out in NumPy: the runs of
    equal observed neighbours; p the runs of two or more per pair, f the
    share of the value outside the run (plus its first reading), c the runs
    of three over the runs of two; stuck when L >= 4 and
    m q1 q2^(L - 2) <= chance."""
    y = np.asarray(y, dtype=float)
    seen = ~np.isnan(y)
    pairs = int(np.sum(seen[1:] & seen[:-1]))
    runs, t = [], 0
    while t < y.size:
        u = t
        while u + 1 < y.size and seen[t] and seen[u + 1] and y[u + 1] == y[t]:
            u += 1
        if u > t:
            runs.append((t, u - t + 1, y[t]))
        t = u + 1
    if not runs or pairs == 0 or sum(L - 1 for _, L, _ in runs) >= resting * pairs:
        return []
    values = y[seen]
    lengths = [L for _, L, _ in runs]
    twos, threes = lengths.count(2), lengths.count(3)
    c = threes / twos if twos >= min_twos else 0.0
    out = []
    for start, L, v in runs:
        equal = int(np.sum(values == v))
        if L < shortest or equal >= resting * values.size:
            continue
        q1 = max(len(runs) / pairs, (equal - L + 1) / values.size)
        q2 = max(q1, c)
        if pairs * q1 * q2 ** (L - 2) <= chance:
            out.append((start, L))
    return out


def ar1(n=300, seed=3, phi=0.6):
    return qv.simulate(n, phi=[phi], seed=seed)


def stuck_at(y, start, length):
    y = np.array(y, dtype=float)
    y[start:start + length] = y[start]
    return y


def found(y):
    runs = _core.stuck_runs(np.asarray(y, dtype=float))
    return list(zip(runs["start"].tolist(), runs["length"].tolist(), strict=True))


RNG = np.random.default_rng(5)
MOSTLY_ZERO = np.where(RNG.random(400) < 0.6, 0.0, RNG.standard_normal(400))
GAP_IN_RUN = stuck_at(ar1(), 100, 6)
GAP_IN_RUN[103] = np.nan


@pytest.mark.parametrize(
    "y, expected",
    [
        (stuck_at(ar1(), 100, 6), [(100, 6)]),
        (stuck_at(ar1(), 100, 4), [(100, 4)]),
        (stuck_at(ar1(), 100, 3), []),  # below the shortest run
        (stuck_at(ar1(), 294, 6), [(294, 6)]),  # at the end
        (np.round(ar1(500, seed=1, phi=0.9), 2), []),
        (np.round(stuck_at(ar1(500, seed=1, phi=0.9), 200, 5), 2), [(200, 5)]),
        (np.round(ar1(500, seed=2, phi=0.9), 1), []),  # natural ties at one decimal
        (np.random.default_rng(4).poisson(3.0, 500).astype(float), []),
        (MOSTLY_ZERO, []),  # the resting value
        (np.r_[np.zeros(40), np.ones(20)], []),  # a step series is its runs
        (GAP_IN_RUN, []),  # a gap ends a run: 3 and 2 readings
    ],
    ids=["continuous, 6", "continuous, 4", "continuous, 3", "at the end", "2 decimals",
         "2 decimals, 5", "1 decimal", "Poisson counts", "mostly zero", "step", "gap in run"],
)
def test_stuck_runs_are_those_the_rule_gives(y, expected):
    assert found(y) == expected == stuck_reference(y)


def test_the_rule_agrees_with_its_reference_where_ties_are_common():
    # Coarse grids and counts, where the threshold moves with the ties, with
    # runs of 4 to 9 planted: the kernel and the reference agree run by run.
    rng = np.random.default_rng(11)
    for k in range(60):
        y = np.round(ar1(400, seed=k, phi=0.8), int(rng.integers(0, 3)))
        if k % 3 == 0:
            y = rng.poisson(rng.uniform(0.5, 6.0), 400).astype(float)
        y = stuck_at(y, int(rng.integers(10, 380)), int(rng.integers(4, 10)))
        assert found(y) == stuck_reference(y), k


def test_batch_mask_marks_the_repeats_of_each_series():
    a, b = stuck_at(ar1(), 100, 6), ar1(seed=4)
    repeats, counts = _core.stuck_readings(np.r_[b, a], np.array([0, b.size, b.size + a.size]))
    assert counts.tolist() == [0, 1]
    assert np.flatnonzero(repeats).tolist() == list(range(b.size + 101, b.size + 106))


STUCK = stuck_at(ar1(), 100, 8)


@pytest.mark.parametrize("method", ["robust", "mle", "ols", "bip_mm"])
def test_repeats_are_fitted_as_the_gaps_they_stand_for(method):
    by_hand = STUCK.copy()
    by_hand[101:108] = np.nan
    with pytest.warns(UserWarning, match=r"1 stuck run \(8 identical readings from position 100\)"):
        res = qv.fit(STUCK, (1, 0), method)
    reference = qv.fit(by_hand, (1, 0), method, missing="skip")
    np.testing.assert_allclose(res.params, reference.params, rtol=1e-12)
    assert res.sigma == pytest.approx(reference.sigma, rel=1e-12)
    assert res.stuck_runs.to_dict("list") == {
        "position": [100], "length": [8], "value": [STUCK[100]]}
    np.testing.assert_array_equal(np.isnan(res.data.to_numpy()), np.isnan(by_hand))
    # The cleaned series holds the model's prediction at the repeats: for an
    # AR(1) mu + phi^k (y_100 - mu) after the run's first reading.
    k = np.arange(1, 8)
    np.testing.assert_allclose(res.cleaned.to_numpy()[101:108],
                               res.mu + res.phi[0] ** k * (STUCK[100] - res.mu), rtol=1e-8)


def test_keep_fits_the_readings_and_still_reports_them():
    with pytest.warns(UserWarning, match=r"kept in the fit \(stuck_runs='keep'\)"):
        kept = qv.fit(STUCK, (1, 0), "robust", stuck_runs="keep")
    assert not kept.data.isna().any() and len(kept.stuck_runs) == 1
    with pytest.raises(ValueError, match="stuck_runs must be one of gap, keep; got 'drop'"):
        qv.fit(STUCK, (1, 0), stuck_runs="drop")


def test_outlier_table_lists_a_run_beside_the_typed_rows():
    y = STUCK.copy()
    y[150] += 8.0
    y[108] += 8.0  # next to the run: one run of the table with it
    with pytest.warns(UserWarning, match="stuck run"):
        table = qv.fit(y, (1, 0), "robust").outlier_table()
    assert list(table.columns) == ["position", "type", "size", "statistic", "run"]
    assert table["position"].tolist() == [100, 108, 150]
    assert table["type"].tolist() == ["stuck", "AO", "AO"]
    assert table.loc[100, ["size", "statistic"]].isna().all()
    assert table["run"].tolist() == [0, 0, 1]
    # Listed whatever types are sought.
    with pytest.warns(UserWarning, match="stuck run"):
        assert "stuck" in qv.fit(y, (1, 0), "robust").outlier_table(["IO"])["type"].tolist()


@pytest.mark.parametrize("method", ["mle", "robust", "ols"])
def test_a_run_at_the_end_forecasts_from_its_first_reading(method):
    # The repeats after the last genuine reading carry no information: the
    # fit is that of the series cut after the run's first reading, and its
    # forecasts are that fit's, 9 steps further on.
    y = stuck_at(ar1(), 290, 10)
    with pytest.warns(UserWarning, match="stuck run"):
        res = qv.fit(y, (1, 0), method)
    cut = qv.fit(y[:291], (1, 0), method)
    # (ols and robust to their solves' tolerance)
    tolerance = {"mle": 1e-9, "ols": 1e-6, "robust": 1e-4}[method]
    np.testing.assert_allclose(res.params, cut.params, rtol=tolerance, atol=tolerance)
    ahead, further = res.forecast(3), cut.forecast(12).iloc[-3:]
    np.testing.assert_allclose(ahead["mean"], further["mean"], rtol=tolerance, atol=tolerance)
    # The intervals have the width of 10 to 12 steps ahead (for the robust
    # fit at the spread of its own forecast scale).
    scale = res._report.forecast_sigma / cut._report.forecast_sigma
    np.testing.assert_allclose(ahead["se"], scale * further["se"].to_numpy(), rtol=1e-3)


def test_a_series_mostly_zero_stays_degenerate_and_whole():
    with pytest.warns(UserWarning, match="degenerate scale") as caught:
        res = qv.fit(MOSTLY_ZERO, (1, 0), "robust")
    assert res.status == "degenerate scale" and len(res.stuck_runs) == 0
    assert not res.data.isna().any()
    assert not any("stuck run" in str(w.message) for w in caught)


def test_fit_many_fits_each_series_as_fit_does():
    series = {"stuck": STUCK, "clean": ar1(seed=4)}
    with pytest.warns(UserWarning, match="fit_many: 1 of 2 series have stuck runs"):
        out = qv.fit_many(series, (1, 0), "robust", return_cleaned=True, forecast=2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        singles = [qv.fit(y, (1, 0), "robust") for y in series.values()]
    assert out.fits["status"].tolist() == ["converged", "converged"]
    np.testing.assert_allclose(out.fits[["ar.L1", "mean"]].to_numpy(),
                               [single.params.to_numpy() for single in singles], rtol=1e-9)
    cleaned = out.series.loc[out.series["unique_id"] == "stuck", "cleaned"].to_numpy()
    np.testing.assert_allclose(cleaned, singles[0].cleaned.to_numpy(), rtol=1e-9)
    forecasts = out.forecasts.loc[out.forecasts["unique_id"] == "stuck", "mean"].to_numpy()
    np.testing.assert_allclose(forecasts, singles[0].forecast(2)["mean"], rtol=1e-9)
    with pytest.warns(UserWarning, match=r"\(1 runs\), kept in the fits"):
        kept = qv.fit_many(series, (1, 0), "mle", stuck_runs="keep")
    with pytest.warns(UserWarning, match="kept in the fit"):
        single = qv.fit(STUCK, (1, 0), "mle", stuck_runs="keep")
    assert kept.loc[0, "ar.L1"] == pytest.approx(single.params["ar.L1"], rel=1e-9)


def test_fit_many_with_regressors_fits_each_series_as_fit_does():
    x = np.random.default_rng(1).normal(size=600)
    frame = pd.DataFrame({"unique_id": np.repeat(["stuck", "clean"], 300),
                          "ds": np.tile(np.arange(300), 2), "y": np.r_[STUCK, ar1(seed=4)],
                          "x": x})
    with pytest.warns(UserWarning, match="fit_many: 1 of 2 series have stuck runs"):
        fits = qv.fit_many(frame, (1, 0), "robust")
    with pytest.warns(UserWarning, match="stuck run"):
        single = qv.fit(STUCK, (1, 0), "robust", exog=pd.DataFrame({"x": x[:300]}))
    row = fits.set_index("unique_id").loc["stuck", ["ar.L1", "x"]]
    np.testing.assert_allclose(row.to_numpy(dtype=float),
                               single.params[["ar.L1", "x"]], rtol=1e-9)


def test_append_carries_the_fit_through_its_gaps():
    # The appended result reads the fitted readings as the fit did (the
    # repeats as gaps), so its outputs there are the fit's own.
    with pytest.warns(UserWarning, match="stuck run"):
        res = qv.fit(STUCK, (1, 0), "robust")
    appended = res.append([0.3, -0.2])
    np.testing.assert_allclose(appended.residuals.to_numpy()[:300], res.residuals.to_numpy(),
                               rtol=1e-12, equal_nan=True)
    assert appended.stuck_runs.equals(res.stuck_runs)


def test_summary_and_select_order_see_the_runs():
    with pytest.warns(UserWarning, match="stuck run"):
        res = qv.fit(pd.Series(STUCK), (1, 0), "robust")
    assert "Stuck runs: 1 of identical readings (8 readings, from 100)" in str(res.summary())
    with pytest.warns(UserWarning, match="select_order: 1 stuck run"):
        qv.select_order(STUCK, 1, 0, method="mle")
