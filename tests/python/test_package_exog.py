"""Trends and exogenous regressors: regression with ARMA errors.

The Gaussian fits are checked against statsmodels' ARIMA(y, exog, order,
trend), the same model (y_t = x_t' beta + u_t, u ARIMA(p, d, q), trend terms
as columns of the design): the estimates within 0.01 of a standard error and
the log-likelihood to 1e-6 relative, or a better optimum of the same
likelihood (statsmodels' own loglike, read at our estimates, above its llf);
forecasts and their standard errors from statsmodels' filter at our
estimates. The robust fits are checked for what they are for: one wild
reading barely moves beta.
"""

import warnings

import numpy as np
import pandas as pd
import pytest

import quorvex as qv

# statsmodels' own use of a NumPy call that NumPy now deprecates.
pytestmark = pytest.mark.filterwarnings("ignore:Passing several requirements:DeprecationWarning")


def regression_series(n, order, trend, k, seed, gaps=()):
    rng = np.random.default_rng(seed)
    p, d, q = order
    x = rng.normal(size=(n, k)) if k else None
    u = np.asarray(qv.simulate(n, phi=[0.6][:p], theta=[0.3][:q], seed=seed + 1))
    for _ in range(d):
        u = np.cumsum(u)
    y = 3.0 + u
    if k:
        y = y + x @ np.arange(1.0, k + 1.0)
    if "t" in trend:
        y = y + 0.05 * np.arange(1, n + 1)
    y[list(gaps)] = np.nan
    return y, x


def statsmodels_fit(y, x, order, trend):
    from statsmodels.tsa.arima.model import ARIMA

    model = ARIMA(y, exog=x, order=order, trend=trend)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return model, model.fit()


def in_statsmodels_order(res, trend):
    """Our estimates in statsmodels' order: the trend terms (its constant; its
    linear trend, which is our drift for d = 1), exog, ar, ma, sigma2."""
    p, d, q = res.order if len(res.order) == 3 else (res.order[0], 0, res.order[1])
    params = res.params.to_numpy()
    phi, theta, mu, beta = params[:p], params[p:p + q], params[p + q], params[p + q + 1:]
    terms = []
    if d == 0 and trend in ("c", "ct"):
        terms.append(mu)
    if d == 1 and trend == "t":
        terms.append(mu)
    return np.r_[terms, beta, phi, theta, res.sigma**2]


CASES = [  # n, (p, d, q), trend, regressors, gaps
    (100, (1, 0, 1), "c", 2, ()),
    (2000, (1, 0, 1), "c", 2, ()),
    (300, (1, 1, 1), "n", 1, ()),
    (300, (1, 0, 0), "ct", 0, ()),
    (300, (1, 0, 0), "t", 1, ()),
    (300, (1, 1, 0), "t", 1, ()),
    (400, (1, 0, 1), "c", 1, (50, 51, 200)),
]
IDS = [f"n{c[0]}-{c[1]}-{c[2]}-k{c[3]}" + ("-gaps" if c[4] else "") for c in CASES]


@pytest.mark.parametrize("n, order, trend, k, gaps", CASES, ids=IDS)
def test_mle_agrees_with_statsmodels(n, order, trend, k, gaps):
    y, x = regression_series(n, order, trend, k, seed=n + k, gaps=gaps)
    res = qv.fit(y, order, "mle", trend=trend, exog=x)
    assert res.converged
    model, sm = statsmodels_fit(y, x, order, trend)
    ours = in_statsmodels_order(res, trend)
    theirs = np.asarray(sm.params)
    # Our likelihood is statsmodels' likelihood: read at our estimates.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # statsmodels' own deprecation warnings
        at_ours = model.loglike(ours)
    assert res.loglik == pytest.approx(at_ours, rel=1e-8)
    close = np.abs(ours - theirs)[:-1] <= 0.01 * np.asarray(sm.bse)[:-1]
    if not close.all():
        # Elsewhere only as a better optimum of the same likelihood.
        assert at_ours > sm.llf + 1e-7 * abs(sm.llf)
    else:
        assert res.loglik == pytest.approx(sm.llf, rel=1e-6)


