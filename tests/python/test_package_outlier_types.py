"""Typed outliers: the size and statistic of an additive outlier, an
innovation outlier, a level shift and a temporary change at a flagged time
(Chen and Liu 1993), checked against a NumPy reference of the formulas, and
planted events typed as what they are."""

import warnings

import numpy as np
import pandas as pd
import pytest

import _quorvex
import quorvex as qv
from numpy_reference import conditional_residuals
from quorvex import _core


def pi_weights(phi, theta, m):
    """c_j of phi(B) / theta(B), by long division."""
    c = np.zeros(m)
    for j in range(m):
        value = 1.0 if j == 0 else (-phi[j - 1] if j <= len(phi) else 0.0)
        for i in range(1, min(j, len(theta)) + 1):
            value -= theta[i - 1] * c[j - i]
        c[j] = value
    return c


def gap_residuals(y, phi, theta, mu):
    """The conditional residuals with every gap carried by its prediction
    (a zero residual there)."""
    p, q = len(phi), len(theta)
    x, e = np.array(y, dtype=float), np.zeros(len(y))
    for t in range(max(p, q), len(y)):
        prediction = (mu + sum(phi[j] * (x[t - 1 - j] - mu) for j in range(p))
                      + sum(theta[j] * e[t - 1 - j] for j in range(q)))
        if np.isnan(x[t]):
            x[t] = prediction
        else:
            e[t] = x[t] - prediction
    return e


def effects_reference(y, phi, theta, mu, sigma, t0, window=1000):
    if np.isnan(y).any():
        e = gap_residuals(y, phi, theta, mu)
    else:
        e = conditional_residuals(y, phi, theta, mu)
        e = np.nan_to_num(e)  # pre-sample residuals are zeros
    r = max(len(phi), len(theta))
    m = min(len(y), window)
    c = pi_weights(phi, theta, m)
    signatures = {
        "AO": c,
        "IO": np.r_[1.0, np.zeros(m - 1)],
        "LS": np.cumsum(c),
        "TC": np.array([sum(0.7 ** (j - i) * c[i] for i in range(j + 1)) for j in range(m)]),
    }
    # A level shift moves every reading after it: its sums run to the end,
    # its signature the partial sums of c over the whole series.
    signatures["LS"] = np.cumsum(pi_weights(phi, theta, len(y)))
    out = {}
    for name, x in signatures.items():
        stop = len(y) if name == "LS" else min(len(y), t0 + m)
        ts = np.arange(max(t0, r), stop)
        ts = ts[~np.isnan(y[ts])]  # a gap is left out of the sums
        xs = x[ts - t0]
        square = xs @ xs
        if square == 0:  # an innovation outlier among the pre-sample values: nothing to read
            out[name] = (np.nan, np.nan)
            continue
        w = xs @ e[ts] / square
        out[name] = (w, w * np.sqrt(square) / sigma)
    return out


@pytest.mark.parametrize("gaps", [False, True])
@pytest.mark.parametrize("phi, theta", [([0.6], []), ([0.5, -0.2], [0.4]), ([], [-0.7])])
def test_effects_match_a_numpy_reference(phi, theta, gaps):
    # With gaps before, inside and after the positions read (a stuck run
    # fitted as gaps among them), the residuals carry the prediction through
    # them and no sum reads them, so no statistic is NaN.
    y = _quorvex.simulate(phi, theta, 2.0, 1500, seed=8)
    at = [0, 3, 700, 1499]
    if gaps:
        y[[40, 41, 42, 43, 702, 1200]] = np.nan
        at = [3, 700, 702, 1499]
    got = _core.outlier_effects(y, phi, theta, 2.0, 1.3, at)
    assert tuple(got["types"]) == ("AO", "IO", "LS", "TC")
    for row, t0 in enumerate(at):
        expected = effects_reference(y, phi, theta, 2.0, 1.3, t0)
        for col, name in enumerate(got["types"]):
            np.testing.assert_allclose(
                [got["size"][row, col], got["statistic"][row, col]], expected[name],
                rtol=1e-9, atol=1e-12, err_msg=f"{name} at {t0}")


