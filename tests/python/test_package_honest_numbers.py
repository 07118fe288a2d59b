"""The numbers around a fit stay honest on dirty data: a rejected reading of
any size neither shrinks nor inflates the standard errors, a converged solve
whose result is not to be trusted says so (status and warning), a runaway mean
is bounded, and a robust fit's criteria are not labelled as a likelihood."""

import warnings

import numpy as np
import pytest

import _quorvex
import quorvex as qv
from numpy_reference import psi_opt, run_python


def psi_opt_derivative(x):
    ax = abs(x)
    if ax <= 2.0:
        return 1.0
    if ax <= 3.0:
        return 0.112 * x**6 - 1.56 * x**4 + 5.184 * x**2 - 1.944
    return 0.0


def mm_covariance_reference(y, phi, mu, sigma):
    """The M-estimator covariance of an AR(1) MM fit, in NumPy: residuals
    e_t = (y_t - mu) - phi (y_{t-1} - mu), Jacobian rows
    (-(y_{t-1} - mu), -(1 - phi)); rows whose reading psi_opt rejects, or whose
    Jacobian entry lies beyond 5 spreads of its column's median (the MAD's
    standard deviation, at least a quarter of the median's size), are left
    out; Huber's small-sample correction."""
    e = (y[1:] - mu) - phi * (y[:-1] - mu)
    jac = np.column_stack([-(y[:-1] - mu), np.full(len(e), -(1.0 - phi))])
    keep = np.ones(len(e), bool)
    for column in jac.T:
        centre = np.median(column)
        spread = max(np.median(np.abs(column - centre)) / 0.6744897501960817, 0.25 * abs(centre))
        if spread > 0:
            keep &= np.abs(column - centre) <= 5.0 * spread
    u = e / sigma
    psi = np.array([psi_opt(v) for v in u])
    slope = np.array([psi_opt_derivative(v) for v in u])
    keep &= (psi != 0) | (slope != 0)
    psi, slope, jac = psi[keep], slope[keep], jac[keep]
    m, k = keep.sum(), 2
    mean_square = (psi**2).sum() / (m - k)
    mean_slope = slope.mean()
    correction = 1 + (k / m) * slope.var() / mean_slope**2
    return correction**2 * sigma**2 * mean_square / mean_slope**2 * np.linalg.inv(jac.T @ jac)


@pytest.fixture(scope="module")
def ar1():
    return _quorvex.simulate([0.6], [], 0.0, 300, seed=3)


def test_mm_covariance_matches_a_numpy_reference_with_a_huge_reading(ar1):
    y = ar1.copy()
    y[150] = 9999.0
    res = qv.fit(y, (1, 0), "mm")
    expected = mm_covariance_reference(y, res.phi[0], res.mu, res.sigma)
    np.testing.assert_allclose(res.cov_params().to_numpy(), expected, rtol=1e-6)


@pytest.mark.filterwarnings("ignore:status:UserWarning")
@pytest.mark.parametrize("method", ["s", "mm", "bip_mm", "ftau", "robust"])
@pytest.mark.parametrize("phi, theta", [([0.6], []), ([0.6], [0.3])], ids=["AR(1)", "ARMA(1,1)"])
def test_a_rejected_reading_of_any_size_leaves_the_standard_errors_alone(method, phi, theta):
    # Before, one reading of 9999 took se(phi) of mm from 0.05 to 1e-4: its
    # square entered J'J through the residual that follows it.
    series = _quorvex.simulate(phi, theta, 0.0, 300, seed=3)
    order = (len(phi), len(theta))
    clean = qv.fit(series, order, method).bse.to_numpy()
    for size in (10.0, 100.0, 9999.0):
        y = series.copy()
        y[150] = size
        bse = qv.fit(y, order, method).bse.to_numpy()
        np.testing.assert_allclose(bse, clean, rtol=0.3, err_msg=f"reading {size}")


def statuses_of(y, order, method):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        res = qv.fit(y, order, method)
    return res, [str(w.message) for w in caught if issubclass(w.category, UserWarning)]


RNG = np.random.default_rng(0)
MOSTLY_ZERO = np.where(RNG.random(400) < 0.6, 0.0, RNG.standard_normal(400))
HEAVY_RANDOM_WALK = np.cumsum(RNG.standard_t(3, 300))
TREND = np.arange(200.0) / 200 + 0.01 * RNG.standard_normal(200)
# White noise with a third of its readings moved by +-20: outliers are rare
# by definition, and a fit that flags more than a quarter is doubtful.
_WILD = np.random.default_rng(3)
WILD_THIRD = _WILD.standard_normal(300)
WILD_THIRD[_WILD.choice(300, 90, replace=False)] += _WILD.choice([-20.0, 20.0], 90)