@pytest.mark.parametrize("n, order, trend, k, gaps", CASES[:6], ids=IDS[:6])
def test_forecasts_and_append_agree_with_statsmodels_at_our_estimates(n, order, trend, k, gaps):
    y, x = regression_series(n + 20, order, trend, k, seed=7 + k)
    head = slice(0, n)
    res = qv.fit(y[head], order, "mle", trend=trend, exog=None if x is None else x[head])
    later = res.append(y[n:], exog=None if x is None else x[n:])
    future = None if x is None else np.random.default_rng(1).normal(size=(5, k))
    model, sm = statsmodels_fit(y, x, order, trend)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        filtered = model.filter(in_statsmodels_order(later, trend))
        expected = filtered.get_forecast(5, exog=future)
    ours = later.forecast(5, exog=future)
    np.testing.assert_allclose(ours["mean"], expected.predicted_mean, rtol=1e-6, atol=1e-9)
    np.testing.assert_allclose(ours["se"], expected.se_mean, rtol=1e-6)
    # The fitted values are the one-step predictions in the levels.
    np.testing.assert_allclose(
        later.fitted_values.to_numpy()[order[1] + 5:],
        filtered.fittedvalues[order[1] + 5:], rtol=1e-6, atol=1e-6)


def test_standard_errors_cover_beta():
    y, x = regression_series(1000, (1, 0, 1), "c", 2, seed=3)
    res = qv.fit(y, (1, 0, 1), exog=pd.DataFrame(x, columns=["price", "promo"]))
    model, _ = statsmodels_fit(y, x, (1, 0, 1), "c")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        oim = model.fit(cov_type="oim")
    assert res.param_names == ["ar.L1", "ma.L1", "const", "price", "promo"]
    np.testing.assert_allclose(res.bse[["const", "price", "promo"]], oim.bse[:3], rtol=0.03)
    interval = res.conf_int().loc["price"]
    assert interval["lower"] < 1.0 < interval["upper"]


def test_a_wild_reading_barely_moves_the_robust_beta():
    rng = np.random.default_rng(11)
    n = 200
    x = rng.normal(size=n)
    y = 2.0 * x + np.asarray(qv.simulate(n, phi=[0.5], seed=12))
    bad = int(np.argmax(np.abs(x)))  # where the reading has the most leverage
    wild = y.copy()
    wild[bad] += 1000.0
    for method in ("robust", "mm", "bip_mm"):
        clean = qv.fit(y, (1, 0), method, exog=x)
        moved = qv.fit(wild, (1, 0), method, exog=x)
        shift = abs(moved.params["x1"] - clean.params["x1"])
        assert shift < 0.2 * clean.bse["x1"], method
        assert bool(moved.outliers.iloc[bad])
    gaussian = qv.fit(wild, (1, 0), "mle", exog=x)
    assert abs(gaussian.params["x1"] - 2.0) > 1.0  # what the fixture does to a Gaussian fit


@pytest.mark.parametrize("method", ["robust", "mm", "ftau"])
def test_the_flag_threshold_moves_the_flags_not_the_robust_beta(method):
    y, x = regression_series(300, (1, 0, 0), "c", 1, seed=7)
    y = y.copy()
    y[[60, 180]] += [6.0, -6.0]
    fits = {t: qv.fit(y, (1, 0), method, exog=x, outlier_threshold=t) for t in (2.5, 3.0, 3.3, 5.0)}
    # At or above 3 the rounds clean the same readings: the same estimates.
    for t in (3.3, 5.0):
        np.testing.assert_array_equal(fits[t].params.to_numpy(), fits[3.0].params.to_numpy())
    for t, res in fits.items():
        flagged = res.outliers.to_numpy()
        assert res.outlier_threshold == t
        np.testing.assert_array_equal(flagged, np.abs(res.scores.to_numpy()) > t)
        # Only the flagged readings are replaced in the cleaned series (the
        # others are the levels u + x beta of the errors, to rounding).
        np.testing.assert_allclose(res.cleaned.to_numpy()[~flagged], y[~flagged], rtol=0,
                                   atol=1e-12)
    assert fits[2.5].outliers.sum() >= fits[3.3].outliers.sum() >= fits[5.0].outliers.sum()


