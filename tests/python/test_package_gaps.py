"""Missing values inside a series: mle skips them in its exact Kalman filter
(the likelihood of the observed values), as statsmodels' ARIMA does; the
other methods refuse them by default with the remedy (they skip them with
missing="skip": test_gaps_every_method.py)."""

import warnings

import numpy as np
import pytest

import quorvex as qv


def gapped(n, pattern, seed):
    y = np.asarray(qv.simulate(n, phi=[0.6], theta=[0.3], mu=4.0, seed=seed))
    rng = np.random.default_rng(seed)
    if pattern == "block":
        y[n // 2 : n // 2 + 20] = np.nan
    else:
        share = {"1%": 0.01, "10%": 0.10}[pattern]
        y[rng.choice(np.arange(1, n - 1), size=int(share * n), replace=False)] = np.nan
    return y


@pytest.mark.parametrize("pattern", ["1%", "10%", "block"])
@pytest.mark.parametrize("n", [300, 2000])
def test_mle_with_gaps_agrees_with_statsmodels(pattern, n):
    from statsmodels.tsa.arima.model import ARIMA

    y = gapped(n, pattern, seed=n + len(pattern))
    res = qv.fit(y, (1, 1), "mle")
    model = ARIMA(y, order=(1, 0, 1))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        sm = model.fit()
    ours = np.r_[res.params["mean"], res.phi, res.theta]
    if res.loglik <= sm.llf + 1e-6 * abs(sm.llf):
        assert np.all(np.abs(ours - sm.params[:3]) <= 0.01 * sm.bse[:3]), (ours, sm.params)
        assert res.loglik == pytest.approx(sm.llf, rel=1e-6)
    missing = np.isnan(y)
    assert np.isnan(res.residuals[missing]).all() and not res.outliers[missing].any()
    assert np.isfinite(res.cleaned).all() and np.isfinite(res.fitted_values).all()
    # The one-step predictions fill the gaps; the forecasts match statsmodels'
    # at the same parameters.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        filtered = model.filter(np.r_[ours, res.sigma**2])
    np.testing.assert_allclose(
        res.fitted_values[missing], filtered.fittedvalues[missing], rtol=1e-6
    )
    fc = filtered.get_forecast(5)
    np.testing.assert_allclose(res.forecast(5)["mean"], fc.predicted_mean, rtol=1e-6)
    np.testing.assert_allclose(res.forecast(5)["se"], fc.se_mean, rtol=1e-6)


def test_complete_series_are_fitted_as_before():
    y = np.asarray(qv.simulate(400, phi=[0.6], theta=[0.3], mu=4.0, seed=2))
    skip, raise_ = qv.fit(y, (1, 1)), qv.fit(y, (1, 1), missing="raise")
    assert skip.params.equals(raise_.params) and skip.loglik == raise_.loglik


@pytest.mark.parametrize(
    "options, message",
    [
        (dict(method="robust"), "NaN, infinite or masked"),
        (dict(method="mle", missing="raise"), "NaN, infinite or masked"),
    ],
)
def test_gaps_are_refused_where_they_cannot_be_skipped(options, message):
    y = gapped(200, "1%", seed=3)
    with pytest.raises(ValueError, match=message):
        qv.fit(y, options.pop("order", (1, 1)), **options)


def test_fit_many_skips_gaps_for_mle():
    import pandas as pd

    y = gapped(300, "10%", seed=5)
    long = pd.DataFrame({"unique_id": 1, "ds": range(300), "y": y})
    row = qv.fit_many(long, (1, 1), "mle").iloc[0]
    single = qv.fit(y, (1, 1), "mle")
    assert row["status"] == "converged"
    assert row["ar.L1"] == pytest.approx(single.phi[0], rel=1e-9)


@pytest.mark.parametrize(
    "freq, dropped, named",
    [("D", [50, 51, 120], "2020-02-20"), ("MS", [10], "2020-11-01")],
)
def test_dates_with_gaps_warn_and_forecasts_keep_the_frequency(freq, dropped, named):
    import pandas as pd

    dates = pd.date_range("2020-01-01", periods=200, freq=freq)
    y = pd.Series(np.asarray(qv.simulate(200, phi=[0.5], seed=1)), index=dates)
    with pytest.warns(UserWarning, match=f"{named}.* is missing from dates"):
        res = qv.fit(y.drop(dates[dropped]), (1, 0), "robust")
    assert res.forecast(2).index.equals(pd.date_range(dates[-1], periods=3, freq=freq)[1:])
    # Reindexed with NaN at the gaps, mle skips them without a warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        skipped = qv.fit(y.drop(dates[dropped]).asfreq(freq), (1, 0), "mle")
    assert skipped.nobs == 200 and np.isnan(skipped.residuals.iloc[dropped]).all()


def test_the_command_line_skips_gaps_for_mle(tmp_path):
    import subprocess
    import sys

    path = tmp_path / "y.csv"
    y = gapped(200, "1%", seed=7)
    path.write_text("y\n" + "\n".join(str(float(v)) for v in y) + "\n")  # "nan" at the gaps
    run = [sys.executable, "-m", "quorvex", "fit", str(path), "--order", "1", "1"]
    out = subprocess.run(run, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    out = subprocess.run([*run, "--missing", "raise"], capture_output=True, text=True, timeout=120)
    assert out.returncode == 1 and "NaN" in out.stderr


def test_mle_likelihood_after_consecutive_gaps_in_an_ma_series():
    # After two gaps the predicted covariance of an MA(1) is the stationary one
    # at both steps, equal to the last bit: the filter must not take that for
    # its steady state (it did, and froze a gain that was still changing).
    from statsmodels.tsa.arima.model import ARIMA

    y = np.asarray(qv.simulate(200, theta=[0.5], mu=10.0, seed=3))
    y[[21, 22, 94, 95, 150]] = np.nan
    res = qv.fit(y, (0, 1), "mle")
    model = ARIMA(y, order=(0, 0, 1))
    llf = model.loglike(np.r_[res.params["mean"], res.theta[0], res.sigma**2])
    assert res.loglik == pytest.approx(llf, rel=1e-9)