@pytest.mark.parametrize(
    "y, order, method, status",
    [
        (MOSTLY_ZERO, (1, 0), "robust", "degenerate scale"),
        (WILD_THIRD, (1, 0), "robust", "many outliers"),
        (TREND, (1, 0), "ols", "mean outside data"),
        (_quorvex.simulate([0.99], [], 0.0, 500, seed=2), (1, 0), "mle", "near unit root"),
    ],
    ids=["mostly zero", "a third wild", "trend", "AR(1) at 0.99"],
)
def test_a_doubtful_result_is_never_reported_converged(y, order, method, status):
    res, messages = statuses_of(y, order, method)
    assert (res.converged, res.status) == (False, status)
    assert len(messages) == 1 and messages[0].startswith(f"status {status!r}: ")
    assert "\n" not in messages[0]
    # Each condition, read off the result independently.
    flagged = res.outliers.mean()
    checks = {
        "degenerate scale": res.sigma <= 1e-6 * np.std(y),
        "many outliers": flagged > 0.25,
        "mean outside data": not (y.min() <= res.mu <= y.max()),
        "near unit root": np.abs(np.roots(np.r_[-res.phi[::-1], 1.0])).min() < 1.02,
    }
    assert checks[status]


def test_a_heavy_tailed_random_walk_is_not_flagged_wholesale():
    # Its t(3) steps are genuine shocks: the robust fit (an AR(1) near the
    # unit root) flags only the heavy tail's share of them (3.7 % here), not
    # the runs of residuals after each one that the
    # bounded recursion's own residuals carried (a third of the series). The
    # shocks are carried by the ordinary recursion (the road's efficient MM
    # fit), whose root is that of a random walk: said by its own status.
    with pytest.warns(UserWarning, match="near unit root"):
        res = qv.fit(HEAVY_RANDOM_WALK, (1, 0), "robust")
    assert res.outliers.mean() < 0.1
    assert res.status == "near unit root"


def test_clean_fits_raise_no_warning(ar1):
    for method in ("mle", "robust", "bip_mm", "mm"):
        res, messages = statuses_of(ar1, (1, 0), method)
        assert (res.status, messages) == ("converged", [])


def test_fit_many_warns_once_for_its_table():
    series = [_quorvex.simulate([0.6], [], 0.0, 200, seed=s) for s in range(3)]
    series.append(_quorvex.simulate([0.99], [], 0.0, 500, seed=2))
    with pytest.warns(UserWarning, match=r"1 of 4 fits .* \(1 'near unit root'\)") as caught:
        fits = qv.fit_many(series, (1, 0), "mle")
    assert len(caught) == 1
    assert fits["status"].tolist() == ["converged"] * 3 + ["near unit root"]


def test_a_mean_the_criterion_cannot_pin_stays_near_the_data():
    # A slow sine with an MA term: mm's criterion is flat in mu as phi nears 1,
    # and the unbounded solve ran mu to -22,409 on data within [-0.2, 1.06].
    t = np.arange(200.0)
    y = np.sin(t / 60) + 0.05 * np.random.default_rng(0).standard_normal(200)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        res = qv.fit(y, (1, 1), "mm")
    spread = y.max() - y.min()
    assert abs(res.mu - (y.max() + y.min()) / 2) <= 10 * spread + 1e-9
    assert np.isfinite(res.forecast(5)["mean"]).all()


@pytest.mark.parametrize(
    "method, labels, absent",
    [("mle", ("Log Likelihood:", "AIC:", "BIC:"), "Tau"),
     ("robust", ("Tau Pseudo-LL:", "Tau AIC:", "Tau BIC:", "Tau criteria:"), "Log Likelihood")],
)
def test_summary_names_the_criterion_for_what_it_is(ar1, method, labels, absent):
    text = qv.fit(ar1, (1, 0), method).summary().as_text()
    assert all(label in text for label in labels)
    assert absent not in text


# The statuses the user guide documents (its table of statuses): a fit's
# status, and fit_many's status column, never hold anything else, whichever
# minimiser ran the stages (the robust road also runs the module's Ceres
# solves, whose own text stays in solver_report).
DOCUMENTED_STATUSES = {
    "converged", "iteration limit", "interrupted", "line search failure", "flat criterion",
    "non-finite criterion", "boundary", "merged", "degenerate scale", "many outliers",
    "mean outside data", "near unit root",
}


@pytest.mark.filterwarnings("ignore:status:UserWarning")
@pytest.mark.filterwarnings("ignore:fit_many:UserWarning")
@pytest.mark.parametrize("maxiter", [1, 3, 1000])
@pytest.mark.parametrize("method", ["ols", "mle", "s", "mm", "ftau", "bip_mm", "robust"])
def test_every_status_is_a_documented_one(method, maxiter):
    contaminated = _quorvex.simulate([0.5, 0.2], [0.4], 0.0, 200, seed=4)
    contaminated[::23] += 6.0
    cases = [MOSTLY_ZERO, HEAVY_RANDOM_WALK, TREND, contaminated]
    for y in cases:
        res = qv.fit(y, (2, 1), method, maxiter=maxiter)
        assert res.status in DOCUMENTED_STATUSES, res.status
        assert res.converged == (res.status == "converged")
    fits = qv.fit_many(cases, (2, 1), method, maxiter=maxiter)
    assert set(fits["status"]) <= DOCUMENTED_STATUSES | {"error", "not fitted"}


