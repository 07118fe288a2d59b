"""Classical estimators ols and mle: final costs and start values against
independent NumPy computations, agreement with the truth and with statsmodels'
maximum likelihood on long simulated series, and the fit's links to its model."""

import textwrap
import warnings

import numpy as np
import pytest
import scipy.linalg

import _quorvex as q
from numpy_reference import conditional_residuals, hannan_rissanen, run_python, state_space
from quorvex import _core

M = q.estimation_method


# --- NumPy references -------------------------------------------------------

def conditional_sum_of_squares(y, n, phi, theta, mu):
    return float(np.sum(conditional_residuals(y, phi, theta, mu, n) ** 2))


def kalman_criterion(y, n, phi, theta, mu):
    """n log(sum e_t^2) + sum log F_t of the state-space filter with dense
    matrices: companion T, R = (1, theta), Z = e_0, intercept mu (1 - sum phi),
    started from the stationary distribution of the state (mean (I - T)^-1 c,
    covariance from the discrete Lyapunov equation P = T P T' + R R'), over
    the first n values."""
    y = np.asarray(y, dtype=float)
    T, R, c = state_space(phi, theta, mu)
    m = len(c)
    a = np.linalg.solve(np.eye(m) - T, c)
    P = scipy.linalg.solve_discrete_lyapunov(T, np.outer(R, R))
    sum_e2 = sum_log_f = 0.0
    for t in range(n):
        a = c + T @ a
        P = T @ P @ T.T + np.outer(R, R)
        f = P[0, 0]
        v = y[t] - a[0]
        sum_e2 += v * v / f
        sum_log_f += np.log(f)
        k = P[:, 0].copy()
        a = a + k * v / f
        P = P - np.outer(k, P[0, :]) / f
    return n * np.log(sum_e2) + sum_log_f


# --- fixtures ---------------------------------------------------------------

# (phi, theta, mu, n, seed)
LONG_SERIES = [
    ([0.6], [0.3], 2.0, 3000, 3),
    ([0.5, -0.3], [0.4, 0.2], -1.0, 4000, 3),
    ([0.7], [], 0.5, 2000, 1),
    ([], [-0.5], 3.0, 2000, 1),
]

ORDERS = [(0, 0), (1, 0), (0, 2), (1, 1), (2, 2), (3, 1)]


@pytest.fixture(scope="module")
def short_series():
    return q.simulate([0.5, -0.2], [0.4], 1.5, 300, seed=7)


@pytest.fixture(scope="module")
def statsmodels_arima():
    arima = pytest.importorskip("statsmodels.tsa.arima.model").ARIMA

    def fit(y, p, q_):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return arima(y, order=(p, 0, q_), trend="c").fit()

    return fit


# --- tests ------------------------------------------------------------------

@pytest.mark.parametrize("p,q_", ORDERS)
def test_final_cost_is_the_objective_at_the_returned_params(short_series, p, q_):
    model = q.arma_model(short_series, p, q_)
    for estimator, objective, method in ((q.ols, conditional_sum_of_squares, M.ols),
                                         (q.mle, kalman_criterion, M.mle)):
        fit = estimator(model)
        assert fit.result.method == method
        expected = objective(short_series, model.n, fit.params.phi, fit.params.theta,
                             fit.params.mu)
        assert fit.result.final_cost == pytest.approx(expected, rel=1e-10)


@pytest.mark.parametrize("p,q_", ORDERS)
def test_initial_values_are_hannan_rissanen(short_series, p, q_):
    phi, theta, mu = hannan_rissanen(short_series, p, q_)
    model = q.arma_model(short_series, p, q_)
    for estimator in (q.ols, q.mle):
        fit = estimator(model)
        start = fit.initial_params
        np.testing.assert_allclose(start.phi, phi, rtol=1e-9, atol=1e-12)
        np.testing.assert_allclose(start.theta, theta, rtol=1e-9, atol=1e-12)
        assert start.mu == pytest.approx(mu, rel=1e-12)
        assert fit.initial_result.method == M.hannan_rissanen
        assert fit.initial_result.convergence is True
        assert fit.initial_result.final_cost == 0.0
        assert fit.initial_result.report == ""


@pytest.mark.parametrize("phi,theta,mu,n,seed", LONG_SERIES)
def test_estimates_agree_with_truth_and_statsmodels(statsmodels_arima, phi, theta, mu, n, seed):
    y = q.simulate(phi, theta, mu, n, seed=seed)
    p, q_ = len(phi), len(theta)
    peer = statsmodels_arima(y, p, q_)
    # statsmodels writes the MA polynomial as 1 + theta_1 L + ..., the AR one
    # as 1 - phi_1 L - ..., and with trend "c" its constant is the mean of the
    # series: the conventions of this library, so the numbers compare as they are.
    peer_est = np.r_[peer.arparams, peer.maparams, peer.params[0]]
    # Its standard errors (const first, then AR, MA, sigma2), reordered.
    se = np.r_[peer.bse[1:1 + p + q_], peer.bse[0]]
    truth = np.r_[phi, theta, mu]
    model = q.arma_model(y, p, q_)
    for estimator in (q.ols, q.mle):
        fit = estimator(model)
        assert fit.result.convergence
        ours = np.r_[fit.params.phi, fit.params.theta, fit.params.mu]
        # All three are consistent, asymptotically normal estimators whose
        # spread around the truth is about one standard error (1/sqrt(n)
        # scale): within four of them from the truth. The two fits of the same
        # series differ far less than their common sampling error (a fraction
        # of a standard error was seen on these seeds), so one standard error
        # between them is a strict but safe bound.
        np.testing.assert_array_less(np.abs(ours - truth), 4.0 * se)
        np.testing.assert_array_less(np.abs(ours - peer_est), 1.0 * se)


