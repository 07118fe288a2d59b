"""The result object: labels and indexes, pickling, the series outputs against
independent references, the text, and forecasts against statsmodels."""

import pickle
import warnings

import numpy as np
import pandas as pd
import pytest

import _quorvex
import quorvex as qv
from numpy_reference import conditional_residuals
from quorvex import _core


@pytest.fixture(scope="module")
def daily():
    y = _quorvex.simulate([0.6], [0.3], 10.0, 400, seed=4)
    return pd.Series(y, index=pd.date_range("2024-01-01", periods=400, freq="D"), name="temp")


@pytest.mark.parametrize(
    "index,expected_next",
    [
        (pd.date_range("2024-01-01", periods=400, freq="D"), pd.Timestamp("2025-02-04")),
        (pd.date_range("2024-01-01", periods=400, freq="h"), pd.Timestamp("2024-01-17 16:00")),
        (pd.period_range("1990-01", periods=400, freq="M"), pd.Period("2023-05", "M")),
        # No frequency set, but one can be inferred.
        (pd.DatetimeIndex(pd.date_range("2024-01-01", periods=400, freq="W-SUN").to_list()),
         pd.Timestamp("2031-09-07")),
        (pd.RangeIndex(10, 810, 2), 810),
        (pd.Index(np.arange(400) * 5 + 3), 2003),
        # Labels with no order to continue: positions.
        (pd.Index([f"obs{i}" for i in range(400)]), 400),
    ],
)
def test_index_is_kept_and_extended(daily, index, expected_next):
    y = pd.Series(daily.to_numpy(), index=index)
    res = qv.fit(y, (1, 1), "bip_mm")
    for name in ("residuals", "fitted_values", "scores", "outliers", "cleaned", "data"):
        pd.testing.assert_index_equal(getattr(res, name).index, index)
    fc = res.forecast(5)
    assert fc.index[0] == expected_next
    assert list(fc.columns) == ["mean", "lower", "upper", "se"]
    if isinstance(index, (pd.DatetimeIndex, pd.PeriodIndex)):
        assert fc.index.freq is not None and len(fc.index) == 5


_TOP = np.iinfo(np.int64).max
_shuffled = np.random.default_rng(5).permutation(400)


@pytest.mark.parametrize(
    "index,expected,warning",
    [
        # Shuffled 0..399: the positions 400, 401 ... are free.
        (pd.Index(_shuffled), [400, 401, 402], None),
        # Shuffled labels that hold the positions (the last label is 399:
        # continuing it with 400, 401 ... collided before).
        (pd.Index(np.r_[_shuffled[_shuffled != 399] + 3, 399]), ["+1", "+2", "+3"],
         "positions 400, 401, ... are labels of it"),
        (pd.Index(np.arange(402.0, 2.0, -1)), ["+1", "+2", "+3"], "does not run forward"),
        (pd.RangeIndex(-1, -801, -2), [400, 401, 402], None),
        # Evenly spaced up to the end of int64 and uint64: no wrap to -2**63,
        # no failed conversion.
        (pd.Index(_TOP - np.arange(400)[::-1]), [400, 401, 402], "past the end of its type"),
        (pd.Index(np.arange(400, dtype=np.uint64) + np.uint64(2**64 - 401)), [400, 401, 402],
         "past the end of its type (uint64)"),
        (pd.Index(np.arange(400, dtype=np.uint64) + np.uint64(2**64 - 403)),
         [2**64 - 3, 2**64 - 2, 2**64 - 1], None),
        # Dates running backwards are not continued into the past.
        (pd.date_range("2024-01-01", periods=400, freq="D")[::-1], [400, 401, 402], None),
        (pd.period_range("2000-01", periods=800, freq="M")[::2], ["2066-09", "2066-11", "2067-01"],
         None),
    ],
)
def test_forecast_labels_never_collide_or_wrap(daily, index, expected, warning):
    res = qv.fit(pd.Series(daily.to_numpy(), index=index), (1, 0), "ols")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        labels = res.forecast(3).index
    if warning is None:
        assert caught == []
    else:
        assert len(caught) == 1 and warning in str(caught[0].message)
    assert [str(x) if isinstance(x, pd.Period) else x for x in labels] == expected
    assert not labels.isin(index).any()


