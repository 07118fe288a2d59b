"""Missing values inside a series for the conditional and robust methods
(missing="skip"): each recursion predicts through a gap without an update,
carries its prediction as the value and leaves the gap out of every sum."""

import warnings

import numpy as np
import pytest

import quorvex as qv
from quorvex import _core

# From the method registry: the robust methods, and every method that does not
# skip missing values by default (mle's skipping is tested on its own).
ROBUST = [m.name for m in _core.methods() if m.robust]
METHODS = [m.name for m in _core.methods() if not m.skips_missing_by_default]


def with_gaps(y, pattern, seed):
    y = np.array(y, dtype=float)
    n = y.size
    if pattern == "block":
        y[n // 2 : n // 2 + 20] = np.nan
    else:
        share = {"1%": 0.01, "10%": 0.10}[pattern]
        rng = np.random.default_rng(seed)
        y[rng.choice(np.arange(3, n - 1), size=int(share * n), replace=False)] = np.nan
    return y


@pytest.fixture(scope="module")
def complete():
    return np.asarray(qv.simulate(400, phi=[0.6], theta=[0.3], mu=4.0, seed=11))


@pytest.fixture(scope="module")
def complete_fits(complete):
    return {m: qv.fit(complete, (1, 1), m) for m in METHODS}


@pytest.mark.parametrize("pattern", ["1%", "10%", "block"])
@pytest.mark.parametrize("method", METHODS)
def test_fits_with_gaps_are_close_to_the_complete_fit(method, pattern, complete, complete_fits):
    y = with_gaps(complete, pattern, seed=len(pattern))
    missing = np.isnan(y)
    res = qv.fit(y, (1, 1), method, missing="skip")
    assert res.converged, res.status
    # Residuals and scores are NaN exactly at the gaps (and at most before
    # the recursion's start, r = 1); fitted and cleaned hold the predictions.
    full = complete_fits[method]
    for output in (res.residuals.values, res.scores.values):
        assert np.array_equal(np.isnan(output)[1:], missing[1:])
    assert np.isfinite(res.cleaned).all() and not res.outliers[missing].any()
    assert np.isfinite(res.fitted_values[missing]).all()
    assert f"{missing.sum()} skipped inside the series" in str(res.summary())
    # The estimates: within a couple of standard errors of the complete fit.
    assert np.isfinite(res.bse).all() and np.isfinite(res.sigma)
    assert np.all(np.abs(res.params - full.params) <= 2.5 * res.bse), (res.params, full.params)
    fc = res.forecast(4)
    assert np.isfinite(fc["mean"]).all() and np.isfinite(fc["se"]).all()


@pytest.mark.parametrize("method", ROBUST)
def test_an_outlier_next_to_a_gap_is_flagged(method, complete):
    y = with_gaps(complete, "10%", seed=4)
    y[200], y[201], y[202] = np.nan, complete[201] + 10.0, np.nan
    res = qv.fit(y, (1, 1), method, missing="skip")
    assert res.outliers.values[201]
    assert res.cleaned[201] == pytest.approx(res.fitted_values[201], abs=3.0 * res.sigma)
    # The gaps beside it are filled by predictions, not by the outlier.
    assert abs(res.cleaned[202] - complete[202]) < 4.0 * res.sigma


def conditional_reference(y, phi, theta, mu):
    """The conditional ARMA(1, 1) recursion with gaps, written out: the
    prediction is carried as the value and the innovation as zero."""
    c = (1.0 - phi) * mu
    x, e = np.empty_like(y), np.zeros_like(y)
    x[0] = mu if np.isnan(y[0]) else y[0]
    for t in range(1, y.size):
        predicted = c + phi * x[t - 1] + theta * e[t - 1]
        if np.isnan(y[t]):
            x[t] = predicted
        else:
            x[t], e[t] = y[t], y[t] - predicted
    return e, x


def test_conditional_least_squares_with_gaps_against_a_numpy_reference(complete):
    from scipy.optimize import minimize

    y = with_gaps(complete[:200], "10%", seed=9)
    y[100:104] = np.nan
    observed = ~np.isnan(y)
    observed[0] = False
    res = qv.fit(y, (1, 1), "ols", missing="skip")
    e, x = conditional_reference(y, res.phi[0], res.theta[0], res.params["mean"])
    np.testing.assert_allclose(res.residuals.values[observed], e[observed], rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(res.fitted_values.values[~observed][1:], x[~observed][1:], rtol=1e-9)
    # The estimates minimise the sum of squares over the observed values.
    def ss(v):
        return np.sum(conditional_reference(y, *v)[0][observed] ** 2)

    best = minimize(ss, [0.5, 0.2, np.nanmean(y)], method="Nelder-Mead",
                    options=dict(xatol=1e-10, fatol=1e-12, maxiter=20000))
    np.testing.assert_allclose([res.phi[0], res.theta[0], res.params["mean"]], best.x, atol=2e-5)
    assert res.sigma == pytest.approx(np.sqrt(best.fun / observed.sum()), rel=1e-6)


@pytest.mark.parametrize("method", METHODS)
def test_complete_series_are_fitted_as_before_with_skip(method, complete_fits, complete):
    skip = qv.fit(complete, (1, 1), method, missing="skip")
    full = complete_fits[method]
    assert skip.params.equals(full.params) and skip.bse.equals(full.bse)
    assert skip.residuals.equals(full.residuals) and skip.cleaned.equals(full.cleaned)


@pytest.mark.parametrize(
    "options, message",
    [
        (dict(method="bip_mm"), "NaN, infinite or masked"),
        (dict(method="s", seasonal_order=(1, 1, 0, 4), missing="skip"), "by method mle only"),
    ],
)
def test_gaps_are_refused_by_default_and_with_seasonal_differences(options, message, complete):
    y = with_gaps(complete[:200], "1%", seed=3)
    with pytest.raises(ValueError, match=message):
        qv.fit(y, options.pop("order", (1, 1)), **options)


def test_fit_many_skips_gaps_for_a_robust_method(complete):
    import pandas as pd

    y = with_gaps(complete[:300], "10%", seed=5)
    long = pd.DataFrame({"unique_id": 1, "ds": range(300), "y": y})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        row = qv.fit_many(long, (1, 1), "bip_mm", missing="skip").iloc[0]
    single = qv.fit(y, (1, 1), "bip_mm", missing="skip")
    assert row["status"] == "converged"
    assert row["ar.L1"] == pytest.approx(single.phi[0], rel=1e-9)


@pytest.mark.parametrize("method", ["ols", "mm", "robust"])
def test_a_regression_with_gaps(method, complete):
    # The regression step whitens the columns by the recursion with gaps: a
    # gap is a row it leaves out, not a NaN that spoils every later row.
    x = np.random.default_rng(1).standard_normal(complete.size)
    y = with_gaps(complete + 2.0 * x, "10%", seed=6)
    res = qv.fit(y, (1, 1), method, missing="skip", exog=x)
    full = qv.fit(complete + 2.0 * x, (1, 1), method, exog=x)
    assert res.converged, res.status
    assert abs(res.params["x1"] - full.params["x1"]) <= 2.5 * res.bse["x1"]
    assert np.isnan(res.residuals[np.isnan(y)]).all()
    assert np.isfinite(res.fitted_values[np.isnan(y)]).all()
