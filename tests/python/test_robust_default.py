"""The package's start= option and its robust default method="robust"."""

import numpy as np
import pytest

import _quorvex
import quorvex as qv
from numpy_reference import conditional_residuals, hannan_rissanen, psi_opt, rho_opt, run_python
from quorvex import _core

ROBUST_METHODS = tuple(m.name for m in _core.methods() if m.robust)
# The robust estimators, the robust road aside.
ROBUST_ESTIMATORS = tuple(m for m in ROBUST_METHODS if m != "robust")


def series(phi, theta, n, seed, fraction=0.0, size=4.0, mu=1.0):
    y = _quorvex.simulate(phi, theta, mu, n, seed=seed)
    rng = np.random.default_rng(seed)
    k = round(fraction * n)
    where = rng.choice(n, k, replace=False)
    y[where] += size * rng.choice([-1.0, 1.0], k)
    return y


def bounded_bip_residuals(y, phi, theta, mu, sigma, cb):
    """BIP residuals with the feedback sigma cb psi_opt(a / (cb sigma))."""
    p, q = len(phi), len(theta)
    n, r = len(y), max(p, q)
    a = np.zeros(n)
    b = np.zeros(n)
    level = (1.0 - np.sum(phi)) * mu
    for t in range(r, n):
        v = y[t] - level
        for j in range(p):
            v -= phi[j] * (y[t - 1 - j] - a[t - 1 - j] + b[t - 1 - j])
        for j in range(q):
            v -= theta[j] * b[t - 1 - j]
        a[t] = v
        b[t] = sigma * cb * psi_opt(v / (sigma * cb))
    return a


def common_criterion(y, res, phi, theta, mu):
    """The criterion the robust default chose between its candidates on, at its
    returned scale: the mean MM loss of the ordinary residuals on a clean
    pretest (and when it returns that fit for genuine shocks), the BIP-MM loss
    with the bound 1 when it found few or gross outliers, otherwise the BIP-MM
    loss with the bound 0.65 read at the parameters plus the consistency
    shift."""
    sigma = res.sigma
    if res._report.candidate == "efficient_mm":  # clean, or the shocks are genuine
        e = conditional_residuals(y, phi, theta, mu)
        return np.sum(rho_opt(e / sigma)) / (len(y) - len(phi))
    if res._report.pretest in ("few_outliers", "gross_outliers"):  # the bound 1, no shift
        return np.sum(rho_opt(bounded_bip_residuals(y, phi, theta, mu, sigma, 1.0) / sigma))
    shift = np.asarray(res._report.consistency_shift)
    p = len(phi)
    a = bounded_bip_residuals(y, phi + shift[:p], theta + shift[p:], mu, sigma, 0.65)
    return np.sum(rho_opt(a / sigma))


def roots_outside(coefficients):
    """Every root of 1 + c_1 z + ... beyond the unit circle."""
    if len(coefficients) == 0:
        return True
    return bool(np.all(np.abs(np.roots(np.r_[np.asarray(coefficients)[::-1], 1.0])) > 1.0))


def admissible(phi, theta):
    """The robust road's region: every root beyond 1 / 0.99."""
    def scaled(c):
        return np.asarray(c) / 0.99 ** np.arange(1, len(c) + 1)
    return roots_outside(-scaled(phi)) and roots_outside(scaled(theta))


@pytest.mark.parametrize(
    "phi,theta,fraction",
    [([0.5], [], 0.0), ([0.5], [], 0.1), ([], [-0.8], 0.05), ([0.5], [0.5], 0.1),
     ([0.5, -0.3], [0.4, 0.2], 0.1), ([0.6, -0.2, 0.1], [0.3], 0.0), ([0.5], [], 0.02)],
)
# The properties hold for the returned fit whether or not its solve converged
# (a higher order with 10 % outliers can end in a line search failure, which
# fit warns about).
@pytest.mark.filterwarnings("ignore:status:UserWarning")
def test_robust_default_is_never_worse_than_bip_mm_on_the_common_criterion(phi, theta, fraction):
    y = series(phi, theta, 250, seed=5, fraction=fraction)
    order = (len(phi), len(theta))
    res = qv.fit(y, order, "robust")
    library = _quorvex.bip_mm(_quorvex.arma_model(y, *order)).params
    phi, theta = np.asarray(library.phi), np.asarray(library.theta)
    own = common_criterion(y, res, res.phi, res.theta, res.mu)
    assert res._report.criterion == pytest.approx(own, rel=1e-9)
    shift = np.asarray(res._report.consistency_shift)
    pretest = res._report.pretest
    assert len(shift) == (len(phi) + len(theta) if pretest == "outliers" else 0)
    read = np.r_[phi, theta] + (shift if len(shift) else 0.0)
    if admissible(read[:len(phi)], read[len(phi):]):
        assert own <= common_criterion(y, res, phi, theta, library.mu) * (1 + 1e-12)
    expected = {0.0: "clean", 0.02: "few_outliers"}.get(fraction, "outliers")
    assert pretest == expected
    assert res._report.candidate in ("efficient_mm", "efficient_bip_mm", "robust_bip_mm",
                                        "bip_mm")


