"""Every estimator is affine-equivariant: fitting a y + b (a > 0) gives the
same phi and theta as fitting y, and a mu + b; and a model whose n is below the
length of y is the model of its first n values."""

import numpy as np
import pytest

import _quorvex as q

ESTIMATORS = [q.ols, q.mle, q.s, q.mm, q.ftau, q.bip_mm]

# (phi, theta) by order; each series is simulated once with a fixed seed.
SERIES = {
    (1, 0): ([0.6], []),
    (0, 1): ([], [0.5]),
    (1, 1): ([0.6], [0.3]),
    (2, 1): ([0.5, -0.3], [0.4]),
    (2, 2): ([0.5, -0.3], [0.4, 0.2]),
}

# (a, b in standard deviations of y): scales from 1e-4 to 1e4, levels up to 1e4 sd.
UNITS = [(1e-4, 0.0), (1e-2, -50.0), (3.7, 1e4), (1e2, 40.0), (1e4, -1e4)]


def series(order):
    phi, theta = SERIES[order]
    return q.simulate(phi, theta, 0.0, 350, seed=11 + order[0] + 3 * order[1])


@pytest.mark.parametrize("order", list(SERIES))
@pytest.mark.parametrize("estimator", ESTIMATORS, ids=lambda f: f.__name__)
def test_estimates_do_not_depend_on_unit_or_level(estimator, order):
    y = series(order)
    sd = y.std()
    reference = estimator(q.arma_model(y, *order))
    for a, b_sd in UNITS:
        b = b_sd * sd * a
        fit = estimator(q.arma_model(a * y + b, *order))
        assert np.abs(fit.params.phi - reference.params.phi).max(initial=0.0) < 2e-3, (a, b_sd)
        assert np.abs(fit.params.theta - reference.params.theta).max(initial=0.0) < 2e-3, (a, b_sd)
        assert abs(fit.params.mu - (a * reference.params.mu + b)) < 2e-3 * a * sd, (a, b_sd)


@pytest.mark.parametrize("estimator", ESTIMATORS, ids=lambda f: f.__name__)
def test_model_with_n_below_the_length_of_y_is_the_model_of_its_first_n_values(estimator):
    y = q.simulate([0.6], [0.3], 2.0, 200, seed=5)
    tail = np.full(200, 1e3)
    head_model = q.arma_model(y, 1, 1)
    long_model = q.arma_model(np.r_[y, tail], 1, 1)
    long_model.n = 200
    long_model.mu, long_model.sigma = head_model.mu, head_model.sigma
    expected, fit = estimator(head_model), estimator(long_model)
    np.testing.assert_array_equal(fit.params.phi, expected.params.phi)
    np.testing.assert_array_equal(fit.params.theta, expected.params.theta)
    assert fit.params.mu == expected.params.mu
    assert fit.result.final_cost == expected.result.final_cost
    np.testing.assert_array_equal(fit.initial_params.phi, expected.initial_params.phi)


@pytest.mark.parametrize("estimator", ESTIMATORS, ids=lambda f: f.__name__)
def test_r_that_leaves_nothing_to_fit_is_rejected(estimator):
    model = q.arma_model(q.simulate([0.5], [], 0.0, 40, seed=2), 1, 0)
    model.r = 40
    with pytest.raises(ValueError, match="leaves no residual to fit"):
        estimator(model)


@pytest.mark.parametrize("estimator", ESTIMATORS, ids=lambda f: f.__name__)
def test_orders_above_the_limit_are_refused_before_any_work(estimator):
    # ARMA(20000, 0) on 200,000 observations would size a design of 40001
    # columns (about 64 GB); the order limit refuses it at once.
    model = q.arma_model(np.zeros(200_000), 20_000, 0)
    with pytest.raises(ValueError, match="largest order the estimators accept, 100"):
        estimator(model)
    with pytest.raises(ValueError, match="q = 101"):
        estimator(q.arma_model(np.zeros(400), 1, 101))