@pytest.mark.parametrize("method", ["ols", "s", "ftau"])
def test_every_method_estimates_beta(method):
    y, x = regression_series(400, (1, 0, 0), "c", 1, seed=5)
    res = qv.fit(y, (1, 0), method, exog=x)
    assert res.params["x1"] == pytest.approx(1.0, abs=0.15)
    assert np.isfinite(res.bse["x1"])
    assert res.fitted_values.to_numpy()[5:] == pytest.approx(
        y[5:] - res.residuals.to_numpy()[5:])


def test_robust_road_fits_a_time_trend():
    y, _ = regression_series(300, (1, 0, 0), "t", 0, seed=6)
    y[[40, 150, 260]] += 12.0
    res = qv.fit(y, (1, 0), "robust", trend="t")
    # trend "t" is a line through the origin: the constant is held at 0.
    assert res.params["const"] == 0.0 and res.bse["const"] == 0.0
    assert res.params["trend"] == pytest.approx(0.05 + 3.0 / 150.0, abs=0.02)
    assert res.outliers[[40, 150, 260]].all()


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda r: r.forecast(3), "pass exog with their 3 future"),
        (lambda r: r.forecast(3, exog=np.zeros((2, 2))), r"need \(3, 2\)"),
        (lambda r: r.forecast(3, exog=np.zeros((3, 1))), r"need \(3, 2\)"),
        (lambda r: r.append([1.0, 2.0]), "pass exog"),
        (lambda r: r.apply(np.ones(50) + np.arange(50.0)), "pass exog for y"),
    ],
)
def test_future_regressors_are_required(call, message):
    y, x = regression_series(200, (1, 0, 0), "c", 2, seed=2)
    res = qv.fit(y, (1, 0), exog=x)
    with pytest.raises(ValueError, match=message):
        call(res)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(order=(1, 1, 0), trend="ct"), "eliminate trend terms"),
        (dict(order=(1, 2, 0), trend="t"), "eliminate trend terms"),
        (dict(trend="x"), "trend must be"),
        (dict(exog=np.ones((199, 1))), "199 rows; 200 are needed"),
        (dict(exog=np.r_[np.nan, np.ones(199)]), "missing or infinite"),
        (dict(exog=np.ones(200)), "collinear"),
        (dict(exog=np.arange(200.0), trend="ct"), "collinear"),
        (dict(exog=np.ones(200), fixed={"x3": 1.0}), "fixed names 'x3', not a parameter"),
        (dict(exog=pd.DataFrame({"ar.L1": np.arange(200.0)})), "rename"),
    ],
)
def test_bad_trends_and_regressors_are_refused(kwargs, message):
    y, _ = regression_series(200, (1, 0, 0), "c", 0, seed=1)
    kwargs = dict(dict(order=(1, 0)), **kwargs)
    with pytest.raises(ValueError, match=message):
        qv.fit(y, **kwargs)


def test_a_fit_without_regressors_refuses_future_ones():
    res = qv.fit(qv.simulate(100, phi=[0.5], seed=1), (1, 0))
    with pytest.raises(ValueError, match="no regressors"):
        res.forecast(2, exog=np.zeros((2, 1)))


def test_summary_counts_missing_values():
    y = np.asarray(qv.simulate(300, phi=[0.5], seed=2))
    y[[0, 40, 41, 299]] = np.nan
    text = qv.fit(y, (1, 0)).summary().as_text()
    assert "Missing values: 4 of 300 (2 skipped inside the series, 2 dropped at the ends)" in text
    assert "Missing" not in qv.fit(y[1:40], (1, 0)).summary().as_text()


@pytest.fixture
def long_frame():
    rng = np.random.default_rng(4)
    parts = []
    for name, seed in (("a", 1), ("b", 2)):
        x = rng.normal(size=(150, 2))
        y = x @ [2.0, -1.0] + np.asarray(qv.simulate(150, phi=[0.5], seed=seed))
        parts.append(pd.DataFrame({"unique_id": name, "ds": np.arange(150), "y": y,
                                   "price": x[:, 0], "promo": x[:, 1]}))
    # Rows out of order: fit_many puts each series in time order, regressors with it.
    return pd.concat(parts).sample(frac=1.0, random_state=0)


