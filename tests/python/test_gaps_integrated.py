"""Missing values inside a series with differences (d > 0, D > 0): mle fits
the exact likelihood of the observed levels (the Kalman filter with the
integration in its state, the first d + s D levels diffuse), as statsmodels'
ARIMA does with NaN in y. References: statsmodels' fit and its filter at our
estimates, and a NumPy evaluation of the exact likelihood of the observed
levels given the first d + s D of them (the joint normal density of their
differences from the levels those fix)."""

import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import quorvex as qv

AIR = Path(__file__).parent / "data" / "air_passengers.csv"


def quiet():
    return warnings.catch_warnings()


def integrated(n, phi=(), theta=(), d=1, mu=0.0, seed=0):
    w = np.asarray(qv.simulate(n + d, phi=list(phi), theta=list(theta), mu=mu, seed=seed))
    for _ in range(d):
        w = np.cumsum(w)
    return w[d:] + 50.0


def log_air():
    return np.log(np.loadtxt(AIR, delimiter=",", comments="#").ravel())


# name: series, order, seasonal order, trend (statsmodels' trend too)
CASES = {
    "arima111": (lambda: integrated(300, [0.5], [0.3], seed=1), (1, 1, 1), None, "n"),
    "drift011": (lambda: integrated(300, (), [0.4], mu=0.3, seed=2), (0, 1, 1), None, "t"),
    "ar210": (lambda: integrated(300, [0.5, -0.3], seed=3), (2, 1, 0), None, "n"),
    "arima121": (lambda: integrated(300, [0.4], [0.3], d=2, seed=4), (1, 2, 1), None, "n"),
    "airline": (log_air, (0, 1, 1), (0, 1, 1, 12), "n"),
}