def contaminated_arma21(seed):
    """The contaminated ARMA(2, 1) series of bench/mle_local_optima.py."""
    rng = np.random.default_rng(seed)
    y = _quorvex.simulate([0.5, 0.2], [0.4], 1.0, 200, seed=seed + 1)
    k = int(0.05 * 200 * (1 + seed % 3))
    where = rng.choice(200, k, replace=False)
    y[where] += rng.choice([-1, 1], k) * (4 if seed % 2 else 8)
    return y


@pytest.mark.filterwarnings("ignore:Passing several requirements:DeprecationWarning")
@pytest.mark.parametrize("seed", [220, 475])
def test_mle_reaches_a_near_cancelling_mode_statsmodels_finds(seed):
    # Contaminated ARMA(2, 1) series of bench/mle_local_optima.py on which the
    # starts without a common factor stopped at a lower mode than statsmodels.
    from statsmodels.tsa.arima.model import ARIMA

    y = contaminated_arma21(seed)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = ARIMA(y, order=(2, 0, 1), trend="c").fit().llf
        ours = qv.fit(y, (2, 1), "mle").loglik
    assert ours >= theirs - 1e-6 * abs(theirs)


def differenced_noise(n):
    """White noise differenced once too often: its MA(1) root is on the unit
    circle, where the likelihood of a short series usually peaks."""
    return np.diff(np.random.default_rng(4).standard_normal(n + 1)) + 1.0


@pytest.mark.filterwarnings("ignore:Passing several requirements:DeprecationWarning")
@pytest.mark.parametrize("y,order", [
    # bench/mle_local_optima.py's series that ended 0.31 and 0.03 below
    # statsmodels' optimum
    (contaminated_arma21(329), (2, 1)),
    (contaminated_arma21(419), (2, 1)),
    # 0.023 and 0.039 below
    (differenced_noise(100), (0, 1)),
    (differenced_noise(148), (1, 1)),
    # 0.018 and 0.031 below, and still below with the MA part held where the
    # solve stopped: its second root must move too
    (_quorvex.simulate([-0.25, 0.38], [-0.43, -0.44], 1.0, 50, seed=614), (2, 2)),
    (_quorvex.simulate([-0.35, -0.45], [0.47, -0.51], 1.0, 50, seed=734), (2, 2)),
], ids=["arma21_329", "arma21_419", "ma1_differenced", "arma11_differenced", "arma22_614",
        "arma22_734"])
def test_mle_at_the_invertibility_edge_is_not_below_statsmodels(y, order):
    # The likelihood peaks with the MA root on the unit circle, where the
    # solve stops with phi and mu short of their optimum given theta. The fit
    # stays reported as on the edge, and its loglik is the likelihood at its
    # estimates as statsmodels evaluates it.
    from statsmodels.tsa.arima.model import ARIMA

    model = ARIMA(y, order=(order[0], 0, order[1]), trend="c")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = model.fit().llf
        res = qv.fit(y, order, "mle")
    assert res.loglik >= theirs - 1e-6
    assert res.status == "boundary" and not res.converged
    # a root of 1 + theta_1 B + ... + theta_q B^q on the unit circle
    assert min(abs(np.roots(np.r_[1.0, res.theta][::-1]))) == pytest.approx(1.0, abs=1e-6)
    at_ours = np.r_[res.mu, res.phi, res.theta, res.sigma**2]
    assert res.loglik == pytest.approx(model.loglike(at_ours, transformed=True), abs=1e-6)


def test_an_edge_fit_with_nothing_left_to_solve_keeps_its_end():
    # MA(1) with its mean held: holding theta at the edge would leave no free
    # parameter to polish (a solve of none would read an empty Hessian).
    done = run_python("""
        import numpy as np, quorvex as qv
        y = np.diff(np.random.default_rng(4).standard_normal(101)) + 1.0
        res = qv.fit(y, (0, 1), "mle", fixed={"mean": 1.0})
        print(res.status, repr(float(res.loglik)), repr(float(res.theta[0])))
    """, timeout=60)
    assert done.returncode == 0, done.stderr
    status, loglik, theta = done.stdout.split()
    assert status == "boundary" and abs(float(theta)) == pytest.approx(1.0, abs=1e-6)
    from statsmodels.tsa.arima.model import ARIMA

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = ARIMA(differenced_noise(100) - 1.0, order=(0, 0, 1), trend="n").fit().llf
    assert float(loglik) >= theirs - 1e-6