def test_fit_many_takes_the_extra_columns_as_regressors(long_frame):
    fits = qv.fit_many(long_frame, (1, 0), "mle")
    for _, row in fits.iterrows():
        one = long_frame[long_frame.unique_id == row.unique_id].sort_values("ds")
        res = qv.fit(one.y.to_numpy(), (1, 0), exog=one[["price", "promo"]])
        np.testing.assert_allclose(row[res.param_names].to_numpy(float), res.params, rtol=1e-12)
    with pytest.raises(ValueError, match="need their future values: pass future_exog"):
        qv.fit_many(long_frame, (1, 0), forecast=3)


def future_frame(steps=3, seed=9):
    rng = np.random.default_rng(seed)
    rows = [pd.DataFrame({"unique_id": name, "ds": np.arange(150, 150 + steps),
                          "price": rng.normal(size=steps), "promo": rng.normal(size=steps)})
            for name in ("a", "b")]
    # In any order, as the batch's own rows.
    return pd.concat(rows).sample(frac=1.0, random_state=1)


def test_fit_many_forecasts_with_future_regressors(long_frame):
    future = future_frame()
    out = qv.fit_many(long_frame, (1, 0), forecast=3, future_exog=future)
    for name in ("a", "b"):
        one = long_frame[long_frame.unique_id == name].sort_values("ds")
        ahead = future[future.unique_id == name].sort_values("ds")[["price", "promo"]]
        expected = qv.fit(one.y.to_numpy(), (1, 0), exog=one[["price", "promo"]]).forecast(
            3, exog=ahead)
        got = out.forecasts[out.forecasts.unique_id == name]
        np.testing.assert_allclose(got[["mean", "se"]], expected[["mean", "se"]], rtol=1e-12)
        assert got["ds"].tolist() == [150, 151, 152]


@pytest.mark.parametrize("change, message", [
    (lambda f: f.drop(columns="promo"), "future_exog has no column 'promo'"),
    (lambda f: f.assign(y=0.0), "future_exog has the column 'y', which is not a regressor"),
    (lambda f: f.iloc[1:], "future_exog has 2 rows for series"),
    (lambda f: f.assign(ds=f.ds + 1), "times of series 'a' are not the 3 after its last"),
    (lambda f: f.to_numpy(), "future_exog must be a pandas DataFrame"),
])
def test_fit_many_refuses_future_regressors_that_do_not_fit(long_frame, change, message):
    with pytest.raises((TypeError, ValueError), match=message):
        qv.fit_many(long_frame, (1, 0), forecast=3, future_exog=change(future_frame()))


def test_future_regressors_need_forecasts_and_regressors(long_frame):
    with pytest.raises(ValueError, match="pass forecast=steps too"):
        qv.fit_many(long_frame, (1, 0), future_exog=future_frame())
    with pytest.raises(ValueError, match="the batch has no regressors"):
        qv.fit_many(long_frame[["unique_id", "ds", "y"]], (1, 0), forecast=3,
                    future_exog=future_frame())


def test_select_order_with_regressors_agrees_with_statsmodels():
    y, x = regression_series(300, (1, 0, 1), "c", 1, seed=5)
    sel = qv.select_order(y, max_ar=1, max_ma=1, exog=x)
    for p in range(2):
        for q in range(2):
            _, theirs = statsmodels_fit(y, x, (p, 0, q), "c")
            # Ours is the same criterion, or lower at a better optimum.
            assert sel.table.loc[p, q] <= theirs.bic + 1e-6 * abs(theirs.bic)
            assert sel.table.loc[p, q] == pytest.approx(theirs.bic, rel=1e-4)
    assert sel.order == (1, 1)


def test_fit_many_time_trend_forecasts_as_fit_does(long_frame):
    frame = long_frame[["unique_id", "ds", "y"]]
    out = qv.fit_many(frame, (1, 0), trend="ct", forecast=2)
    one = frame[frame.unique_id == "b"].sort_values("ds").y.to_numpy()
    res = qv.fit(one, (1, 0), trend="ct")
    assert out.fits.loc[1, "trend"] == pytest.approx(res.params["trend"], rel=1e-12)
    expected = res.forecast(2)
    got = out.forecasts[out.forecasts.unique_id == "b"]
    np.testing.assert_allclose(got["mean"], expected["mean"], rtol=1e-12)
    assert got["ds"].tolist() == [150, 151]


