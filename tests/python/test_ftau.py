"""Filtered tau estimator: final_cost against an independent NumPy version of
the robust filter and the tau objective, Hannan-Rissanen start values, and
robustness to additive outliers where least squares breaks down."""

import textwrap

import numpy as np
import pytest

import _quorvex as q
from numpy_reference import hannan_rissanen, m_scale_bisquare, rho_tau, run_python, state_space

M = q.estimation_method


# --- NumPy references -------------------------------------------------------

def robust_start_covariance(y, k, s):
    """Autocovariances of the median-centred series clipped at 1.345 s."""
    h = np.clip(y - np.median(y), -1.345 * s, 1.345 * s)
    m = len(h)
    gamma = [h[: m - lag] @ h[lag:] / (m - lag) if lag < m else 0.0 for lag in range(k)]
    return np.array([[gamma[abs(i - j)] for j in range(k)] for i in range(k)])


def robust_filter(y, phi, theta, mu, s):
    """Huber-robust Kalman filter of the ARMA state-space form, dense matrices."""
    F, g, c = state_space(phi, theta, mu)
    k = len(c)
    alpha, P = np.zeros(k), robust_start_covariance(y, k, s)
    n = len(y)
    u, d = np.zeros(n), np.ones(n)
    for t in range(1, n):
        ap = F @ alpha + c
        Pp = F @ P @ F.T + s * s * np.outer(g, g)
        d[t] = np.sqrt(Pp[0, 0])
        u[t] = y[t] - ap[0]
        r = u[t] / d[t]
        psi = float(np.clip(r, -1.55, 1.55))
        w = 0.0 if r == 0 else psi / r
        alpha = ap + psi * Pp[:, 0] / d[t]
        P = Pp - w * np.outer(Pp[:, 0], Pp[:, 0]) / d[t] ** 2
    return u, d


def ftau_objective(y, phi, theta, mu):
    n = len(y)
    s = m_scale_bisquare(y - np.median(y))
    u, d = robust_filter(y, np.asarray(phi), np.asarray(theta), mu, s)
    a = d / s
    ut = u / a
    sigma_m = m_scale_bisquare(ut)
    tau_sum = np.sum(rho_tau(ut / sigma_m))
    return np.sum(np.log(a**2)) + n * np.log(sigma_m**2 * tau_sum)


def simulate(phi, theta, mu, n, rng, burn_in=200):
    e = rng.standard_normal(n + burn_in)
    x = np.zeros(n + burn_in)
    for t in range(n + burn_in):
        x[t] = e[t]
        x[t] += sum(phi[j] * x[t - 1 - j] for j in range(len(phi)) if t - 1 - j >= 0)
        x[t] += sum(theta[j] * e[t - 1 - j] for j in range(len(theta)) if t - 1 - j >= 0)
    return x[burn_in:] + mu


# --- Tests --------------------------------------------------------------------

CASES = [
    # phi, theta, mu, n, seed, outliers
    ([], [], 1.0, 150, 1, False),
    ([0.6], [], -2.0, 300, 2, False),
    ([0.5], [0.4], 0.5, 300, 3, True),
    ([], [0.5, -0.3], 0.0, 250, 4, True),
    ([0.4, 0.3], [0.2], 3.0, 300, 5, False),
]


