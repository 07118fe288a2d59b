"""Robust estimators s, mm and bip_mm: robustness against additive outliers,
and final costs recomputed independently in NumPy at the returned parameters."""

import numpy as np
import pytest
from scipy.signal import lfilter

import _quorvex as q
from numpy_reference import conditional_residuals, m_scale, psi_opt, rho_opt

M = q.estimation_method


# --- NumPy references -------------------------------------------------------

def s_scale(e):
    return m_scale(e, lambda u: rho_opt(u / 0.405), 1.625)


def bip_residuals(y, phi, theta, mu, sigma):
    p, q_, n = len(phi), len(theta), len(y)
    r = max(p, q_)
    level = mu * (1.0 - sum(phi)) if p else mu
    a = np.zeros(n)
    for t in range(r, n):
        a[t] = (y[t] - level
                - sum(phi[j] * (y[t - 1 - j] - a[t - 1 - j]) for j in range(p))
                - sigma * sum(theta[j] * psi_opt(a[t - 1 - j] / sigma) for j in range(q_))
                - sigma * sum(phi[j] * psi_opt(a[t - 1 - j] / sigma) for j in range(p)))
    return a


def bip_sigma(model_sigma, phi, theta):
    """sigma / (1 + 0.8725^2 sum lambda_k^2), lambda the innovation weights up to 99 - p."""
    p = len(phi)
    lam = [1.0]
    for k in range(1, 100 - p):
        v = sum(phi[j - 1] * lam[k - j] for j in range(1, min(p, k) + 1))
        v -= theta[k - 1] if k <= len(theta) else 0.0
        lam.append(v)
    return model_sigma / (1.0 + 0.7612562500000001 * sum(v * v for v in lam[1:]))


# --- data -------------------------------------------------------------------

def simulate(phi, theta, n, seed, burn=200):
    e = np.random.default_rng(seed).standard_normal(n + burn)
    x = lfilter(np.r_[1.0, theta], np.r_[1.0, -np.asarray(phi, dtype=float)], e)
    return x[burn:]


def contaminate(y, fraction, seed, size=10.0):
    """Additive outliers of +-size (innovation sd 1) at distinct random places."""
    rng = np.random.default_rng(seed + 1000)
    y = y.copy()
    places = rng.choice(len(y), size=int(round(fraction * len(y))), replace=False)
    y[places] += size * rng.choice([-1.0, 1.0], size=len(places))
    return y


# --- robustness -------------------------------------------------------------

@pytest.mark.parametrize("fraction", [0.05, 0.10])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_ar1_outliers_pull_ols_not_the_robust_fits(seed, fraction):
    # AR(1) with phi = 0.8: 5 % or 10 % outliers of ten innovation scales bring
    # least squares down towards 0.3 or below; the robust fits stay near 0.8.
    model = q.arma_model(contaminate(simulate([0.8], [], 500, seed), fraction, seed), 1, 0)
    assert abs(q.ols(model).params.phi[0] - 0.8) > 0.35
    for estimator in (q.s, q.mm, q.bip_mm):
        fit = estimator(model)
        assert abs(fit.params.phi[0] - 0.8) < 0.12, (estimator.__name__, fit.params.phi)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_arma11_outliers_bip_mm_keeps_the_ma_part(seed):
    # In ARMA(1, 1) the outliers also propagate through the MA recursion: least
    # squares turns theta negative; BIP-MM stays near (0.7, 0.3).
    model = q.arma_model(contaminate(simulate([0.7], [0.3], 500, seed), 0.05, seed), 1, 1)
    assert q.ols(model).params.theta[0] < 0.0
    fit = q.bip_mm(model)
    assert fit.result.method == M.bmm
    assert abs(fit.params.phi[0] - 0.7) < 0.12
    assert abs(fit.params.theta[0] - 0.3) < 0.15


# --- final costs recomputed in NumPy ------------------------------------------