def test_hannan_rissanen_start_reproduces_the_bip_mm_road():
    y = series([0.5], [0.5], 300, seed=7, fraction=0.1)
    robust = qv.fit(y, (1, 1), "robust", start="hannan_rissanen")
    library = qv.fit(y, (1, 1), "bip_mm", start="hannan_rissanen")
    for key in ("phi", "theta", "mu", "sigma"):
        np.testing.assert_array_equal(getattr(robust, key), getattr(library, key))
    assert robust._report.pretest == "" and robust._report.pretest_outliers == -1
    # The package solves the same criteria to convergence, so it lands within a
    # fraction of a standard error (about 0.07 here) of the module's bip_mm,
    # which stops at the module's looser solver settings and whose BIP-S
    # scale also counts the pre-sample zero as a residual (the package's
    # leaves it out: theta moved by 0.007 here when it did).
    fit = _quorvex.bip_mm(_quorvex.arma_model(y, 1, 1))
    np.testing.assert_allclose(library.phi, fit.params.phi, atol=0.03)
    np.testing.assert_allclose(library.theta, fit.params.theta, atol=0.04)


def test_auto_start_is_robust_for_robust_methods_only():
    y = series([0.5], [0.5], 300, seed=9, fraction=0.1)
    hr_phi, hr_theta, _ = hannan_rissanen(y, 1, 1)
    for method in ("ols", "mle"):
        report = qv.fit(y, (1, 1), method)._report
        assert report.initial_phi[0] == pytest.approx(hr_phi[0], abs=1e-10)
        assert report.initial_theta[0] == pytest.approx(hr_theta[0], abs=1e-10)
    robust_start = qv.fit(y, (1, 1), "mle", start="robust")._report
    for method in ROBUST_METHODS:
        report = qv.fit(y, (1, 1), method)._report
        assert report.initial_phi[0] == robust_start.initial_phi[0]
        assert report.initial_theta[0] == robust_start.initial_theta[0]
        assert report.initial_mu == np.median(y)
    # On the robust grid: a multiple of 0.1 plus 0.05.
    assert (robust_start.initial_phi[0] * 20) % 2 == pytest.approx(1.0)
    with pytest.raises(ValueError, match="start must be one of"):
        qv.fit(y, (1, 1), "mm", start="grid")


@pytest.mark.parametrize("order", [(2, 2), (3, 1), (0, 3), (2, 0), (0, 2)])
@pytest.mark.filterwarnings("ignore:status:UserWarning")
def test_higher_orders_run_and_stay_admissible(order):
    p, q = order
    y = series([0.5, -0.3, 0.1][:p], [0.4, 0.2, 0.1][:q], 300, seed=11, fraction=0.1)
    res = qv.fit(y, order, "robust")
    assert np.all(np.isfinite(res.phi)) and np.all(np.isfinite(res.theta)) and res.sigma > 0
    assert admissible(res.phi, res.theta)
    for method in ROBUST_ESTIMATORS:
        other = qv.fit(y, order, method)
        assert np.all(np.isfinite(other.phi)) and np.all(np.isfinite(other.theta))


