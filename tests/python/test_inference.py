"""Converged fits, standard errors, intervals, information criteria and order
selection of the quorvex package."""

import warnings

import numpy as np
import pytest
from scipy.optimize import minimize

import _quorvex
import quorvex as qv
from numpy_reference import conditional_residuals, rho_opt
from quorvex import _core

LOG_TYPE = {"mle", "ftau"}


@pytest.fixture(scope="module")
def arma11():
    return _quorvex.simulate([0.6], [0.3], 2.0, 400, seed=21)


def statsmodels_fit(y, p, q):
    """statsmodels' exact ML with the observed-information covariance (its
    default, the outer product of gradients, is a different estimate of the
    same matrix that differs by several per cent at these lengths)."""
    from statsmodels.tsa.arima.model import ARIMA

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return ARIMA(y, order=(p, 0, q), trend="c").fit(cov_type="approx")


def sm_order(values, p, q):
    """statsmodels' (const, ar..., ma..., sigma2) as (ar..., ma..., const)."""
    values = np.asarray(values)
    return np.r_[values[1 : 1 + p + q], values[0]]


@pytest.mark.parametrize(
    "order,phi,theta,seed",
    [((1, 0), [0.6], [], 4), ((1, 1), [0.6], [0.3], 5), ((2, 1), [0.5, -0.3], [0.4], 6)],
)
def test_mle_agrees_with_statsmodels(order, phi, theta, seed):
    p, q = order
    y = 5.0 + 2.0 * _quorvex.simulate(phi, theta, 0.0, 600, seed=seed)
    ours = qv.fit(y, order, "mle")
    theirs = statsmodels_fit(y, p, q)
    assert ours.converged and ours.status == "converged"
    se = sm_order(theirs.bse, p, q)
    assert np.max(np.abs(ours.params.to_numpy() - sm_order(theirs.params, p, q)) / se) < 0.01
    # Never below statsmodels' likelihood; llf, aic and bic on the same footing.
    assert ours.loglik >= theirs.llf - 1e-6 * abs(theirs.llf)
    assert ours.loglik == pytest.approx(theirs.llf, rel=1e-6)
    assert ours.aic == pytest.approx(theirs.aic, rel=1e-6)
    assert ours.bic == pytest.approx(theirs.bic, rel=1e-6)
    np.testing.assert_allclose(ours.bse.to_numpy(), se, rtol=0.01)


def test_criterion_matches_independent_references(arma11):
    y = arma11
    phi, theta, mu = np.array([0.55]), np.array([0.25]), 1.9
    e = conditional_residuals(y, phi, theta, mu)
    assert _core.criterion(y, 1, 1, "ols", phi, theta, mu) == pytest.approx(np.sum(e**2), rel=1e-12)
    assert _core.criterion(y, 1, 1, "mm", phi, theta, mu, 1.1) == pytest.approx(
        np.sum(rho_opt(e / 1.1)) / (len(y) - 1), rel=1e-12
    )
    # mle: the concentrated exact log-likelihood of statsmodels' state-space form.
    from statsmodels.tsa.arima.model import ARIMA

    n = len(y)
    model = ARIMA(y, order=(1, 0, 1), trend="c", concentrate_scale=True)
    llf = model.loglike(np.r_[mu, phi, theta])
    c = _core.criterion(y, 1, 1, "mle", phi, theta, mu)
    assert -0.5 * n * (1 + np.log(2 * np.pi)) - 0.5 * (c - n * np.log(n)) == pytest.approx(
        llf, rel=1e-9
    )


@pytest.mark.parametrize(
    "y,order,stage,phi,theta,scale,message",
    [
        (np.ones(50), (1, 0), "nope", [0.1], [], np.nan, "unknown stage"),
        (np.ones(50), (1, 0), "ols", [0.1, 0.2], [], np.nan, "p and q values"),
        (np.ones(50), (1, 0), "mm", [0.1], [], np.nan, "positive fixed scale"),
    ],
)
def test_criterion_rejects_bad_arguments(y, order, stage, phi, theta, scale, message):
    with pytest.raises(ValueError, match=message):
        _core.criterion(y, *order, stage, np.array(phi), np.array(theta), 0.0, scale)


def relative_search_gain(y, p, q, res):
    """Nelder-Mead from the fit on its own criterion, inside the region."""
    report = res._report
    stage, scale = report.stage, report.criterion_scale

    def inside(phi, theta):
        ar = np.roots(np.r_[1.0, -phi][::-1]) if len(phi) else np.array([2.0])
        ma = np.roots(np.r_[1.0, theta][::-1]) if len(theta) else np.array([2.0])
        return np.all(np.abs(ar) > 1) and np.all(np.abs(ma) > 1)

    def crit(v):
        phi, theta = v[:p], v[p : p + q]
        if not inside(phi, theta):
            return np.inf
        return _core.criterion(y, p, q, stage, phi, theta, v[-1], scale)

    x0 = res.params.to_numpy()
    c0 = crit(x0)
    simplex = np.vstack([x0] + [x0 + 1e-3 * np.eye(len(x0))[i] for i in range(len(x0))])
    best = minimize(crit, x0, method="Nelder-Mead",
                    options={"initial_simplex": simplex, "xatol": 1e-12, "fatol": 0.0,
                             "maxfev": 1500, "adaptive": True}).fun
    if stage in LOG_TYPE:
        return -np.expm1(-(c0 - min(best, c0)) / (2 * len(y)))
    return (c0 - min(best, c0)) / abs(c0)


