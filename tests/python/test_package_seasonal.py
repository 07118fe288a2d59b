"""Seasonal ARIMA(p, d, q)(P, D, Q)_s: the multiplicative model fitted as the
ARMA model of the expanded orders, read in the levels.

The Gaussian fits are checked against statsmodels' ARIMA (exact likelihood,
the integration (1 - B)^d (1 - B^s)^D in the state with a diffuse start: the
likelihood of the levels given the first d + s D); the series are simulated
here from the product polynomials with NumPy, independently of quorvex. The
robust fits are checked for what the seasonal integration in the filter's
state buys: an outlier in the levels is one flag, not a run with its echo a
season later.
"""

import warnings
from contextlib import contextmanager
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import quorvex as qv

AIR = Path(__file__).parent / "data" / "air_passengers.csv"


def log_air_passengers():
    values = np.loadtxt(AIR, delimiter=",", comments="#").ravel()
    return pd.Series(np.log(values), index=pd.period_range("1949-01", periods=144, freq="M"))


def product(low, seasonal, s, sign):
    """The coefficients of (1 + sign sum low_i B^i)(1 + sign sum seasonal_k B^{sk}),
    written as 1 + sign sum c_j B^j."""
    a = np.zeros(len(low) + s * len(seasonal) + 1)
    a[0] = 1.0
    a[1 : len(low) + 1] = sign * np.asarray(low)
    b = np.zeros(s * len(seasonal) + 1)
    b[0] = 1.0
    for k, v in enumerate(seasonal, 1):
        b[s * k] = sign * v
    return sign * np.convolve(a, b)[1:]


def simulate_seasonal(n, s, phi=(), Phi=(), theta=(), Theta=(), d=0, D=0, mean=0.0, seed=0):
    """Levels whose differences (1 - B)^d (1 - B^s)^D follow the seasonal ARMA
    with the given factors and mean, from a long burn-in."""
    rng = np.random.default_rng(seed)
    ar = product(phi, Phi, s, -1.0)
    ma = product(theta, Theta, s, 1.0)
    burn = 500
    e = rng.standard_normal(n + burn)
    w = np.zeros(n + burn)
    for t in range(n + burn):
        past_w = sum(ar[j] * w[t - 1 - j] for j in range(min(t, ar.size)))
        past_e = sum(ma[j] * e[t - 1 - j] for j in range(min(t, ma.size)))
        w[t] = past_w + e[t] + past_e
    y = w[burn:] + mean
    for _ in range(D):
        out = np.zeros(n)
        for t in range(n):
            out[t] = y[t] + (out[t - s] if t >= s else 0.0)
        y = out
    for _ in range(d):
        y = np.cumsum(y)
    return 10.0 + y if d or D else y