def planted(kind):
    rng = np.random.default_rng(11)
    e = rng.standard_normal(600)
    if kind == "IO":
        e[300] += 9.0
    x = np.zeros(600)
    for t in range(1, 600):
        x[t] = 0.6 * x[t - 1] + e[t]
    if kind == "AO":
        x[300] += 9.0
    elif kind == "LS":
        x[300:] += 6.0
    return x


@pytest.mark.parametrize("kind", ["AO", "IO", "LS"])
def test_a_planted_event_is_typed_as_what_it_is(kind):
    table = qv.fit(planted(kind), (1, 0), "robust").outlier_table()
    assert 300 in table.index
    assert table.loc[300, "type"] == kind
    assert abs(table.loc[300, "statistic"]) > 4


@pytest.mark.parametrize("method", ["robust", "mm", "bip_mm", "ftau"])
def test_a_genuine_shock_is_kept_and_a_faulty_reading_cleaned(method):
    # A shock the dynamics carry on (IO) is flagged where it happens and kept
    # in the cleaned series; what follows from it is neither flagged nor
    # cleaned. A faulty reading (AO) is flagged and replaced.
    shock = qv.fit(planted("IO"), (1, 0), method)
    assert shock.outliers.iloc[300] and not shock.outliers.iloc[301:303].any()
    assert shock.cleaned.iloc[300] == shock.data.iloc[300]
    faulty = qv.fit(planted("AO"), (1, 0), method)
    assert faulty.outliers.iloc[300] and not faulty.outliers.iloc[301]
    assert abs(faulty.cleaned.iloc[300] - (faulty.data.iloc[300] - 9.0)) < 3.0


def test_a_shock_just_before_the_end_moves_the_forecast():
    # The last but one value is a genuine shock: the last follows from it, so
    # the forecast starts from the shocked state, as the exact filter's does.
    y = planted("IO")[:302]
    robust = qv.fit(y, (1, 0), "robust").forecast(1)["mean"].iloc[0]
    exact = qv.fit(y, (1, 0), "mle").forecast(1)["mean"].iloc[0]
    assert robust > 0.6 * 0.6 * 9.0 * 0.5 and abs(robust - exact) < 1.0


def test_runs_types_and_an_empty_table():
    y = planted("AO")
    y[450:452] += [-8.0, 8.0]
    res = qv.fit(y, (1, 0), "robust")
    table = res.outlier_table(types=["AO", "IO"])
    assert set(table["type"]) <= {"AO", "IO"}
    assert table.loc[450, "run"] == table.loc[451, "run"] != table.loc[300, "run"]
    clean = qv.fit(_quorvex.simulate([0.6], [], 0.0, 100, seed=1), (1, 0), "mle")
    empty = clean.outlier_table()
    assert len(empty) == 0 and list(empty.columns) == ["position", "type", "size", "statistic",
                                                       "run"]
    for bad in ([], ["AO", "XX"], "level"):
        with pytest.raises(ValueError, match="types must be a non-empty selection"):
            res.outlier_table(types=bad)
    with pytest.raises(ValueError, match="outside the series"):
        _core.outlier_effects(y, [0.6], [], 0.0, 1.0, [600])


def test_the_table_keeps_the_series_labels():
    dates = pd.date_range("2024-01-01", periods=600, freq="D")
    res = qv.fit(pd.Series(planted("AO"), index=dates), (1, 0), "robust")
    assert dates[300] in res.outlier_table().index


def test_the_threshold_sets_the_flags_and_the_cleaning():
    y = planted("AO")
    y[[100, 450]] += [3.0, -4.5]
    default = qv.fit(y, (1, 0), "robust")
    for threshold in (2.5, 4.0, 8.0):
        res = qv.fit(y, (1, 0), "robust", outlier_threshold=threshold)
        # The fit itself does not depend on the threshold; only what it flags.
        np.testing.assert_array_equal(res.scores, default.scores)
        assert res.outlier_threshold == threshold
        expected = np.abs(default.scores.to_numpy()) > threshold
        np.testing.assert_array_equal(res.outliers.to_numpy(), expected)
        # Only flagged readings are cleaned, the faulty ones always; a flagged
        # reading that the next one follows from is a genuine move and kept.
        changed = (res.cleaned != res.data).to_numpy()
        assert not (changed & ~expected).any()
        assert changed[[at for at in (300, 450) if expected[at]]].all()
        rows = qv.fit_many([y], (1, 0), "robust", outlier_threshold=threshold)
        assert rows["n_outliers"].tolist() == [int(expected.sum())]
    for bad, error in ((0.0, ValueError), (float("inf"), ValueError), ("3", TypeError)):
        with pytest.raises(error, match="outlier_threshold must be a positive"):
            qv.fit(y, (1, 0), outlier_threshold=bad)