def test_array_input_gets_positions(daily):
    res = qv.fit(daily.to_numpy(), (1, 1), "ols")
    pd.testing.assert_index_equal(res.residuals.index, pd.RangeIndex(400))
    pd.testing.assert_index_equal(res.forecast(3).index, pd.RangeIndex(400, 403))


def test_params_names_and_values(daily):
    res = qv.fit(daily, (2, 1), "mm")
    assert list(res.params.index) == ["ar.L1", "ar.L2", "ma.L1", "mean"]
    np.testing.assert_array_equal(res.params.to_numpy(), np.r_[res.phi, res.theta, res.mu])
    assert list(res.start_params.index) == list(res.params.index)
    for name in ("bse", "tvalues"):
        assert list(getattr(res, name).index) == list(res.params.index)
    assert res.cov_params().shape == (4, 4)
    assert list(res.conf_int().columns) == ["lower", "upper"]


@pytest.mark.parametrize("method", ["mle", "bip_mm", "ftau"])
def test_pickle_round_trip(daily, method):
    res = qv.fit(daily, (1, 1), method)
    back = pickle.loads(pickle.dumps(res))
    pd.testing.assert_series_equal(back.params, res.params)
    pd.testing.assert_series_equal(back.cleaned, res.cleaned)
    pd.testing.assert_frame_equal(back.forecast(4), res.forecast(4))
    assert (back.sigma, back.converged, back.n_iter, back.method) == (
        res.sigma, res.converged, res.n_iter, res.method)
    assert repr(back) == repr(res)


def test_repr_and_summary(daily):
    y = daily.copy()
    y.iloc[[50, 200]] += 8.0
    res = qv.fit(y, (1, 1), "bip_mm")
    assert repr(res).startswith("<ARMAResult ARMA(1, 1) method='bip_mm' n=400")
    text = str(res.summary())
    for piece in ("ARMA(1, 1)", "bip_mm", "temp", "No. Observations:", "400", "ar.L1", "ma.L1",
                  "mean", "Sigma:", "Outliers:", "2024-02-20", "2024-07-19"):
        assert piece in text, piece
    assert max(len(line) for line in text.splitlines()) <= 78


def test_ols_outputs_match_a_numpy_reference(daily):
    res = qv.fit(daily, (1, 1), "ols")
    y = daily.to_numpy()
    e = conditional_residuals(y, res.phi, res.theta, res.mu)
    np.testing.assert_allclose(res.residuals.to_numpy()[1:], e[1:], rtol=1e-10, atol=1e-12)
    assert np.isnan(res.residuals.iloc[0])
    np.testing.assert_allclose(res.fitted_values.to_numpy()[1:], y[1:] - e[1:], rtol=1e-12)
    sigma = np.sqrt(np.mean(e[1:] ** 2))
    assert res.sigma == pytest.approx(sigma, rel=1e-10)
    np.testing.assert_allclose(res.scores.to_numpy()[1:], e[1:] / sigma, rtol=1e-10, atol=1e-12)
    # Conditional forecasts by hand: one step c + phi y_n + theta e_n, then
    # towards mu by phi; standard errors sigma, sigma sqrt(1 + (phi + theta)^2).
    phi, theta, mu = res.phi[0], res.theta[0], res.mu
    fc = res.forecast(2)
    first = mu + phi * (y[-1] - mu) + theta * e[-1]
    assert fc["mean"].iloc[0] == pytest.approx(first, rel=1e-10)
    assert fc["mean"].iloc[1] == pytest.approx(mu + phi * (first - mu), rel=1e-10)
    np.testing.assert_allclose(fc["se"], sigma * np.sqrt([1.0, 1.0 + (phi + theta) ** 2]),
                               rtol=1e-10)


def _statsmodels_arima(y, order):
    from statsmodels.tsa.arima.model import ARIMA

    return ARIMA(y, order=(order[0], 0, order[1]), trend="c")


