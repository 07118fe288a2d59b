"""ARIMA(p, d, q): fits of the d-th differences read in the levels.

The Gaussian fits are checked against statsmodels' ARIMA, which puts the
differencing in the state with a diffuse start (the same likelihood: that of
the levels given the first d); a drift there is a time trend in the levels
(trend "t" for d = 1, the t^2 term for d = 2, whose coefficient is half the
mean of the second differences). The robust fits are checked for what the
integration in the filter's state buys: an outlier in the levels is one flag.
"""

import subprocess
import sys
import warnings

import numpy as np
import pytest

import quorvex as qv


def integrated(n, d, phi=(), theta=(), drift=0.0, seed=0):
    y = np.asarray(qv.simulate(n, phi=list(phi), theta=list(theta), mu=drift, seed=seed))
    for _ in range(d):
        y = np.cumsum(y)
    return 50.0 + y


def statsmodels_fit(y, p, d, q):
    from statsmodels.tsa.arima.model import ARIMA

    trend = "t" if d == 1 else [0, 0, 1]
    model = ARIMA(y, order=(p, d, q), trend=trend)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return model, model.fit()


def drift_from_statsmodels(d):
    # d = 1: the trend coefficient is the drift; d = 2: the t^2 coefficient is
    # half the mean of the second differences.
    return 1.0 if d == 1 else 2.0


CASES = [  # (p, d, q), true phi, theta, drift, n
    ((1, 1, 1), [0.5], [0.3], 0.1, 300),
    ((0, 1, 1), [], [-0.4], 0.5, 100),
    ((2, 1, 0), [0.5, -0.3], [], -0.2, 2000),
    ((1, 2, 1), [0.4], [0.3], 0.05, 500),
    ((1, 1, 1), [0.7], [-0.2], 0.0, 10_000),
]


@pytest.mark.parametrize("order, phi, theta, drift, n", CASES, ids=[str(c[0]) for c in CASES])
def test_mle_agrees_with_statsmodels(order, phi, theta, drift, n):
    p, d, q = order
    y = integrated(n, d, phi, theta, drift, seed=n + p)
    res = qv.fit(y, order, "mle")
    model, sm = statsmodels_fit(y, p, d, q)
    scale = drift_from_statsmodels(d)
    ours = np.r_[res.phi, res.theta, res.mu]
    theirs = np.r_[sm.params[1 : 1 + p + q], scale * sm.params[0]]
    se = np.r_[sm.bse[1 : 1 + p + q], scale * sm.bse[0]]
    # Either the same optimum, or a better one of the same likelihood.
    if res.loglik <= sm.llf + 1e-6 * abs(sm.llf):
        assert np.all(np.abs(ours - theirs) <= 0.01 * se), (ours, theirs, se)
        assert res.loglik == pytest.approx(sm.llf, rel=1e-6)
    assert res.param_names[-1] == "drift" and res.order == order
    assert res.nobs == n and np.isnan(res.residuals.iloc[:d]).all()
    assert res.bic == pytest.approx(-2 * res.loglik + np.log(n - d) * (p + q + 2))

    # Forecasts of the levels at our estimates, through statsmodels' filter.
    params = np.r_[res.mu / scale, res.phi, res.theta, res.sigma**2]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs_fc = model.filter(params).get_forecast(12)
    ours_fc = res.forecast(12)
    np.testing.assert_allclose(ours_fc["mean"], theirs_fc.predicted_mean, rtol=1e-6)
    np.testing.assert_allclose(ours_fc["se"], theirs_fc.se_mean, rtol=1e-6)


