"""Standard errors of the robust road's efficient fits where the model is
weakly identified at the fit (fitting/road_bootstrap.hpp): on clean ARMA(2,1)
series whose fits land at the far ends of the ridge of nearly cancelling
roots, the local sandwich claimed a precision that no estimator has at the
model the series came from; the bootstrap of the whole road does not, and its
numbers do not depend on the number of threads. Their coverage is measured by
bench/honest_numbers.py."""

import json
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import _quorvex
import quorvex as qv

PHI, THETA, N = [0.5, 0.2], [0.4], 200
# Seeds of _quorvex.simulate whose clean series of 200 the road fits at an
# end of the ridge: (1.76, -0.78, -0.99), (-0.15, 0.58, 0.96), (0.03, 0.74, 0.94).
RIDGE_ENDS = [189248339, 1858195242, 653027741]


def gaussian_bound(phi, theta, n):
    """The asymptotic sd of efficient estimates of (phi, theta) at the model:
    the inverse of the covariance of (u_{t-1..t-p}, v_{t-1..t-q}) over n, with
    phi(B) u_t = e_t and theta(B) v_t = e_t (unit innovations), from a long
    simulated pair (NumPy)."""
    rng = np.random.default_rng(7)
    m, p, q = 400_000, len(phi), len(theta)
    e = rng.standard_normal(m)
    u, v = np.zeros(m), np.zeros(m)
    for t in range(m):
        u[t] = e[t] + sum(phi[j] * u[t - 1 - j] for j in range(p) if t > j)
        v[t] = e[t] - sum(theta[j] * v[t - 1 - j] for j in range(q) if t > j)
    lag = max(p, q)
    z = np.column_stack([u[lag - 1 - j:m - 1 - j] for j in range(p)]
                        + [v[lag - 1 - j:m - 1 - j] for j in range(q)])
    information = z.T @ z / z.shape[0]
    return np.sqrt(np.diag(np.linalg.inv(information)) / n)


@pytest.fixture(scope="module")
def bound():
    return gaussian_bound(PHI, THETA, N)


@pytest.mark.parametrize("seed", RIDGE_ENDS)
def test_fits_at_the_ends_of_the_ridge_claim_no_more_than_the_information_bound(seed, bound):
    # The series are clean Gaussian ARMA(2,1): no fit of them is more precise
    # than Gaussian maximum likelihood at the model (an sd of 0.40 to 0.49 for
    # the coefficients at n = 200). At the ends of the ridge the sandwich's
    # curvature is sharp and it reported 0.013 to 0.066, an eighth to a
    # thirty-fifth of the bound. The bootstrap is evaluated at the fit, not at
    # the model, and carries its own noise, so it is held to half the bound.
    y = _quorvex.simulate(PHI, THETA, 1.0, N, seed=seed)
    with warnings.catch_warnings():
        # (1.76, -0.78, -0.99) lies on the edge of the invertible region,
        # which the fit reports by its status and a warning.
        warnings.filterwarnings("ignore", message="status 'boundary'", category=UserWarning)
        res = qv.fit(y, (2, 1), "robust")
    assert res._report.pretest == "clean"
    assert np.all(res.bse.to_numpy()[:3] >= 0.5 * bound)


def test_the_whole_road_bootstrap_does_not_depend_on_the_number_of_threads():
    # Every replicate has its own seed and its own slot: one core and three
    # give the same numbers, bit for bit (in a subprocess, whose affinity can
    # be narrowed without touching this one's).
    script = textwrap.dedent(
        f"""
        import json, os, sys
        import _quorvex
        import quorvex as qv
        os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[: int(sys.argv[1])]))
        y = _quorvex.simulate({PHI}, {THETA}, 1.0, {N}, seed={RIDGE_ENDS[0]})
        res = qv.fit(y, (2, 1), "robust")
        print(json.dumps([res._report.candidate, res.bse.tolist()]))
        """
    )
    runs = [
        json.loads(subprocess.run([sys.executable, "-c", script, str(cores)],
                                  capture_output=True, text=True, timeout=120,
                                  check=True).stdout)
        for cores in (1, 3)
    ]
    assert runs[0][0] == "efficient_mm"
    assert runs[0] == runs[1]