@pytest.mark.parametrize("order", [(1, 1), (2, 1), (0, 2)])
def test_mle_forecasts_agree_with_statsmodels(order):
    """At statsmodels' own estimates, our filter state and forecast recursion
    give statsmodels' get_forecast means and standard errors to 1e-6 relative;
    and the package's mle result forecasts as statsmodels does at our
    estimates."""
    y = _quorvex.simulate([0.5, -0.2][: order[0]], [0.4, 0.2][: order[1]], 3.0, 300, seed=9)
    model = _statsmodels_arima(y, order)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = model.fit()
    params = dict(zip(model.param_names, theirs.params, strict=True))
    p, q = order
    phi = np.array([params[f"ar.L{i}"] for i in range(1, p + 1)])
    theta = np.array([params[f"ma.L{j}"] for j in range(1, q + 1)])
    mu, sigma2 = params["const"], params["sigma2"]
    state = _core.kalman_state(y, phi, theta, mu)
    ours = _core.forecast(phi, theta, mu, np.sqrt(sigma2), state["state"],
                          state["state_covariance"], 24)
    expected = theirs.get_forecast(24)
    np.testing.assert_allclose(ours["mean"], expected.predicted_mean, rtol=1e-6)
    np.testing.assert_allclose(ours["standard_error"], expected.se_mean, rtol=1e-6)

    # The package's own fit: forecasts as statsmodels' filter gives them at our
    # estimates with our concentrated sigma^2.
    res = qv.fit(y, order, "mle")
    at_ours = model.filter(np.r_[res.mu, res.phi, res.theta, res.sigma**2])
    expected = at_ours.get_forecast(24)
    fc = res.forecast(24, alpha=0.1)
    np.testing.assert_allclose(fc["mean"], expected.predicted_mean, rtol=1e-6)
    np.testing.assert_allclose(fc["se"], expected.se_mean, rtol=1e-6)
    interval = expected.conf_int(alpha=0.1)
    np.testing.assert_allclose(fc[["lower", "upper"]].to_numpy(), interval, rtol=1e-6)
    # Residuals are the filter's prediction errors, and sigma^2 the
    # concentrated estimate mean(v^2 / f).
    np.testing.assert_allclose(res.residuals, at_ours.forecasts_error[0], rtol=1e-6, atol=1e-9)
    f = at_ours.forecasts_error_cov[0, 0] / res.sigma**2
    assert res.sigma**2 == pytest.approx(np.mean(at_ours.forecasts_error[0] ** 2 / f), rel=1e-9)


@pytest.mark.parametrize(
    "steps,alpha,error,message",
    [(0, 0.05, ValueError, "between 1 and"), (2.5, 0.05, TypeError, "must be an integer"),
     # A typo of a horizon is refused, not left to exhaust the memory.
     (10**9, 0.05, ValueError, "between 1 and 10,000,000"),
     (True, 0.05, TypeError, "bool"), (3, 1.5, ValueError, "between 0 and 1"),
     (3, "x", TypeError, "alpha")],
)
def test_forecast_argument_mistakes(daily, steps, alpha, error, message):
    res = qv.fit(daily, (1, 0), "ols")
    with pytest.raises(error, match=message):
        res.forecast(steps, alpha=alpha)


def test_interval_quantiles_hold_for_tiny_alpha(daily):
    # z_{1 - alpha/2} from SciPy's inverse survival function; 1 - alpha/2
    # rounds to 1 below alpha of about 1e-16, which once raised.
    scipy_stats = pytest.importorskip("scipy.stats")
    fc = qv.fit(daily, (1, 0), "ols").forecast(2, alpha=1e-300)
    np.testing.assert_allclose(fc["upper"] - fc["mean"],
                               scipy_stats.norm.isf(0.5e-300) * fc["se"], rtol=1e-12)
    for alpha in (0.05, 1e-9):
        ci = qv.fit(daily, (1, 0), "ols").conf_int(alpha)
        bse = qv.fit(daily, (1, 0), "ols").bse
        np.testing.assert_allclose(ci["upper"] - ci["lower"],
                                   2 * scipy_stats.norm.isf(alpha / 2) * bse, rtol=1e-12)


def test_forecast_intervals_widen_and_converge_to_the_mean(daily):
    res = qv.fit(daily, (1, 1), "bip_mm")
    fc = res.forecast(200)
    width = (fc["upper"] - fc["lower"]).to_numpy()
    assert np.all(np.diff(width) >= -1e-12)
    assert fc["mean"].iloc[-1] == pytest.approx(res.mu, abs=1e-6)
    # 95%: mean -+ 1.959964 se.
    np.testing.assert_allclose(fc["upper"] - fc["mean"], 1.959963984540054 * fc["se"], rtol=1e-12)