def test_fit_refers_to_its_model_and_prints_a_summary(short_series):
    model = q.arma_model(short_series, 1, 1)
    before = (model.y.copy(), model.p, model.q, model.n, model.r, model.mu, model.sigma)
    for estimator, name in ((q.ols, "OLS"), (q.mle, "MLE")):
        fit = estimator(model)
        assert fit.model is model
        text = repr(fit)
        assert text.startswith("ARMA estimation summary")
        assert f"estimation method   {name}" in text
    after = (model.y, model.p, model.q, model.n, model.r, model.mu, model.sigma)
    np.testing.assert_array_equal(after[0], before[0])
    assert after[1:] == before[1:]


def run_isolated(body):
    """Runs the snippet in a fresh interpreter (numpy and _quorvex imported)."""
    return run_python("import numpy as np\nimport _quorvex as q\n" + textwrap.dedent(body))


@pytest.mark.parametrize("breakage,message", [
    ("m.r = 0", "smaller than max(p, q)"),
    ("m.p = 4", "smaller than max(p, q)"),
    ("m.n = 61", "exceeds the length of y"),
    ("m.y = np.ones(10)", "exceeds the length of y"),
    ("m.n = 0", "below 1"),
    ("m.q = -1", "negative"),
])
def test_inconsistent_model_raises_value_error(breakage, message):
    done = run_isolated(f"""
        for estimator in (q.ols, q.mle):
            m = q.arma_model(q.simulate([0.5], [0.3], 0.0, 60, seed=2), 1, 1)
            {breakage}
            try:
                estimator(m)
            except ValueError as error:
                print("ValueError:", error)
        """)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 2, done.stdout
    for line in lines:
        assert line.startswith("ValueError:") and message in line, line


def test_degenerate_series_give_a_fit_not_a_crash():
    # Non-finite data pass through to a non-finite final cost; a constant
    # series has no innovations, so the likelihood criterion is n log 0 = -inf.
    # Data near the top of the double range are fitted in standard units: the
    # estimates are those of the same series at an ordinary scale, even where
    # the final cost, a sum of squares in the caller's units, overflows.
    done = run_isolated("""
        series = {
            "nan": np.r_[np.arange(49.0), np.nan],
            "inf": np.r_[np.ones(49), np.inf],
            "huge": np.random.default_rng(3).standard_normal(50) * 1e200,
            "constant": np.ones(50),
        }
        for name, y in series.items():
            for p, q_ in ((0, 0), (1, 1), (2, 0)):
                for estimator in (q.ols, q.mle):
                    fit = estimator(q.arma_model(y, p, q_))
                    plain = estimator(q.arma_model(y / 1e200 if name == "huge" else y, p, q_))
                    gap = np.max(np.abs(np.r_[fit.params.phi - plain.params.phi,
                                              fit.params.mu / 1e200 - plain.params.mu]),
                                 initial=0.0)
                    print(name, estimator.__name__, fit.result.convergence, fit.result.final_cost,
                          gap)
        """)
    assert done.returncode == 0, done.stderr
    lines = [line.split() for line in done.stdout.splitlines()]
    assert len(lines) == 24
    for name, estimator, convergence, final_cost, gap in lines:
        if name == "constant":
            assert float(final_cost) == (0.0 if estimator == "ols" else -np.inf)
        elif name == "huge":
            # The solver stops at a relative change of 1e-6 of its objective, so
            # two runs whose data differ in the last bits stop within about
            # 1e-4 of each other.
            assert float(gap) < 2e-3
        else:
            assert convergence == "False" and not np.isfinite(float(final_cost))


@pytest.mark.parametrize(
    ("phi", "theta", "scale", "shift"),
    [([0.6], [0.3], 1.0, 0.0), ([0.5, -0.3], [0.4, 0.2], 1e3, 50.0), ([0.7], [], 1e-3, -2.0)],
)
def test_criterion_of_the_exact_likelihood_in_the_series_units(phi, theta, scale, shift):
    # _core.criterion runs the filter on y itself (no standardised copy): the
    # value must be the dense filter's at any scale and level of the series.
    y = shift + scale * np.asarray(q.simulate(phi, theta, 1.0, 400, seed=8))
    phi_a, theta_a = np.array(phi), np.array(theta)
    mu = shift + 0.1 * scale
    ours = _core.criterion(y, len(phi), len(theta), "mle", phi_a, theta_a, mu)
    assert ours == pytest.approx(kalman_criterion(y, 400, phi, theta, mu), rel=1e-10, abs=1e-8)