CASES = [
    # (phi, theta, fraction of outliers, seed)
    ([0.8], [], 0.05, 4),
    ([0.7], [0.3], 0.05, 5),
    ([], [0.6], 0.0, 6),
    ([0.5, -0.2], [0.4], 0.0, 7),
]


@pytest.fixture(params=CASES, ids=lambda c: f"ARMA({len(c[0])},{len(c[1])})-seed{c[3]}")
def model(request):
    phi, theta, fraction, seed = request.param
    y = simulate(phi, theta, 300, seed) + 2.0
    if fraction:
        y = contaminate(y, fraction, seed)
    return q.arma_model(y, len(phi), len(theta))


def test_s_final_cost_is_the_m_scale_of_the_residuals(model):
    fit = q.s(model)
    e = conditional_residuals(model.y, fit.params.phi, fit.params.theta, fit.params.mu)
    assert fit.result.method == M.s
    assert fit.result.final_cost == pytest.approx(s_scale(e), rel=1e-9)
    assert fit.initial_result.method == M.hannan_rissanen


def test_mm_final_cost_is_the_mean_loss_at_the_s_scale(model):
    fit = q.mm(model)
    s_fit = q.s(model)
    assert fit.result.method == M.mm
    assert fit.initial_result.method == M.s
    np.testing.assert_array_equal(fit.initial_params.phi, s_fit.params.phi)
    np.testing.assert_array_equal(fit.initial_params.theta, s_fit.params.theta)
    assert fit.initial_params.mu == s_fit.params.mu
    scale = fit.initial_result.final_cost
    assert scale == pytest.approx(s_fit.result.final_cost, rel=0, abs=0)
    e = conditional_residuals(model.y, fit.params.phi, fit.params.theta, fit.params.mu)
    expected = rho_opt(e / scale).sum() / (model.n - model.p)
    assert fit.result.final_cost == pytest.approx(expected, rel=1e-10)


def test_bip_mm_final_cost_matches_its_recomputed_objective(model):
    fit = q.bip_mm(model)
    s_fit = q.s(model)
    y, n, p = model.y, model.n, model.p
    assert fit.model is model
    if fit.result.method == M.bmm:
        # The BIP-S fit it started from: the M-scale of the BIP residuals at sigma_b.
        bs = fit.initial_params
        assert fit.initial_result.method == M.bs
        sigma_b = bip_sigma(model.sigma, bs.phi, bs.theta)
        bs_scale = s_scale(bip_residuals(y, bs.phi, bs.theta, bs.mu, sigma_b))
        assert fit.initial_result.final_cost == pytest.approx(bs_scale, rel=1e-9)
        sigma_min = min(bs_scale, s_fit.result.final_cost)
        a = bip_residuals(y, fit.params.phi, fit.params.theta, fit.params.mu, sigma_min)
        bmm_cost = rho_opt(a / sigma_min).sum()
        assert fit.result.final_cost == pytest.approx(bmm_cost, rel=1e-9)
    else:
        assert fit.result.method == M.mm
        assert fit.initial_result.method == M.s
        np.testing.assert_array_equal(fit.initial_params.phi, s_fit.params.phi)
        # The MM objective at sigma_min <= the S scale; the mean loss falls as
        # the scale grows, so it is at least the mean loss at the S scale.
        e = conditional_residuals(y, fit.params.phi, fit.params.theta, fit.params.mu)
        at_s_scale = rho_opt(e / s_fit.result.final_cost).sum() / (n - p)
        assert fit.result.final_cost >= at_s_scale * (1 - 1e-9)
    assert len(fit.params.phi) == model.p and len(fit.params.theta) == model.q


def test_bip_mm_rejects_ma_orders_beyond_99():
    model = q.arma_model(np.linspace(0.0, 1.0, 10), 0, 100)
    with pytest.raises(ValueError, match="q = 100"):
        q.bip_mm(model)