def with_gaps(y, pattern, seed):
    y = np.array(y, dtype=float)
    n = y.size
    if pattern == "block":
        y[n // 2 : n // 2 + 20] = np.nan
    elif pattern == "early":  # inside the first d + s D levels of every case
        y[[1, 3]] = np.nan
    else:
        share = {"1%": 0.01, "10%": 0.10}[pattern]
        rng = np.random.default_rng(seed)
        y[rng.choice(np.arange(1, n - 1), size=max(1, int(share * n)), replace=False)] = np.nan
    return y


def estimated(res, trend):
    """Our estimates under statsmodels' names (its x1 is the drift; trend "n"
    holds our drift at 0, a parameter statsmodels does not have)."""
    params = res.params.drop("drift") if trend == "n" else res.params
    return params.rename({"drift": "x1"})


def integration(order, seasonal):
    delta = np.array([1.0])
    for _ in range(order[1]):
        delta = np.convolve(delta, [1.0, -1.0])
    if seasonal is not None:
        for _ in range(seasonal[1]):
            delta = np.convolve(delta, np.r_[1.0, np.zeros(seasonal[3] - 1), -1.0])
    return -delta[1:]


def exact_loglik(y, phi, theta, c, mu, d):
    """log L of the observed levels after the first r = len(c), given them,
    with the innovation variance at its maximum: y_t = b_t + sum_s A[t, s] w_s
    with b the levels' continuation without innovations. The observed values
    are differenced d times in their own order first (a map of determinant
    one, so the density is unchanged), which keeps the covariance of a twice
    integrated series well conditioned."""
    from statsmodels.tsa.arima_process import arma_acovf

    n, r = y.size, len(c)
    m = n - r
    gamma = arma_acovf(np.r_[1.0, -np.asarray(phi)], np.r_[1.0, np.asarray(theta)], nobs=m)
    cov = gamma[np.abs(np.subtract.outer(np.arange(m), np.arange(m)))]
    base = np.zeros(n)
    base[:r] = y[:r]
    loading = np.zeros((n, m))
    for t in range(r, n):
        base[t] = c @ base[t - r : t][::-1]
        loading[t] = c @ loading[t - r : t][::-1]
        loading[t, t - r] += 1.0
    observed = ~np.isnan(y)
    observed[:r] = False
    z = (y - base - loading @ np.full(m, mu))[observed]
    rows = loading[observed]
    for _ in range(d):
        z, rows = np.r_[z[:1], np.diff(z)], np.vstack([rows[:1], np.diff(rows, axis=0)])
    chol = np.linalg.cholesky(rows @ cov @ rows.T)
    u = np.linalg.solve(chol, z)
    k = z.size
    return -0.5 * k * (np.log(2 * np.pi) + 1 + np.log(u @ u / k)) - np.log(np.diag(chol)).sum()


def expanded(params, order, seasonal):
    """phi(B) Phi(B^s) and theta(B) Theta(B^s) as coefficient lists."""
    s = seasonal[3] if seasonal else 1

    def poly(prefix, lags, step, sign):
        out = np.zeros(lags * step + 1)
        out[0] = 1.0
        for k in range(1, lags + 1):
            out[k * step] = sign * params[f"{prefix}{k * step}"]
        return out

    ar = np.convolve(poly("ar.L", order[0], 1, -1.0),
                     poly("ar.S.L", seasonal[0] if seasonal else 0, s, -1.0))
    ma = np.convolve(poly("ma.L", order[2], 1, 1.0),
                     poly("ma.S.L", seasonal[2] if seasonal else 0, s, 1.0))
    return -ar[1:], ma[1:]


@pytest.mark.parametrize("pattern", ["1%", "10%", "block"])
@pytest.mark.parametrize("name", list(CASES))
def test_mle_with_gaps_and_differences_agrees_with_statsmodels(name, pattern):
    from statsmodels.tsa.arima.model import ARIMA

    make, order, seasonal, trend = CASES[name]
    y = with_gaps(make(), pattern, seed=len(name) + len(pattern))
    missing = np.isnan(y)
    res = qv.fit(y, order, "mle", seasonal_order=seasonal, trend=trend)
    assert res.converged, res.status
    ours = pd.concat([estimated(res, trend), pd.Series({"sigma2": res.sigma**2})])
    with quiet():
        warnings.simplefilter("ignore")
        model = ARIMA(y, order=order, seasonal_order=seasonal or (0, 0, 0, 0), trend=trend)
        ours = ours[model.param_names]
        fits = [model.fit(), model.fit(start_params=ours.to_numpy())]
    sm = max(fits, key=lambda f: f.llf)
    sm_params = pd.Series(sm.params, index=model.param_names)[:-1]
    sm_bse = pd.Series(sm.bse, index=model.param_names)[:-1]
    gap = np.abs(ours[:-1] - sm_params)
    assert np.all(gap <= 0.01 * sm_bse), gap / sm_bse
    assert res.loglik >= sm.llf - 1e-6 * abs(sm.llf)
    assert res.loglik == pytest.approx(sm.llf, rel=1e-6)

    # At our estimates: statsmodels' likelihood, one-step predictions at the
    # gaps, forecasts and their standard errors.
    with quiet():
        warnings.simplefilter("ignore")
        at = model.filter(ours.to_numpy())
        theirs = at.get_forecast(13)
    assert res.loglik == pytest.approx(at.llf, rel=1e-6)
    np.testing.assert_allclose(res.fitted_values[missing], at.fittedvalues[missing], rtol=1e-6)
    fc = res.forecast(13)
    np.testing.assert_allclose(fc["mean"], theirs.predicted_mean, rtol=1e-6)
    np.testing.assert_allclose(fc["se"], theirs.se_mean, rtol=1e-6)

    # No residual at a gap or at the first d + s D levels; one everywhere else.
    r = len(integration(order, seasonal))
    has_residual = ~np.isnan(res.residuals.to_numpy())
    assert not has_residual[missing].any() and not has_residual[:r].any()
    if not missing[:r].any():
        assert has_residual[r:][~missing[r:]].all()
        mu = res.params.get("drift", 0.0)
        phi, theta = expanded(res.params, order, seasonal)
        reference = exact_loglik(y, phi, theta, integration(order, seasonal), mu, order[1])
        assert res.loglik == pytest.approx(reference, rel=1e-9)


def test_complete_series_keep_the_road_of_their_differences():
    """A gap at an end is dropped, and the series is then complete: the fit is
    that of the complete series bit for bit (the differences' road)."""
    y = integrated(300, [0.5], [0.3], seed=1)
    ended = np.r_[y, np.nan]
    a, b = qv.fit(y, (1, 1, 1), trend="n"), qv.fit(ended, (1, 1, 1), trend="n")
    assert a.params.equals(b.params) and a.bse.equals(b.bse) and a.loglik == b.loglik
    pd.testing.assert_frame_equal(a.forecast(5), b.forecast(5))


def test_missing_count_and_an_outlier_after_a_gap():
    y = with_gaps(integrated(300, [0.5], [0.3], seed=1), "10%", seed=7)
    where = next(t for t in range(150, 290) if np.isnan(y[t - 1]) and not np.isnan(y[t]))
    y[where] += 12.0
    res = qv.fit(y, (1, 1, 1), trend="n")
    assert res.outliers[where] and not res.outliers[np.isnan(y)].any()
    assert f"Missing values: {int(np.isnan(y).sum())} of 300" in str(res.summary())


METHODS = ["robust", "mm", "s", "ftau", "bip_mm", "ols"]


@pytest.fixture(scope="module")
def arima_with_gaps():
    """ARIMA(1, 1, 1) levels, complete and with 10 % missing at random, and a
    level between two gaps moved by an additive outlier."""
    complete = integrated(300, [0.5], [0.3], seed=5)
    y = with_gaps(complete, "10%", seed=3)
    between = [t for t in range(100, 290) if np.isnan(y[t - 1]) and np.isnan(y[t + 1])]
    where = next(t for t in between if not np.isnan(y[t]))
    moved = y.copy()
    # Between two gaps the level is predicted two steps ahead of the last one
    # observed, with about 2.4 times the innovations' sd, so an outlier of 8
    # scores only about 3.3 there: 10 clears the flag threshold.
    moved[where] += 10.0
    return complete, y, moved, where


@pytest.mark.parametrize("method", METHODS)
def test_every_method_skips_gaps_with_differences(method, arima_with_gaps):
    complete, y, moved, where = arima_with_gaps
    full = qv.fit(complete, (1, 1, 1), method)
    res = qv.fit(y, (1, 1, 1), method, missing="skip")
    assert res.converged, res.status
    # A residual at every observed level but the first (the differences'
    # start); none at a gap, where fitted and cleaned hold the prediction.
    missing = np.isnan(y)
    has_residual = ~np.isnan(res.residuals.to_numpy())
    np.testing.assert_array_equal(has_residual[1:], ~missing[1:])
    assert np.isfinite(res.fitted_values[1:]).all() and np.isfinite(res.cleaned).all()
    gap = np.abs(res.params[["ar.L1", "ma.L1"]] - full.params[["ar.L1", "ma.L1"]])
    assert (gap <= 2.5 * full.bse[["ar.L1", "ma.L1"]]).all(), gap / full.bse[["ar.L1", "ma.L1"]]
    # An additive outlier between two gaps is flagged, and no gap is.
    flagged = qv.fit(moved, (1, 1, 1), method, missing="skip").outliers
    assert flagged[where] and not flagged[missing].any()


def diffuse_loglik(y, phi, theta, c, mu, d):
    """The diffuse log-likelihood (de Jong 1991) of the observed levels, up to
    a constant, with the innovation variance at its maximum, and that
    variance: y = H x + A w with x the r pre-sample levels (diffuse), w the
    n differences (ARMA); the generalised least-squares residual of y on H
    and the log determinants of S = A Gamma A' and H' S^-1 H."""
    from statsmodels.tsa.arima_process import arma_acovf

    n, r = y.size, len(c)
    gamma = arma_acovf(np.r_[1.0, -np.asarray(phi)], np.r_[1.0, np.asarray(theta)], nobs=n)
    cov = gamma[np.abs(np.subtract.outer(np.arange(n), np.arange(n)))]
    start, loading = np.zeros((n + r, r)), np.zeros((n + r, n))
    start[:r] = np.eye(r)[::-1]  # y_{-r} .. y_{-1}
    for t in range(r, n + r):
        start[t] = c @ start[t - r : t][::-1]
        loading[t] = c @ loading[t - r : t][::-1]
        loading[t, t - r] += 1.0
    observed = ~np.isnan(y)
    z = (y - loading[r:] @ np.full(n, mu))[observed]
    h, a = start[r:][observed], loading[r:][observed]
    for _ in range(d):  # determinant one, as in exact_loglik
        z, h, a = (np.r_[v[:1], np.diff(v, axis=0)] if v.ndim == 1 else
                   np.vstack([v[:1], np.diff(v, axis=0)]) for v in (z, h, a))
    chol = np.linalg.cholesky(a @ cov @ a.T)
    zs, hs = np.linalg.solve(chol, z), np.linalg.solve(chol, h)
    beta, *_ = np.linalg.lstsq(hs, zs, rcond=None)
    e = zs - hs @ beta
    k = z.size - r
    s2 = e @ e / k
    _, logdet = np.linalg.slogdet(hs.T @ hs)
    loglik = -0.5 * k * (np.log(2 * np.pi) + 1 + np.log(s2)) - np.log(np.diag(chol)).sum()
    return loglik - 0.5 * logdet, s2


@pytest.mark.parametrize("name", list(CASES))
def test_gaps_among_the_first_levels_maximise_the_diffuse_likelihood(name):
    """A gap among the first d + s D levels: the exact diffuse start leaves
    the levels it cannot yet determine diffuse until later values fix them
    (statsmodels' start is an approximate diffuse one whose first d + s D
    periods are left out, not its exact likelihood here). Our estimates are
    the maximum of de Jong's diffuse likelihood, and sigma its variance."""
    make, order, seasonal, trend = CASES[name]
    y = with_gaps(make(), "early", seed=1)
    res = qv.fit(y, order, "mle", seasonal_order=seasonal, trend=trend)
    assert res.converged, res.status
    c = integration(order, seasonal)
    free = estimated(res, trend)

    def at(values):
        params = pd.Series(values, index=free.index).rename({"x1": "drift"})
        phi, theta = expanded(params, order, seasonal)
        return diffuse_loglik(y, phi, theta, c, params.get("drift", 0.0), order[1])

    best, s2 = at(free.to_numpy())
    assert res.sigma**2 == pytest.approx(s2, rel=1e-8)
    for i in range(free.size):
        for step in (-1e-3, 1e-3):
            moved = free.to_numpy().copy()
            moved[i] += step * res.bse[free.index[i].replace("x1", "drift")]
            assert at(moved)[0] <= best + 1e-9
    assert np.isnan(res.residuals.to_numpy()[[1, 3]]).all()


def test_fit_many_fits_gaps_with_differences_as_fit_does():
    y = with_gaps(log_air(), "10%", seed=4)
    long = pd.DataFrame({"unique_id": np.repeat([1, 2], y.size), "ds": np.tile(range(y.size), 2),
                         "y": np.r_[y, 2.0 * y]})
    table = qv.fit_many(long, (0, 1, 1), "mle", seasonal_order=(0, 1, 1, 12), trend="n")
    for scale, (_, row) in zip((1.0, 2.0), table.iterrows(), strict=True):
        single = qv.fit(scale * y, (0, 1, 1), seasonal_order=(0, 1, 1, 12), trend="n")
        assert row["status"] == "converged"
        for name in ("ma.L1", "ma.S.L12"):
            assert row[name] == single.params[name]
        assert row["sigma"] == single.sigma


@pytest.mark.parametrize("trend", ["n", "t"])
def test_regression_with_gaps_and_differences_agrees_with_statsmodels(trend):
    """The regression step whitens the levels by the same exact filter, so
    (beta, phi, theta) maximise the likelihood of the observed levels."""
    from statsmodels.tsa.arima.model import ARIMA

    rng = np.random.default_rng(8)
    z = pd.Series(rng.standard_normal(300), name="z")
    y = with_gaps(integrated(300, [0.5], [0.3], mu=0.2, seed=6), "10%", seed=9) + 2.0 * z
    res = qv.fit(y, (1, 1, 1), exog=z, trend=trend)
    assert res.converged, res.status
    with quiet():
        warnings.simplefilter("ignore")
        model = ARIMA(y.to_numpy(), exog=z, order=(1, 1, 1), trend=trend)
        sm = model.fit()
    # (statsmodels names the drift "drift" beside regressors, "x1" alone.)
    ours = (res.params.drop("drift") if trend == "n" else res.params)[model.param_names[:-1]]
    sm_params = pd.Series(sm.params, index=model.param_names)[:-1]
    sm_bse = pd.Series(sm.bse, index=model.param_names)[:-1]
    assert np.all(np.abs(ours - sm_params) <= 0.01 * sm_bse), (ours - sm_params) / sm_bse
    assert res.loglik >= sm.llf - 1e-6 * abs(sm.llf)
    assert res.loglik == pytest.approx(sm.llf, rel=1e-6)


def test_fit_many_fits_a_robust_method_with_gaps_and_differences_as_fit_does(arima_with_gaps):
    _, y, _, _ = arima_with_gaps
    long = pd.DataFrame({"unique_id": 1, "ds": range(y.size), "y": y})
    row = qv.fit_many(long, (1, 1, 1), "mm", missing="skip").iloc[0]
    single = qv.fit(y, (1, 1, 1), "mm", missing="skip")
    assert row["status"] == "converged"
    assert row["ar.L1"] == single.params["ar.L1"] and row["ma.L1"] == single.params["ma.L1"]