def test_degenerate_series_do_not_crash():
    code = """
        import numpy as np
        import quorvex as qv
        cases = [np.r_[np.full(50, 1.0), np.arange(10.0)],
                 np.tile([0.0, 1.0], 30), np.arange(8.0), 1e150 * np.sin(np.arange(80.0)),
                 1e-150 * np.sin(np.arange(80.0))]
        for y in cases:
            for method in [m.name for m in qv._core.methods() if m.robust]:
                for order in ((1, 1), (2, 2), (1, 0), (0, 0)):
                    qv.fit(y, order, method)
                try:
                    qv.fit(np.full(60, 2.5), (1, 1), method)
                except ValueError as error:
                    assert "constant" in str(error)
                else:
                    raise AssertionError("a constant series was fitted")
        print("ok")
    """
    done = run_python(code, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"


def test_robust_default_is_affine_equivariant():
    y = series([], [-0.8], 200, seed=13, fraction=0.1)
    a = qv.fit(y, (0, 1), "robust")
    b = qv.fit(5.0 - 3.0 * y, (0, 1), "robust")
    assert b.theta[0] == pytest.approx(a.theta[0], abs=1e-5)
    assert b.mu == pytest.approx(5.0 - 3.0 * a.mu, abs=1e-4)
    assert b.sigma == pytest.approx(3.0 * a.sigma, rel=1e-5)


def test_convergence_speaks_for_the_returned_fit_only():
    # On this clean ARMA(2,1) of n = 50 the efficient MM fit runs to the edge of
    # the road's region (theta = 0.99), where the criterion still falls: not a
    # stationary point, so not converged.
    y = _quorvex.simulate([0.5, -0.3], [0.4], 1.0, 50, seed=61)
    with pytest.warns(UserWarning, match="'boundary'"):
        edge = qv.fit(y, (2, 1), "robust")
    assert edge.theta[0] == pytest.approx(0.99, abs=1e-6)
    assert (edge.converged, edge.status) == (False, "boundary")
    # On this one a solve of the reference candidate fails (a line search at
    # the module's settings) while the returned efficient MM fit converged:
    # the failure of a discarded candidate does not make the fit unconverged.
    # A step series (more than half of its values equal, so no robust scale)
    # gets the module's bip_mm fit, which runs to phi = 1: not converged.
    with pytest.warns(UserWarning, match="'boundary'"):
        step = qv.fit(np.r_[np.zeros(40), np.ones(20)], (1, 1), "robust")
    assert step.phi[0] >= 0.99 and (step.converged, step.status) == (False, "boundary")
    y = _quorvex.simulate([0.5, -0.3], [0.4], 1.0, 10_000, seed=11 + 7 + 10_000)
    fit = qv.fit(y, (2, 1), "robust")
    assert fit._report.candidate == "efficient_mm"
    assert (fit.converged, fit.status) == (True, "converged")


@pytest.mark.parametrize("seed", [133, 173])
def test_standard_errors_stay_finite_when_the_bip_hessian_is_indefinite(seed):
    # On these two series (ARMA(1,1) with five spikes) the Hessian of the BIP
    # criterion at the robust fit is not positive definite; the standard
    # errors fall back to the M-estimator form instead of NaN.
    rng = np.random.default_rng(seed)
    y = 20 + 0.5 * _quorvex.simulate([0.7], [0.3], 0.0, 540, seed=seed + 1)
    spikes = rng.choice(540, 5, replace=False)
    y[spikes] += rng.choice([-1, 1], 5) * rng.uniform(4, 8, 5)
    res = qv.fit(y, (1, 1), "robust")
    assert res.stage == "bmm"
    assert np.all(np.isfinite(res.bse)) and np.all(res.bse > 0)
    assert np.all(res.bse < 0.5)


def ar1_with(kind, seed, n=400, size=4.0):
    """AR(1) phi = 0.6 with 5 % of its innovations moved by +-5 sds (shocks the
    series carries on) or 5 % of its readings moved by +-size (faulty ones)."""
    rng = np.random.default_rng(seed)
    m = n + 200
    e = rng.standard_normal(m)
    hit = rng.random(m) < 0.05
    sign = rng.choice([-1.0, 1.0], m)
    if kind == "shocks":
        e[hit] += 5.0 * sign[hit]
    y = np.zeros(m)
    for t in range(m):
        y[t] = e[t] + (0.6 * y[t - 1] if t else 0.0)
    if kind == "faulty readings":
        y[hit] += size * sign[hit]
    return y[200:]


@pytest.mark.parametrize(
    "kind, size, pretest, candidate",
    [
        ("shocks", None, "outliers", "efficient_mm"),
        ("faulty readings", 4.0, "outliers", "robust_bip_mm"),
        ("faulty readings", 8.0, "gross_outliers", "efficient_bip_mm"),
    ],
)
def test_the_road_tells_shocks_moderate_and_gross_faulty_readings_apart(
    kind, size, pretest, candidate
):
    # Each series has 5 % of large residuals, beyond the pretest's 3 %. A BIP
    # recursion would clean the shocks away as if they were faulty (2-3.5
    # times the mean squared error of the efficient fit came of it), while
    # the ordinary recursion spreads each faulty reading over the value after
    # it; faulty readings of 4 sds leak through the efficient BIP-MM fit's
    # bound and need the tight one, those of 8 are rejected whole by it.
    res = qv.fit(ar1_with(kind, seed=4, size=size), (1, 0), "robust")
    assert (res._report.pretest, res._report.candidate) == (pretest, candidate)
    assert abs(res.phi[0] - 0.6) < 3 * res.bse.iloc[0]