@contextmanager
def quiet():
    """statsmodels' own warnings (convergence, NumPy deprecations) are not
    the subject here."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


def statsmodels_best(y, order, seasonal, trend, ours):
    """statsmodels' ARIMA fit from its own start and from ours; the better
    optimum of its likelihood (the same optimum, if both converge to it)."""
    from statsmodels.tsa.arima.model import ARIMA

    with quiet():
        model = ARIMA(np.asarray(y), order=order, seasonal_order=seasonal, trend=trend)
    with quiet():
        fits = [model.fit(), model.fit(start_params=ours)]
    return model, max(fits, key=lambda f: f.llf)


def monthly_ar():
    y = simulate_seasonal(300, 12, phi=[0.5], Phi=[0.4], mean=10.0, seed=3)
    return pd.Series(y, index=pd.date_range("2000-01-01", periods=300, freq="MS"))


def quarterly_gdp():
    import statsmodels.api as sm

    with quiet():
        data = sm.datasets.macrodata.load_pandas().data
    return pd.Series(np.log(data["realgdp"].to_numpy()),
                     index=pd.period_range("1959Q1", periods=len(data), freq="Q"))


def monthly_ar_with_gaps():
    # mle skips missing values in the exact filter of the expanded model (d =
    # D = 0), as statsmodels does.
    y = monthly_ar()
    y.iloc[np.random.default_rng(8).choice(np.arange(1, 299), size=15, replace=False)] = np.nan
    return y


def long_monthly():
    return simulate_seasonal(3000, 12, phi=[0.6], theta=[-0.3], Theta=[-0.5], D=1, seed=11)


CASES = {  # name: (series, order, seasonal_order, trend)
    "airline": (log_air_passengers, (0, 1, 1), (0, 1, 1, 12), "n"),
    "ar_seasonal_ar_mean": (monthly_ar, (1, 0, 0), (1, 0, 0, 12), "c"),
    "ar_seasonal_ar_gaps": (monthly_ar_with_gaps, (1, 0, 0), (1, 0, 0, 12), "c"),
    "gdp_quarterly": (quarterly_gdp, (2, 1, 1), (0, 1, 1, 4), "n"),
    "long_3000": (long_monthly, (1, 0, 1), (0, 1, 1, 12), "n"),
}


@pytest.mark.parametrize("name", list(CASES))
def test_mle_agrees_with_statsmodels(name):
    make, order, seasonal, trend = CASES[name]
    y = make()
    res = qv.fit(y, order, "mle", seasonal_order=seasonal, trend=trend)
    assert res.converged, res.status
    # statsmodels' order: const, the coefficients in ours, sigma2.
    coefficients = [k for k in res.param_names if k not in ("mean", "drift")]
    mine = (["mean"] if trend == "c" else []) + coefficients
    names = (["const"] if trend == "c" else []) + coefficients
    ours = np.r_[res.params[mine].to_numpy(), res.sigma**2]
    model, sm = statsmodels_best(y, order, seasonal, trend, ours)
    sm_params = pd.Series(sm.params, index=model.param_names)
    sm_bse = pd.Series(sm.bse, index=model.param_names)
    gap = np.abs(res.params[mine].to_numpy() - sm_params[names].to_numpy())
    assert np.all(gap <= 0.01 * sm_bse[names].to_numpy()), (gap / sm_bse[names].to_numpy())
    # The same optimum of the same likelihood, or a better one.
    assert res.loglik >= sm.llf - 1e-6 * abs(sm.llf)
    assert res.loglik == pytest.approx(sm.llf, rel=1e-6)

    # At our estimates, statsmodels' filter gives our likelihood, forecasts
    # and their standard errors (the forecast state carries the last d + s D
    # levels).
    with quiet():
        at = model.filter(ours)
        theirs = at.get_forecast(2 * seasonal[3] + 1)
    assert res.loglik == pytest.approx(at.llf, rel=1e-8)
    fc = res.forecast(2 * seasonal[3] + 1)
    np.testing.assert_allclose(fc["mean"], theirs.predicted_mean, rtol=1e-6)
    np.testing.assert_allclose(fc["se"], theirs.se_mean, rtol=1e-6)


def test_standard_errors_are_the_inverse_hessian_in_the_factors():
    # statsmodels' cov_type="approx" is the numerical Hessian of the
    # log-likelihood in the factors; ours is exact (the products' second
    # derivatives included), so they agree to the accuracy of its differences.
    from statsmodels.tsa.arima.model import ARIMA

    y = log_air_passengers()
    res = qv.fit(y, (0, 1, 1), seasonal_order=(0, 1, 1), trend="n")
    with quiet():
        model = ARIMA(y.to_numpy(), order=(0, 1, 1), seasonal_order=(0, 1, 1, 12))
    with quiet():
        sm = model.fit(start_params=np.r_[res.params[["ma.L1", "ma.S.L12"]], res.sigma**2],
                       cov_type="approx")
    bse = pd.Series(sm.bse, index=model.param_names)
    np.testing.assert_allclose(res.bse[["ma.L1", "ma.S.L12"]], bse[["ma.L1", "ma.S.L12"]],
                               rtol=2e-3)
    assert res.bse["drift"] == 0.0  # held at 0 by trend="n"


def test_fixed_seasonal_parameter_matches_statsmodels():
    from statsmodels.tsa.arima.model import ARIMA

    y = log_air_passengers()
    res = qv.fit(y, (0, 1, 1), seasonal_order=(0, 1, 1), trend="n",
                 fixed={"ma.S.L12": -0.5})
    with quiet():
        model = ARIMA(y.to_numpy(), order=(0, 1, 1), seasonal_order=(0, 1, 1, 12))
    with quiet(), model.fix_params({"ma.S.L12": -0.5}):
        sm = model.fit()
    assert res.params["ma.S.L12"] == -0.5 and res.bse["ma.S.L12"] == 0.0
    assert res.params["ma.L1"] == pytest.approx(sm.params[0], abs=0.01 * sm.bse[0])
    assert res.loglik == pytest.approx(sm.llf, rel=1e-6)
    assert res.num_params == 2  # ma.L1 and sigma


@pytest.mark.parametrize("method", ["ftau", "mm", "s"])
def test_robust_outlier_in_the_levels_is_one_flag(method):
    # An airline-model series with one faulty reading: the robust filter of
    # the integrated model in the levels flags it alone (differencing first
    # would flag t, t + 1, t + s and t + s + 1), and its cleaned value is the
    # filter's level, near the true reading.
    y = simulate_seasonal(480, 12, theta=[-0.4], Theta=[-0.6], d=1, D=1, seed=5)
    at, size = 300, 12.0
    faulty = y.copy()
    faulty[at] += size
    res = qv.fit(faulty, (0, 1, 1), method, seasonal_order=(0, 1, 1, 12), trend="n")
    flags = set(np.flatnonzero(res.outliers.to_numpy()))
    assert at in flags
    assert not flags & set(range(at + 1, at + 15)), sorted(flags)
    assert abs(res.cleaned.iloc[at] - y[at]) < 3.0 * res.sigma
    assert res.outlier_table().loc[at, "type"] == "AO"


def test_classical_fit_shows_the_run_robust_fit_does_not():
    # The reason for the levels filter: mle's residuals of the differences
    # flag the reading's echo a season later as well.
    y = simulate_seasonal(480, 12, theta=[-0.4], Theta=[-0.6], d=1, D=1, seed=5)
    y[300] += 12.0
    mle = qv.fit(y, (0, 1, 1), "mle", seasonal_order=(0, 1, 1, 12), trend="n")
    assert np.flatnonzero(mle.outliers.to_numpy()[300:316]).size > 1


@pytest.mark.parametrize(
    "index, period",
    [
        (pd.period_range("2000-01", periods=80, freq="M"), 12),
        (pd.date_range("2000-01-31", periods=80, freq="ME"), 12),
        (pd.date_range("2000-01-01", periods=80, freq="QS"), 4),
        (pd.period_range("2000Q1", periods=80, freq="Q"), 4),
        (pd.date_range("2000-01-01", periods=80, freq="D"), 7),
        (pd.date_range("2000-01-01", periods=80, freq="h"), 24),
        (pd.date_range("2000-01-02", periods=160, freq="W"), 52),
    ],
)
def test_period_read_off_the_dates(index, period):
    y = pd.Series(np.random.default_rng(0).standard_normal(len(index)), index=index)
    res = qv.fit(y, (1, 0, 0), seasonal_order=(0, 1, 0))
    assert res.seasonal_order == (0, 1, 0, period)
    # A given s wins over the dates.
    assert qv.fit(y, (1, 0, 0), seasonal_order=(0, 1, 0, 3)).seasonal_order == (0, 1, 0, 3)


@pytest.mark.parametrize(
    "order, seasonal",
    [((1, 0, 0), (0, 1, 0, 12)), ((1, 1, 0), (0, 1, 0, 4)), ((0, 0, 1), (0, 2, 0, 3))],
)
def test_seasonal_differences_alone_are_arma_of_the_differences(order, seasonal):
    # (p, d, q)(0, D, 0)_s is ARMA(p, q) of (1 - B)^d (1 - B^s)^D y: the same
    # estimates, and the first d + s D residuals undefined.
    p, d, q = order
    _, D, _, s = seasonal
    y = simulate_seasonal(400, s, phi=[0.5] * p, theta=[0.4] * q, d=d, D=D, seed=2)
    w = np.diff(y, d)
    for _ in range(D):
        w = w[s:] - w[:-s]
    res = qv.fit(y, order, seasonal_order=seasonal)
    plain = qv.fit(w, (p, q), "mle")
    np.testing.assert_allclose(res.params.to_numpy(), plain.params.to_numpy(), rtol=1e-8)
    assert res.param_names[-1] == "drift"
    degree = d + s * D
    assert np.isnan(res.residuals.iloc[:degree]).all()
    np.testing.assert_allclose(res.residuals.iloc[degree:], plain.residuals, rtol=1e-8, atol=1e-12)


@pytest.mark.parametrize(
    "kwargs, error, match",
    [
        (dict(seasonal_order=(1, 0, 0)), ValueError, "needs the period s"),
        (dict(seasonal_order=(1, 0)), TypeError, r"\(P, D, Q\) or \(P, D, Q, s\)"),
        (dict(seasonal_order={"P": 1}), TypeError, "got a dict"),
        (dict(seasonal_order=(0, 3, 0, 12)), ValueError, "D = 3"),
        (dict(seasonal_order=(1, 0, 0, 1)), ValueError, "at least 2"),
        (dict(order=(12, 0, 0), seasonal_order=(1, 0, 0, 12)), ValueError, "reach the seasonal"),
        (dict(seasonal_order=(2, 0, 0, 12)), ValueError, r"fitted as ARMA\(25, 0\)"),
        (dict(seasonal_order=(1, 0, 0, 12), fixed={"ar.S.L24": 0.1}), ValueError,
         "not a parameter"),
    ],
)
def test_bad_seasonal_requests_are_one_line(kwargs, error, match):
    y = np.random.default_rng(1).standard_normal(400)
    kwargs = dict(dict(order=(1, 0, 0)), **kwargs)
    with pytest.raises(error, match=match) as info:
        qv.fit(y, **kwargs)
    assert "\n" not in str(info.value)


def test_select_order_refuses_a_seasonal_part():
    with pytest.raises(ValueError, match="without a seasonal part"):
        qv.select_order(np.random.default_rng(0).standard_normal(200), 1, 1,
                        seasonal_order=(1, 0, 0, 12))


def test_apply_and_append_carry_the_seasonal_model():
    y = log_air_passengers()
    res = qv.fit(y.iloc[:132], (0, 1, 1), seasonal_order=(0, 1, 1), trend="n")
    later = res.append(y.iloc[132:])
    # The state after all 144 values: the forecasts of a fit at the same
    # estimates on the whole series.
    again = res.apply(y)
    np.testing.assert_allclose(later.forecast(12)["mean"], again.forecast(12)["mean"], rtol=1e-10)
    np.testing.assert_allclose(again.residuals.iloc[:132], res.residuals, rtol=1e-9, atol=1e-12)


def test_fit_many_compare_and_cli_take_the_seasonal_order(tmp_path):
    import json
    import subprocess
    import sys

    y = log_air_passengers()
    one = qv.fit(y, (0, 1, 1), seasonal_order=(0, 1, 1, 12), trend="n")
    many = qv.fit_many([y.to_numpy(), y.to_numpy()], (0, 1, 1), seasonal_order=(0, 1, 1, 12),
                       trend="n", forecast=3)
    np.testing.assert_allclose(many.fits[["ma.L1", "ma.S.L12"]].to_numpy(),
                               np.tile(one.params[["ma.L1", "ma.S.L12"]], (2, 1)), rtol=1e-12)
    np.testing.assert_allclose(many.forecasts["se"].iloc[:3], one.forecast(3)["se"], rtol=1e-12)
    table = qv.compare(y, (0, 1, 1), methods=["mle", "ftau"], seasonal_order=(0, 1, 1),
                       trend="n")
    assert list(table.columns[:3]) == ["ma.L1", "ma.S.L12", "drift"]

    path = tmp_path / "air.csv"
    y.to_timestamp().rename("y").to_csv(path, index_label="month")
    out = subprocess.run(
        [sys.executable, "-m", "quorvex", "fit", str(path), "--order", "0", "1", "1",
         "--seasonal-order", "0", "1", "1", "--trend", "n", "--json"],
        capture_output=True, text=True, timeout=120, check=True,
    )
    answer = json.loads(out.stdout)
    assert answer["seasonal_order"] == [0, 1, 1, 12]
    assert answer["params"]["ma.S.L12"] == pytest.approx(one.params["ma.S.L12"], rel=1e-9)


def test_dask_fit_many_passes_the_seasonal_order():
    db = pytest.importorskip("dask.bag", reason="needs the extra quorvex[dask]")
    import quorvex.dask

    y = log_air_passengers().to_numpy()
    bag = db.from_sequence([("a", y), ("b", y[:120])], npartitions=2)
    fits = quorvex.dask.fit_many(bag, (0, 1, 1), seasonal_order=(0, 1, 1, 12), trend="n")
    table = fits.compute(scheduler="synchronous").set_index("unique_id")
    here = qv.fit(y[:120], (0, 1, 1), seasonal_order=(0, 1, 1, 12), trend="n")
    assert table.loc["b", "ma.S.L12"] == pytest.approx(here.params["ma.S.L12"], rel=1e-12)