@pytest.mark.parametrize("phi,theta,mu,n,seed,outliers", CASES)
def test_final_cost_is_the_objective_at_the_estimate(phi, theta, mu, n, seed, outliers):
    rng = np.random.default_rng(seed)
    y = simulate(phi, theta, mu, n, rng)
    if outliers:
        y[rng.choice(n, size=n // 30, replace=False)] += 8.0
    model = q.arma_model(y, len(phi), len(theta))
    fit = q.ftau(model)

    assert fit.result.method == M.ftau
    assert fit.model is model
    assert len(fit.params.phi) == len(phi) and len(fit.params.theta) == len(theta)
    expected = ftau_objective(y, fit.params.phi, fit.params.theta, fit.params.mu)
    # Same formulas in a different summation order: agreement to rounding.
    assert fit.result.final_cost == pytest.approx(expected, rel=1e-10, abs=1e-9)

    # The start is Hannan-Rissanen, kept as the initial values.
    hr_phi, hr_theta, hr_mu = hannan_rissanen(y, len(phi), len(theta))
    np.testing.assert_allclose(fit.initial_params.phi, hr_phi, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(fit.initial_params.theta, hr_theta, rtol=1e-9, atol=1e-12)
    assert fit.initial_params.mu == pytest.approx(hr_mu, rel=1e-12)
    assert fit.initial_result.method == M.hannan_rissanen
    assert fit.initial_result.convergence


def test_objective_at_start_values_lies_above_the_final_cost():
    # The solver descends from the Hannan-Rissanen start on the reference objective.
    rng = np.random.default_rng(6)
    y = simulate([0.7], [-0.3], 0.0, 400, rng)
    fit = q.ftau(q.arma_model(y, 1, 1))
    start = fit.initial_params
    assert fit.result.convergence
    assert ftau_objective(y, start.phi, start.theta, start.mu) >= fit.result.final_cost


def test_additive_outliers_leave_ftau_near_the_truth_but_not_ols():
    # AR(1), phi = 0.7, n = 500, with 5 % of the points shifted by +-15 (about
    # ten standard deviations of the series). Isolated additive outliers pull
    # the least-squares AR coefficient towards zero (to about 0.1 here); the
    # robust filter bounds each outlier's effect on the predictions, so ftau
    # stays close to what the clean series gives. The standard error of phi is
    # about 0.03 at this n, a little more for the robust estimator; the margins
    # allow for that and for the small downward bias the outliers still cause.
    true_phi = 0.7
    for seed in (11, 12, 13):
        rng = np.random.default_rng(seed)
        clean = simulate([true_phi], [], 5.0, 500, rng)
        idx = rng.choice(np.arange(5, 495), size=25, replace=False)
        y = clean.copy()
        y[idx] += rng.choice([-15.0, 15.0], size=25)
        model = q.arma_model(y, 1, 0)
        robust = q.ftau(model)
        classical = q.ols(model)
        clean_phi = q.ols(q.arma_model(clean, 1, 0)).params.phi[0]
        assert abs(robust.params.phi[0] - clean_phi) < 0.08, seed
        assert abs(robust.params.phi[0] - true_phi) < 0.15, seed
        assert abs(classical.params.phi[0] - true_phi) > 0.4, seed
        assert abs(robust.params.mu - 5.0) < 0.5, seed


def test_model_is_left_unchanged():
    rng = np.random.default_rng(7)
    y = simulate([0.5], [], 0.0, 120, rng)
    model = q.arma_model(y, 1, 0)
    mu, sigma, n = model.mu, model.sigma, model.n
    q.ftau(model)
    assert (model.mu, model.sigma, model.n) == (mu, sigma, n)
    np.testing.assert_array_equal(model.y, y)


def test_degenerate_series_give_a_fit_not_a_crash():
    # Run in a child interpreter so that a native crash fails this test only.
    # A constant series has s = 0 (every a_t infinite), NaN and infinite
    # observations reach the filter: the objective is then not finite and the
    # fit says so. Extreme magnitudes are fitted in standard units, so their
    # estimates are those of the same series at an ordinary scale, even where
    # the objective in the caller's units (s^2) overflows or underflows.
    script = textwrap.dedent("""
        import numpy as np, _quorvex as q
        rng = np.random.default_rng(0)
        cases = [
            (np.full(50, 3.0), 1, 1),
            (np.r_[rng.standard_normal(20), np.nan, rng.standard_normal(20)], 1, 1),
            (np.r_[rng.standard_normal(20), np.inf, rng.standard_normal(20)], 1, 0),
            (rng.standard_normal(8), 2, 2),
            (rng.standard_normal(100), 6, 5),
        ]
        for y, p, q_ in cases:
            fit = q.ftau(q.arma_model(y, p, q_))
            assert fit.result.method == q.estimation_method.ftau
            assert len(fit.params.phi) == p and len(fit.params.theta) == q_
            if not np.isfinite(fit.result.final_cost):
                assert not fit.result.convergence
        plain = rng.standard_normal(40)
        reference = q.ftau(q.arma_model(plain, 1, 1))
        for unit in (1e300, 1e-300):
            fit = q.ftau(q.arma_model(plain * unit, 1, 1))
            # Equal up to where the solver stops (a relative change of 1e-6).
            assert abs(fit.params.phi[0] - reference.params.phi[0]) < 2e-3
            assert abs(fit.params.theta[0] - reference.params.theta[0]) < 2e-3
            assert abs(fit.params.mu / unit - reference.params.mu) < 2e-3
        constant = q.ftau(q.arma_model(np.full(50, 3.0), 1, 1))
        assert np.isnan(constant.result.final_cost)
        try:
            q.ftau(q.arma_model(np.array([1.0]), 0, 0))
        except MemoryError as e:
            assert "too short" in str(e)
        else:
            raise AssertionError("a single observation has no Hannan-Rissanen start")
        print("ok")
        """)
    done = run_python(script)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"