def test_residuals_and_cleaned_are_those_of_the_levels():
    y = integrated(400, 1, [0.5], [], 0.2, seed=3)
    res = qv.fit(y, (1, 1, 0), "ols")
    w = np.diff(y)
    # Conditional residuals of the AR(1) model of the differences.
    expected = (w[1:] - res.mu) - res.phi[0] * (w[:-1] - res.mu)
    np.testing.assert_allclose(res.residuals.to_numpy()[2:], expected, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(res.fitted_values.to_numpy()[2:], y[2:] - expected, rtol=1e-12)
    # A flagged level is replaced by its prediction moved by the bounded
    # residual; every other level is kept.
    flagged = res.outliers.to_numpy()
    np.testing.assert_array_equal(res.cleaned.to_numpy()[~flagged], y[~flagged])
    e, sigma = res.residuals.to_numpy()[flagged], res.sigma
    bounded = np.clip(e, -2 * sigma, 2 * sigma) * (np.abs(e) <= 3 * sigma)
    assert flagged.sum() <= 3 and np.all(np.abs(e) > 3 * sigma)
    np.testing.assert_allclose(res.cleaned.to_numpy()[flagged], y[flagged] - e + bounded)


@pytest.mark.parametrize("method", ["robust", "bip_mm", "mm", "ftau"])
@pytest.mark.parametrize("d", [1, 2])
def test_an_outlier_in_the_levels_is_one_flag(method, d):
    y = integrated(300, d, [0.5], [], 0.1, seed=11)
    spike, original = 150, y[150]
    y[spike] += 12.0
    res = qv.fit(y, (1, d, 0), method)
    flagged = np.flatnonzero(res.outliers.to_numpy())
    assert spike in flagged and spike + 1 not in flagged
    # The cleaned level is back within a few innovations of the true one (12
    # off before), and the level after it is kept.
    assert abs(res.cleaned.iloc[spike] - original) < 3.0
    assert res.cleaned.iloc[spike + 1] == y[spike + 1]
    # Typed on the levels' filter: one faulty reading, of about its size.
    table = res.outlier_table()
    row = table[table["position"] == spike].iloc[0]
    assert row["type"] == "AO" and abs(row["size"] - 12.0) < 3.0
    fc = res.forecast(5)
    assert np.all(np.diff(fc["se"]) > 0)


@pytest.mark.parametrize("order", [(1, 1, 1), (2, 2, 0)])
def test_robust_outputs_are_the_cleaning_filter_in_levels(order):
    from numpy_reference import integrated_cleaning_filter

    p, d, q = order
    y = integrated(250, d, [0.5, -0.2][:p], [0.3][:q], 0.1, seed=4)
    y[[60, 61, 200]] += [9.0, -7.0, 10.0]
    res = qv.fit(y, order, "robust")
    v, f, level, state, cov = integrated_cleaning_filter(
        y, d, res.phi, res.theta, res.mu, res.sigma
    )
    scores = v / (res.sigma * np.sqrt(f))
    np.testing.assert_allclose(res.residuals, v, rtol=1e-8, atol=1e-8)
    np.testing.assert_allclose(res.scores, scores, rtol=1e-8, atol=1e-8)
    flagged = np.abs(scores) > 3
    np.testing.assert_allclose(res.cleaned, np.where(flagged, level, y), rtol=1e-10)
    assert flagged[[60, 200]].all()
    # The forecasts run the same form on from the filter's last state.
    fc = res.forecast(3)
    m = max(p, q + 1)
    coef = {1: [1.0], 2: [2.0, -1.0]}[d]
    s = state.copy()
    z = np.r_[1.0, np.zeros(m - 1), coef]
    expected = []
    for _ in range(3):
        a = np.zeros(m)
        a[:p] = res.phi * s[0]
        a[: m - 1] += s[1:m]
        a[0] += res.mu * (1 - res.phi.sum())
        lv = z @ s
        s = np.r_[a, lv, s[m : m + d - 1]]
        expected.append(z @ s)
    np.testing.assert_allclose(fc["mean"], expected, rtol=1e-10)


def seasonal_levels(n, theta, seasonal_theta, seed):
    """(1 - B)(1 - B^12) y = (1 + theta B)(1 + Theta B^12) eps: the airline model."""
    ma = np.zeros(13)
    ma[0], ma[11], ma[12] = theta, seasonal_theta, theta * seasonal_theta
    w = np.asarray(qv.simulate(n, theta=list(ma), seed=seed))
    y = np.zeros(n)
    for t in range(n):
        y[t] = w[t] + sum(c * y[t - j] for j, c in ((1, 1.0), (12, 1.0), (13, -1.0)) if t >= j)
    return 300.0 + y


# The robust fits' outputs in the levels against the dense filter of
# numpy_reference on the airline model (13 levels in the state, the structured
# products' widest case) and on a series with gaps that the filter predicts
# through next to outliers and the look-back.
@pytest.mark.parametrize(
    "case",
    [
        dict(seasonal=(0, 1, 1, 12), order=(0, 1, 1), outliers={40: 6.0, 41: -5.0, 150: 8.0}),
        dict(
            seasonal=(0, 0, 0, 0),
            order=(1, 1, 1),
            outliers={60: 9.0, 200: -10.0},
            gaps=[30, 31, 61, 120],
        ),
    ],
    ids=["airline", "gaps"],
)
def test_levels_cleaning_filter_matches_the_dense_recursion(case):
    from numpy_reference import integrated_cleaning_filter

    if case["seasonal"][1]:
        y = seasonal_levels(240, 0.4, -0.6, seed=7)
        coef = np.r_[1.0, np.zeros(10), 1.0, -1.0]
    else:
        y = integrated(250, 1, [0.5], [0.3], 0.1, seed=4)
        coef = np.array([1.0])
    for t, size in case["outliers"].items():
        y[t] += size
    y[case.get("gaps", [])] = np.nan
    res = qv.fit(y, case["order"], "mm", seasonal_order=case["seasonal"], missing="skip")
    v, f, level, state, cov = integrated_cleaning_filter(
        y, len(coef), res.phi, res.theta, res.mu, res.sigma, coef=coef
    )
    scores = v / (res.sigma * np.sqrt(f))
    np.testing.assert_allclose(res.residuals, v, rtol=1e-8, atol=1e-8)
    np.testing.assert_allclose(res.scores, scores, rtol=1e-8, atol=1e-8)
    flagged = np.abs(scores) > res.outlier_threshold
    expected = np.where(np.isnan(y), level, np.where(flagged, level, y))
    np.testing.assert_allclose(res.cleaned, expected, rtol=1e-10)
    assert all(flagged[t] for t in case["outliers"] if t - 1 not in case["outliers"])
    # The last state and its covariance, through the forecast's means and
    # standard errors: z' s_h and sigma sqrt(z' P_h z) along T.
    m = max(len(res.phi), len(res.theta) + 1)
    k = m + len(coef)
    z = np.r_[1.0, np.zeros(m - 1), coef]
    t_mat = np.zeros((k, k))
    t_mat[: len(res.phi), 0] = res.phi
    t_mat[np.arange(m - 1), np.arange(1, m)] = 1.0
    t_mat[m] = z
    t_mat[np.arange(m + 1, k), np.arange(m, k - 1)] = 1.0
    g = np.r_[1.0, res.theta, np.zeros(k - 1 - len(res.theta))]
    g[m:] = 0.0
    intercept = np.r_[res.mu * (1 - res.phi.sum()), np.zeros(k - 1)]
    means, ses = [], []
    for _ in range(4):
        state = t_mat @ state + intercept
        cov = t_mat @ cov @ t_mat.T + np.outer(g, g)
        means.append(z @ state)
        ses.append(res.sigma * np.sqrt(z @ cov @ z))
    fc = res.forecast(4)
    np.testing.assert_allclose(fc["mean"], means, rtol=1e-10)
    np.testing.assert_allclose(fc["se"], ses, rtol=1e-8)


def test_forecasts_of_a_random_walk_with_drift():
    y = integrated(2000, 1, [], [], 0.3, seed=5)
    res = qv.fit(y, (0, 1, 0), "mle")
    fc = res.forecast(4)
    h = np.arange(1, 5)
    np.testing.assert_allclose(fc["mean"], y[-1] + h * res.mu, rtol=1e-12)
    np.testing.assert_allclose(fc["se"], res.sigma * np.sqrt(h), rtol=1e-9)
    assert abs(res.mu - 0.3) < 0.1


@pytest.mark.parametrize(
    "order, error, message",
    [
        ((1, 3, 1), ValueError, "d = 3 must be 0, 1 or 2"),
        ((1, -1, 1), ValueError, "d = -1 must be 0, 1 or 2"),
        ((1, 1, 1, 1), TypeError, "(p, q) or (p, d, q)"),
        ((1, 1.5, 1), TypeError, "(p, q) or (p, d, q)"),
    ],
)
def test_order_errors(order, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        qv.fit(np.arange(50.0) ** 2, order)


def test_series_that_differencing_leaves_empty_or_constant():
    with pytest.raises(ValueError, match=r"too short for ARIMA\(1, 2, 1\): at least 7"):
        qv.fit([1.0, 4.0, 2.0, 8.0, 5.0, 7.0], (1, 2, 1))
    with pytest.raises(ValueError, match="differences of order 1 are constant"):
        qv.fit(np.arange(60.0), (1, 1, 0))


def test_fit_many_select_order_and_compare_take_the_differences():
    import pandas as pd

    ys = {k: integrated(250, 1, [0.6], [], 0.1, seed=20 + k) for k in range(3)}
    long = pd.concat(
        pd.DataFrame({"unique_id": k, "ds": range(250), "y": y}) for k, y in ys.items()
    )
    table = qv.fit_many(long, (1, 1, 0), "mle", forecast=3)
    fits = table.fits.set_index("unique_id")
    for k, y in ys.items():
        single = qv.fit(y, (1, 1, 0), "mle")
        assert fits.loc[k, "ar.L1"] == pytest.approx(single.phi[0], rel=1e-9)
        assert fits.loc[k, "drift"] == pytest.approx(single.mu, rel=1e-9)
        mine = table.forecasts[table.forecasts["unique_id"] == k]["mean"].to_numpy()
        np.testing.assert_allclose(mine, single.forecast(3)["mean"], rtol=1e-9)
    selection = qv.select_order(ys[0], max_ar=2, max_ma=1, d=1)
    assert len(selection.order) == 3 and selection.order[1] == 1
    compared = qv.compare(ys[0], (1, 1, 0), methods=["mle", "robust"])
    assert "drift" in compared.columns


def test_cli_takes_three_orders(tmp_path):
    path = tmp_path / "y.csv"
    np.savetxt(path, integrated(200, 1, [0.5], [], 0.1, seed=8), header="y", comments="")
    out = subprocess.run(
        [sys.executable, "-m", "quorvex", "fit", str(path), "--order", "1", "1", "0",
         "--forecast", "2"],
        capture_output=True, text=True, timeout=120,
    )
    assert out.returncode == 0, out.stderr
    assert "ARIMA(1, 1, 0)" in out.stdout and "drift" in out.stdout


@pytest.mark.parametrize("order, n", [((1, 1, 1), 400), ((0, 2, 2), 300), ((2, 0, 1), 500)])
def test_trend_n_agrees_with_statsmodels(order, n):
    from statsmodels.tsa.arima.model import ARIMA

    p, d, q = order
    y = integrated(n, d, [0.5, -0.2][:p], [0.4, 0.2][:q], 0.0, seed=n) - 50.0 * (d == 0)
    res = qv.fit(y, order, "mle", trend="n")
    model = ARIMA(y, order=order, trend="n")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        sm = model.fit()
    ours = np.r_[res.phi, res.theta]
    if res.loglik <= sm.llf + 1e-6 * abs(sm.llf):
        assert np.all(np.abs(ours - sm.params[: p + q]) <= 0.01 * sm.bse[: p + q])
        assert res.loglik == pytest.approx(sm.llf, rel=1e-6)
    assert res.mu == 0.0 and res.bse.iloc[-1] == 0.0 and res.num_params == p + q + 1
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = model.filter(np.r_[res.phi, res.theta, res.sigma**2]).get_forecast(6)
    fc = res.forecast(6)
    np.testing.assert_allclose(fc["mean"], theirs.predicted_mean, rtol=1e-6)
    np.testing.assert_allclose(fc["se"], theirs.se_mean, rtol=1e-6)


def test_fixed_coefficient_agrees_with_statsmodels_constrained_fit():
    from statsmodels.tsa.arima.model import ARIMA

    y = np.asarray(qv.simulate(600, phi=[0.5, 0.3], theta=[0.2], mu=3.0, seed=9))
    res = qv.fit(y, (2, 1), "mle", fixed={"ma.L1": 0.3})
    model = ARIMA(y, order=(2, 0, 1))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        sm = model.fit_constrained({"ma.L1": 0.3})
    params = dict(zip(model.param_names, sm.params, strict=True))
    bse = dict(zip(model.param_names, sm.bse, strict=True))
    names = ["ar.L1", "ar.L2"]
    np.testing.assert_allclose(res.params[names], [params[k] for k in names], atol=1e-3)
    assert res.params["mean"] == pytest.approx(params["const"], abs=1e-3)
    assert res.loglik == pytest.approx(sm.llf, rel=1e-7)
    assert res.params["ma.L1"] == 0.3 and res.bse["ma.L1"] == 0.0
    np.testing.assert_allclose(res.bse[names], [bse[k] for k in names], rtol=0.05)
    assert res.num_params == 4


@pytest.mark.parametrize(
    "options, message",
    [
        (dict(fixed={"ar.L1": 0.5}), "fix all of them or turn enforce_stationarity off"),
        (dict(fixed={"ar.L1": 1.2, "ar.L2": 0.0}), "not stationary"),
        (dict(fixed={"ar.L9": 0.5}), "not a parameter"),
        (dict(fixed={"mean": 0.0}, trend="n"), "do not also fix it"),
        (dict(trend="x"), "trend must be 'n'"),
        (dict(fixed={"ar.L1": 0.5, "ar.L2": 0.1, "ma.L1": 0.0, "mean": 0.0}),
         "nothing to estimate"),
    ],
)
def test_fixed_errors(options, message):
    y = np.asarray(qv.simulate(200, phi=[0.5], seed=1))
    method = options.pop("method", "mle")
    with pytest.raises(ValueError, match=message):
        qv.fit(y, (2, 1), method, **options)


@pytest.mark.parametrize("fixed, trend", [({"ma.L1": 0.3}, "c"), ({"ar.L1": 0.6}, "c"),
                                          (None, "n")])
def test_robust_road_holds_fixed_parameters_under_outliers(fixed, trend):
    y = integrated(300, 0, [0.6], [0.3], 0.0, seed=31) - 50.0  # mean 0
    rng = np.random.default_rng(5)
    at = rng.choice(300, 15, replace=False)
    y[at] += 6.0 * rng.choice([-1.0, 1.0], 15)
    res = qv.fit(y, (1, 1), "robust", fixed=fixed, trend=trend)
    held = dict(fixed or {"mean": 0.0})
    for name, value in held.items():
        assert res.params[name] == value and res.bse[name] == 0.0
    # The free coefficients stay where the model is: the outliers are still
    # rejected (flagged) rather than fitted.
    for name, truth in (("ar.L1", 0.6), ("ma.L1", 0.3)):
        if name not in held:
            assert abs(res.params[name] - truth) < 3 * res.bse[name] + 0.05
    assert res.outliers[at].mean() > 0.8
    assert res.num_params == 4 - len(held)


@pytest.mark.parametrize("method, order", [("mle", (1, 1)), ("robust", (1, 1)),
                                           ("bip_mm", (1, 1, 0)), ("ols", (2, 0))])
def test_append_carries_the_state_and_apply_reads_another_series(method, order):
    y = integrated(400, 0, [0.6], [0.3], 2.0, seed=30)
    if len(order) == 3:
        y = np.cumsum(y)
    res = qv.fit(y[:300], order, method)
    later = res.append(y[300:])
    assert later.nobs == 400 and later.params.equals(res.params)
    # Appending is the same as reading the whole series at the fitted model:
    # the first 300 outputs are those of the fit itself.
    np.testing.assert_allclose(later.residuals.iloc[:300], res.residuals, rtol=1e-9, atol=1e-9)
    whole = res.apply(y)
    np.testing.assert_allclose(whole.forecast(5)["mean"], later.forecast(5)["mean"], rtol=1e-12)
    assert np.isnan(later.aic)
    # A spike in another series is flagged at the fitted parameters.
    other = y[:200].copy()
    other[120] += 15.0 * res.sigma
    applied = res.apply(other)
    assert applied.outliers.iloc[120] and applied.nobs == 200


def test_append_refuses_labels_that_are_already_there():
    import pandas as pd

    y = pd.Series(np.asarray(qv.simulate(120, phi=[0.5], seed=2)))
    res = qv.fit(y.iloc[:100], (1, 0))
    with pytest.raises(ValueError, match="repeats labels of the series"):
        res.append(y.iloc[90:])
    assert res.append(y.iloc[100:]).data.index.equals(y.index)