@pytest.mark.parametrize("method", qv.METHODS)
@pytest.mark.parametrize("order,phi,theta", [((1, 1), [0.6], [0.3]), ((0, 1), [], [0.5])])
def test_local_search_gains_nothing_after_a_converged_fit(method, order, phi, theta):
    y = _quorvex.simulate(phi, theta, 1.0, 300, seed=8)
    res = qv.fit(y, order, method)
    if res.converged:
        assert relative_search_gain(y, *order, res) < 1e-8
    else:
        assert res.status in {"line search failure", "boundary", "iteration limit"}


@pytest.mark.parametrize("method", qv.METHODS)
def test_every_result_has_inference(arma11, method):
    res = qv.fit(arma11, (1, 1), method)
    cov = res.cov_params().to_numpy()
    assert cov.shape == (3, 3)
    np.testing.assert_allclose(cov, cov.T)
    assert np.all(np.linalg.eigvalsh(cov) > 0)
    np.testing.assert_allclose(res.bse, np.sqrt(np.diag(cov)))
    np.testing.assert_allclose(res.tvalues, res.params / res.bse)
    ci = res.conf_int(0.1)
    np.testing.assert_allclose(ci["upper"] - ci["lower"], 2 * 1.6448536269514722 * res.bse)
    assert np.all(res.conf_int(0.01)["lower"] < ci["lower"])
    assert res.param_names == ["ar.L1", "ma.L1", "mean"]
    assert np.isfinite(res.loglik)
    assert res.aic == pytest.approx(-2 * res.loglik + 2 * 4)
    assert res.bic == pytest.approx(-2 * res.loglik + 4 * np.log(len(arma11)))


def test_covariance_follows_the_units_of_the_series(arma11):
    a, b = 7.0, -3.0
    for method in ("mle", "mm"):
        one = qv.fit(arma11, (1, 1), method)
        scaled = qv.fit(a * arma11 + b, (1, 1), method)
        np.testing.assert_allclose(scaled.bse.iloc[:2], one.bse.iloc[:2], rtol=1e-5)
        np.testing.assert_allclose(scaled.bse.iloc[2], a * one.bse.iloc[2], rtol=1e-5)


@pytest.mark.parametrize("method", ["mm", "bip_mm", "ftau"])
def test_robust_criterion_has_bounded_influence(method):
    # Outliers of 8 and of 80 standard deviations: the Gaussian log-likelihood
    # falls by hundreds, the robust one moves only by the bounded losses of the
    # few residuals the outliers touch.
    y = _quorvex.simulate([0.6], [], 0.0, 400, seed=9)
    bumps = np.zeros_like(y)
    bumps[::40] = np.std(y)
    robust = [qv.fit(y + a * bumps, (1, 0), method).loglik for a in (8.0, 80.0)]
    gaussian = [qv.fit(y + a * bumps, (1, 0), "mle").loglik for a in (8.0, 80.0)]
    assert abs(robust[1] - robust[0]) < 0.02 * abs(gaussian[1] - gaussian[0])


@pytest.mark.parametrize("alpha", [0.0, 1.0, -0.5, 2.0])
def test_conf_int_rejects_alpha_outside_the_unit_interval(arma11, alpha):
    with pytest.raises(ValueError, match="alpha"):
        qv.fit(arma11, (1, 1), "mle").conf_int(alpha)


def test_select_order_table_and_choice():
    y = _quorvex.simulate([0.7], [], 1.0, 1000, seed=12)
    sel = qv.select_order(y, max_ar=2, max_ma=2, method="mle", criterion="bic")
    table = np.asarray(sel.table)
    assert table.shape == (3, 3)
    assert sel.order == (1, 0)
    assert table[1, 0] == pytest.approx(qv.fit(y, (1, 0), "mle").bic)
    assert np.unravel_index(np.nanargmin(table), table.shape) == sel.order
    assert qv.select_order(y, 1, 1, method="mm", criterion="aic").order == (1, 0)


@pytest.mark.parametrize(
    "kwargs,error,message",
    [
        ({"max_ar": -1}, ValueError, "max_ar must be between 0 and 100"),
        ({"max_ma": 1.5}, TypeError, "max_ma must be an integer"),
        ({"criterion": "hqic"}, ValueError, "criterion must be one of"),
        ({"method": "lasso"}, ValueError, "method must be one of"),
        ({"max_ar": 20}, ValueError, "need at least 62"),
        ({"solver": "x"}, TypeError, "unexpected option"),
    ],
)
def test_select_order_rejects_bad_arguments(kwargs, error, message):
    with pytest.raises(error, match=message):
        qv.select_order(np.arange(40.0) % 7, **kwargs)