@pytest.mark.parametrize("phi, theta, d", [([0.6], [], 0), ([0.5, -0.2], [0.4], 0),
                                           ([0.3], [0.2], 1), ([], [-0.5], 2)])
def test_paths_match_the_model_driven_by_each_event(phi, theta, d):
    from scipy.signal import lfilter

    n, at, types, sizes = 60, [5, 20, 33, 59], ["AO", "IO", "LS", "TC"], [2.0, -3.0, 1.5, 4.0]
    ar = np.array([1.0, *(-np.asarray(phi, float))])
    for _ in range(d):  # phi(B) (1 - B)^d
        ar = np.convolve(ar, [1.0, -1.0])
    expected = np.zeros(n)
    expected[5] += 2.0
    impulse = np.zeros(n)
    impulse[20] = -3.0
    expected += lfilter(np.r_[1.0, theta], ar, impulse)  # a shock the model carries
    expected[33:] += 1.5
    expected[59:] += 4.0 * 0.7 ** np.arange(1)
    got = _core.outlier_paths(n, phi, theta, at, types, sizes, d=d)
    np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-12)
    with pytest.raises(ValueError, match="unknown outlier type"):
        _core.outlier_paths(n, phi, theta, [1], ["XX"], [1.0])
    with pytest.raises(ValueError, match="outside the series"):
        _core.outlier_paths(n, phi, theta, [n], ["AO"], [1.0])


def typed_by_hand(y, phi, theta, mu, at, seasonal=(0, 0)):
    """Chen and Liu's one-at-a-time typing written out: the effects of the
    open flags on the series adjusted so far, the largest typed, its path
    taken out of the series, again."""
    names, y, left = ["AO", "IO", "LS", "TC"], y.copy(), list(range(len(at)))
    types, sizes = [None] * len(at), np.full(len(at), np.nan)
    D, s = seasonal
    while left:
        effects = _core.outlier_effects(y, phi, theta, mu, 1.0, [at[i] for i in left],
                                        seasonal_differences=D, period=s)
        row, k = np.unravel_index(np.nanargmax(np.abs(effects["statistic"])),
                                  effects["statistic"].shape)
        i = left.pop(row)
        types[i], sizes[i] = names[k], effects["size"][row, k]
        y = y - _core.outlier_paths(y.size, phi, theta, [at[i]], [types[i]], [sizes[i]],
                                    seasonal_differences=D, period=s)
    return types, sizes


@pytest.mark.parametrize("phi, theta, n, seasonal", [([0.6], [0.3], 400, (0, 0)),
                                                     ([0.5, -0.2], [], 1500, (0, 0)),
                                                     ([], [-0.6], 300, (0, 0)),
                                                     ([0.4], [], 240, (1, 12))])