def test_cli_and_compare_take_regressors(tmp_path):
    import json
    import subprocess
    import sys

    rng = np.random.default_rng(8)
    x = rng.normal(size=200)
    y = 2.0 * x + np.asarray(qv.simulate(200, phi=[0.5], seed=9))
    y[:2] = np.nan  # compare trims the ends, and the regressors' rows with them
    path = tmp_path / "sales.csv"
    pd.DataFrame({"day": pd.date_range("2024-01-01", periods=200, freq="D"), "sales": y,
                  "price": x}).to_csv(path, index=False)
    expected = qv.fit(y, (1, 0), exog=pd.DataFrame({"price": x}))
    table = qv.compare(y, (1, 0), methods=["mle"], exog=pd.DataFrame({"price": x}))
    assert table.loc["mle", "price"] == pytest.approx(expected.params["price"], rel=1e-12)
    run = subprocess.run(
        [sys.executable, "-m", "quorvex", "fit", str(path), "--exog", "price", "--json"],
        capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    params = json.loads(run.stdout)["params"]
    assert params["price"] == pytest.approx(expected.params["price"], rel=1e-9)
    run = subprocess.run(
        [sys.executable, "-m", "quorvex", "fit", str(path), "--exog", "price", "--forecast", "2"],
        capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert run.returncode == 1 and "future values" in run.stderr


def test_outputs_are_read_on_the_series_less_its_regression():
    rng = np.random.default_rng(3)
    x = 5.0 + rng.normal(size=300)  # a regression mean far from zero
    y = 2.0 * x + np.asarray(qv.simulate(300, phi=[0.6], theta=[0.3], seed=4))
    res = qv.fit(y, (1, 1), exog=x)
    again = res.apply(y, exog=x)
    np.testing.assert_allclose(again.residuals, res.residuals, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(again.fitted_values, res.fitted_values, rtol=1e-12)
    wild = y.copy()
    wild[100] += 8.0
    table = qv.fit(wild, (1, 1), "robust", exog=x).outlier_table()
    assert table.loc[100, "type"] == "AO" and 6.0 < table.loc[100, "size"] < 10.0


def test_plot_of_a_fit_with_regressors_draws_no_fan_by_default():
    pytest.importorskip("matplotlib")
    y, x = regression_series(120, (1, 0, 0), "c", 1, seed=6)
    res = qv.fit(y, (1, 0), exog=x)
    assert res.plot().axes[0].get_title() == "ARMA(1, 0) fitted by mle"
    with pytest.raises(ValueError, match="pass exog"):
        res.plot(steps=5)


@pytest.mark.parametrize("held", [{"x2": 2.0}, {"x1": 1.0, "x2": 2.0}])
def test_held_regression_coefficients_agree_with_statsmodels(held):
    y, x = regression_series(400, (1, 0, 1), "c", 2, seed=11)
    res = qv.fit(y, (1, 1), exog=x, fixed=held)
    model, _ = statsmodels_fit(y, x, (1, 0, 1), "c")
    with model.fix_params(held), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = model.fit()
    for name, value in held.items():
        assert res.params[name] == value and res.bse[name] == 0.0
    ours = in_statsmodels_order(res, "c")
    free = [i for i, name in enumerate(model.param_names) if name not in held]
    se = np.sqrt(np.diag(np.asarray(theirs.cov_params())))
    np.testing.assert_array_less(
        np.abs(ours[free] - np.asarray(theirs.params)[free]) / se[free], 0.01)
    assert res.loglik == pytest.approx(theirs.llf, rel=1e-6)
    assert res.num_params == 6 - len(held)  # phi, theta, mu, beta and sigma, less the held


@pytest.mark.parametrize("method", ["robust", "mm", "bip_mm", "ols"])
def test_every_method_holds_a_regression_coefficient(method):
    y, x = regression_series(300, (1, 0, 0), "c", 2, seed=12)
    res = qv.fit(y, (1, 0), method, exog=x, fixed={"x1": 1.0})
    assert res.params["x1"] == 1.0 and res.bse["x1"] == 0.0
    assert abs(res.params["x2"] - 2.0) < 4 * res.bse["x2"]
    # The held column is back in every output in the levels.
    assert np.nanmax(np.abs(res.fittedvalues.to_numpy() - y)) < 6 * res.sigma


def test_fit_many_holds_the_coefficient_of_a_column(long_frame):
    fits = qv.fit_many(long_frame, (1, 0), fixed={"promo": -1.0})
    one = long_frame[long_frame.unique_id == "a"].sort_values("ds")
    res = qv.fit(one.y.to_numpy(), (1, 0), exog=one[["price", "promo"]], fixed={"promo": -1.0})
    np.testing.assert_allclose(fits.loc[0, res.param_names].to_numpy(float), res.params,
                               rtol=1e-12)
    assert (fits["promo"] == -1.0).all()


def seasonal_regression_series(case, n=240, seed=3):
    """Monthly series with one regressor: (1, 0, 0)(1, 0, 0)12 about a
    constant, or the airline model's integrated errors."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, 1))
    if case == "ar":
        e = rng.normal(size=n + 300)
        u = np.zeros(n + 300)
        for t in range(13, n + 300):
            u[t] = 0.5 * u[t - 1] + 0.4 * u[t - 12] - 0.2 * u[t - 13] + e[t]
        return 5.0 + 2.0 * x[:, 0] + u[300:], x
    w = np.asarray(qv.simulate(n + 13, theta=[-0.4] + [0.0] * 10 + [-0.6, 0.24], seed=seed + 1))
    levels = np.cumsum(w)
    for t in range(12, levels.size):
        levels[t] += levels[t - 12]
    return levels[13:] + 1.5 * x[:, 0], x


@pytest.mark.parametrize("case, order, seasonal, trend, gaps", [
    ("ar", (1, 0, 0), (1, 0, 0, 12), "c", ()),
    ("airline", (0, 1, 1), (0, 1, 1, 12), "n", ()),
    ("airline", (0, 1, 1), (0, 1, 1, 12), "n", (30, 31, 100, 150)),
])
def test_seasonal_model_with_regressors_agrees_with_statsmodels(case, order, seasonal, trend,
                                                                gaps):
    from statsmodels.tsa.arima.model import ARIMA

    y, x = seasonal_regression_series(case)
    y[list(gaps)] = np.nan
    res = qv.fit(y, order, seasonal_order=seasonal, exog=x, trend=trend)
    model = ARIMA(y, exog=x, order=order, seasonal_order=seasonal, trend=trend)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = model.fit()
    ours = {name: res.params[name] for name in model.param_names if name in res.params}
    ours["sigma2"] = res.sigma**2
    for j, name in enumerate(model.param_names):
        assert abs(ours[name] - theirs.params[j]) < 0.01 * theirs.bse[j], name
    assert res.loglik == pytest.approx(theirs.llf, rel=1e-6)
    # Forecasts and their standard errors at our estimates, through statsmodels' filter.
    at_ours = model.filter(np.array([ours[name] for name in model.param_names]))
    future = np.random.default_rng(8).normal(size=(6, 1))
    expected = at_ours.get_forecast(6, exog=future)
    got = res.forecast(6, exog=future)
    np.testing.assert_allclose(got["mean"], expected.predicted_mean, rtol=1e-6)
    np.testing.assert_allclose(got["se"], expected.se_mean, rtol=1e-6)


@pytest.mark.parametrize("method", ["mm", "bip_mm", "ftau", "s"])
def test_robust_seasonal_regression_is_not_moved_by_a_wild_reading(method):
    y, x = seasonal_regression_series("airline")
    clean = qv.fit(y, (0, 1, 1), method, seasonal_order=(0, 1, 1, 12), exog=x, trend="n")
    y[100] += 15.0
    dirty = qv.fit(y, (0, 1, 1), method, seasonal_order=(0, 1, 1, 12), exog=x, trend="n")
    assert abs(dirty.params["x1"] - clean.params["x1"]) < 0.5 * clean.bse["x1"]
    assert dirty.outliers[100]