def test_typing_equals_the_one_at_a_time_algorithm(phi, theta, n, seasonal):
    # The typing takes each typed event out of the residuals in place (and,
    # with seasonal differences, out of the series): every type and size as
    # the algorithm written out step by step gives them, events of every
    # type planted among the flags, with flags at the start among the
    # pre-sample values and at the end.
    rng = np.random.default_rng(n)
    y = rng.standard_normal(n)
    y[[30, 31, n // 2]] += [6.0, -5.0, 7.0]
    y[n // 3:] += 4.0
    y[2 * n // 3 : 2 * n // 3 + 20] += 5.0 * 0.7 ** np.arange(20)
    at = sorted({0, 1, 30, 31, n // 3, n // 2, 2 * n // 3, n - 1,
                 *rng.choice(n, 25, replace=False).tolist()})
    got = _core.typed_outliers(y, phi, theta, 0.2, 1.0, at, ["AO", "IO", "LS", "TC"],
                               seasonal_differences=seasonal[0], period=seasonal[1])
    types, sizes = typed_by_hand(y, phi, theta, 0.2, at, seasonal)
    assert got["types"] == types
    np.testing.assert_allclose(got["size"], sizes, rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("seed", [5, 6, 9, 10])
def test_a_level_shift_is_typed_jointly_with_the_model(seed):
    # The fit takes the shift for persistence (phi near 1), under which a shift
    # and one shock leave nearly the same residuals: tested alone, these flags
    # come out innovation outliers. Re-estimated on the series less the shift,
    # the model is the series' own again, and the shift stands out.
    y = np.asarray(qv.simulate(200, phi=[0.6], seed=seed), dtype=float)
    y[100:] += 5.0
    res = qv.fit(y, (1, 0), "robust")
    assert res.phi[0] > 0.85 and res.outliers.iloc[100]
    alone = _core.outlier_effects(y, res.phi, res.theta, res.mu, res.sigma, [100])
    assert np.argmax(np.abs(alone["statistic"][0])) != 2  # not LS when tested alone
    table = res.outlier_table()
    assert table.loc[100, "type"] == "LS"
    assert abs(table.loc[100, "size"] - 5.0) < 1.0
    # The reading after it follows from the shift: it is not flagged, or its
    # flag, tested on the series less the shift, does not claim it again.
    assert 101 not in table.index or abs(table.loc[101, "size"]) < 2.0


def plant(phi, theta, kind, size, at, seed, n=300, burn=100):
    """An ARMA(phi, theta) series of n (unit Gaussian innovations, after a
    burn-in) with one event of the given type and size at `at`."""
    from scipy.signal import lfilter

    e = np.random.default_rng(seed).standard_normal(n + burn)
    if kind == "IO":
        e[burn + at] += size
    y = lfilter(np.r_[1.0, theta], np.r_[1.0, -np.asarray(phi, float)], e)[burn:]
    if kind == "AO":
        y[at] += size
    elif kind == "LS":
        y[at:] += size
    elif kind == "TC":
        y[at:] += size * 0.7 ** np.arange(n - at)
    return y


# Models under which the four types' signatures after the filter are far
# apart: told apart by the largest statistic under the true model at the
# known time, an 8-sigma event of each type is typed right in at least 98 %
# of series. (Under an AR(1) with phi = 0.6 an innovation outlier and a
# temporary change differ only by a tail of a tenth of their size, and no
# rule tells them apart in more than 71 % of series: bench/outlier_types.py.)
SEPARATED = {"AR(1)": ([-0.5], []), "MA(1)": ([], [0.5]), "ARMA(1,1)": ([-0.3], [-0.3]),
             "ARMA(2,1)": ([0.5, -0.3], [0.4])}


@pytest.mark.parametrize("kind", ["AO", "IO", "LS", "TC"])
@pytest.mark.parametrize("model", list(SEPARATED))
def test_an_eight_sigma_event_of_each_type_is_typed_as_planted(model, kind):
    phi, theta = SEPARATED[model]
    for seed, sign in ((0, 1.0), (1, -1.0), (2, 1.0), (3, -1.0)):
        y = plant(phi, theta, kind, sign * 8.0, 150, seed)
        # The rare series where even the true model, at the known time, takes
        # the event for another type says nothing of the typing.
        truth = effects_reference(y, phi, theta, 0.0, 1.0, 150)
        if max(truth, key=lambda name: abs(truth[name][1])) != kind:
            continue
        with warnings.catch_warnings():
            # A fit to a series with a shift in it may take the shift for a
            # unit root, and say that its estimates are doubtful.
            warnings.filterwarnings("ignore", "status '", UserWarning)
            res = qv.fit(y, (len(phi), len(theta)), "robust")
        table = res.outlier_table()
        assert 150 in table.index, (seed, table)
        assert table.loc[150, "type"] == kind, (seed, table)
        assert np.sign(table.loc[150, "size"]) == sign
        assert abs(table.loc[150, "size"] - sign * 8.0) < 2.0, (seed, table)


def test_a_shift_no_flag_marks_is_found_by_the_search():
    # A robust fit of an MA(1) spreads a shift over its mean and scale and
    # flags no reading of it; the level-shift statistic at every time finds it.
    y = plant([], [0.5], "LS", 5.0, 100, 0, n=200)
    res = qv.fit(y, (0, 1), "robust")
    assert not res.outliers.iloc[95:106].any()
    table = res.outlier_table()
    assert table.loc[100, "type"] == "LS" and abs(table.loc[100, "size"] - 5.0) < 1.0
    # Sought without shifts, the table holds the flags only.
    assert 100 not in res.outlier_table(types=["AO", "IO", "TC"]).index
    # A shift the fit took for persistence (phi near one, the shift's
    # statistic under it below the critical value, no flag near it) is found
    # with a re-estimation.
    y = plant([0.6], [], "LS", 5.0, 100, 7, n=200)
    res = qv.fit(y, (1, 0), "robust")
    alone = _core.outlier_effects(y, res.phi, res.theta, res.mu, res.sigma, list(range(200)))
    assert res.phi[0] > 0.9 and np.abs(alone["statistic"][:, 2]).max() < 3.5
    assert not res.outliers.iloc[98:103].any()
    table = res.outlier_table()
    assert table.loc[100, "type"] == "LS" and abs(table.loc[100, "size"] - 5.0) < 1.0


@pytest.mark.parametrize("phi, theta", [([0.6], []), ([], [0.5]), ([0.6], [0.3]),
                                        ([0.5, 0.2], [0.4])])
def test_the_search_adds_only_shifts_past_the_critical_value(phi, theta):
    # On clean series, and on one with a faulty reading, every row the search
    # adds (a time not flagged) is a level shift whose statistic exceeds 3.5.
    for seed in range(8):
        y = plant(phi, theta, "AO" if seed % 2 else "none", 6.0, 120, seed, n=200)
        res = qv.fit(y, (len(phi), len(theta)), "robust")
        table = res.outlier_table()
        added = table[~res.outliers.loc[table.index].to_numpy()]
        assert (added["type"] == "LS").all() and (added["statistic"].abs() > 3.5).all()
        assert set(np.flatnonzero(res.outliers)) <= set(table["position"])
    # An integrated model is not searched: a shift in its levels is one
    # shock of its differences, which the flags see.
    walk = np.cumsum(plant([0.4], [], "none", 0.0, 0, 3, n=200))
    walk[100:] += 6.0
    res = qv.fit(walk, (1, 1, 0), "robust")
    assert res.outlier_table()["position"].tolist() == np.flatnonzero(res.outliers).tolist()


def test_a_long_series_is_not_cut_into_shifts():
    # Past the window of 1,000 residuals a shift's sums run on to the end:
    # sized on the window alone, each shift would move the readings beyond it
    # by a size they had no part in, and the next would take up what it left.
    y = plant([0.6], [], "AO", 8.0, 2000, 5, n=6000)
    table = qv.fit(y, (1, 0), "robust").outlier_table()
    assert table.loc[2000, "type"] == "AO"
    assert not (table["type"] == "LS").any(), table
    y = plant([0.6], [], "LS", 4.0, 4500, 5, n=6000)
    table = qv.fit(y, (1, 0), "robust").outlier_table()
    assert table.loc[4500, "type"] == "LS" and abs(table.loc[4500, "size"] - 4.0) < 0.5
    assert (table["type"] == "LS").sum() == 1, table


def test_a_model_at_the_ma_unit_root_is_not_persistent():
    # theta(1) = 0: a shift's signature after the filter grows without bound
    # rather than settling near zero (and pi(1) is no number to divide by).
    from quorvex._outlier_typing import _persistent

    assert not _persistent((np.array([0.3]), np.array([-1.0]), 0.0, 1.0))
    assert _persistent((np.array([0.95]), np.array([0.1]), 0.0, 1.0))
    assert not _persistent((np.array([0.6]), np.array([]), 0.0, 1.0))
