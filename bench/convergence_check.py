"""Are the package's fits converged? A Nelder-Mead search from every returned
point, on the estimator's own criterion, within the stationary and
invertible region.

For AR(1), MA(1), ARMA(1,1) and ARMA(2,1) series of each length and every
method of quorvex.fit, the default fit is followed by Nelder-Mead (scipy,
tight tolerances, a small start simplex around the estimate) on
quorvex._core.criterion, the criterion the fit's returned stage minimised
(for mm and bip_mm: that stage at its fixed scale). Points outside the
stationary or invertible region count as +inf. Printed per method: the
largest relative gain the search found and the statuses of the fits.

Relative gain: (c_fit - c_search) / c_fit for the criteria that are positive
(sums of squares, scales, mean losses); for the log-type criteria (mle,
ftau) the same relative gain of the scale they stand for,
1 - exp(-(c_fit - c_search) / 2n), which does not depend on the units of the
series (a gain of g there is a log-likelihood gain of about n g).

    .venv/bin/python bench/convergence_check.py [--sizes 50,200,1000,10000,100000] [--seeds 2]
"""

import argparse
import time
import warnings

import numpy as np
from scipy.optimize import minimize

import _quorvex
import quorvex as qv
from quorvex import _core

MODELS = {
    "AR(1)": ((1, 0), [0.7], []),
    "MA(1)": ((0, 1), [], [0.5]),
    "ARMA(1,1)": ((1, 1), [0.6], [0.3]),
    "ARMA(2,1)": ((2, 1), [0.5, -0.3], [0.4]),
}
LOG_TYPE = {"mle", "ftau"}


def stationary(phi):
    if len(phi) == 0:
        return True
    return bool(np.all(np.abs(np.roots(np.r_[1.0, -np.asarray(phi)][::-1])) > 1.0 + 1e-12))


def invertible(theta):
    if len(theta) == 0:
        return True
    return bool(np.all(np.abs(np.roots(np.r_[1.0, np.asarray(theta)][::-1])) > 1.0 + 1e-12))


def search_gain(y, p, q, report):
    stage, scale = report.stage, report.criterion_scale
    n = len(y)

    def crit(v):
        phi, theta, mu = v[:p], v[p:p + q], v[p + q]
        if not (stationary(phi) and invertible(theta)):
            return np.inf
        c = _core.criterion(y, p, q, stage, phi, theta, mu, scale)
        return c if np.isfinite(c) else np.inf

    x0 = np.r_[report.phi, report.theta, report.mu]
    c0 = crit(x0)
    if not np.isfinite(c0):
        return np.nan  # the estimate sits on the boundary of the region
    k = len(x0)
    sd = np.std(y)
    steps = np.r_[np.full(p + q, 1e-3), 1e-3 * sd]
    simplex = np.vstack([x0] + [x0 + np.eye(k)[i] * steps[i] for i in range(k)])
    res = minimize(crit, x0, method="Nelder-Mead",
                   options={"initial_simplex": simplex, "xatol": 1e-12, "fatol": 0.0,
                            "maxfev": 600 * k, "adaptive": True})
    c1 = min(res.fun, c0)
    if report.stage in LOG_TYPE:
        return -np.expm1(-(c0 - c1) / (2.0 * n))
    return (c0 - c1) / abs(c0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="50,200,1000,10000,100000")
    parser.add_argument("--seeds", type=int, default=2)
    parser.add_argument("--methods", default=",".join(qv.METHODS))
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    sizes = [int(s) for s in args.sizes.split(",")]
    methods = args.methods.split(",")
    worst = {m: (0.0, "") for m in methods}
    statuses = {m: {} for m in methods}
    flagged = []
    for n in sizes:
        for name, ((p, q), phi, theta) in MODELS.items():
            for seed in range(args.seeds):
                y = _quorvex.simulate(phi, theta, 1.0, n, seed=11 + 7 * seed + n)
                for method in methods:
                    t0 = time.perf_counter()
                    res = qv.fit(y, (p, q), method)
                    elapsed = time.perf_counter() - t0
                    report = res._report
                    gain = search_gain(y, p, q, report)
                    counts = statuses[method]
                    counts[report.status] = counts.get(report.status, 0) + 1
                    if gain > worst[method][0]:
                        worst[method] = (gain, f"{name} n={n} seed={seed}")
                    if gain >= 1e-8 or not report.converged:
                        flagged.append((method, name, n, seed, report.status, gain, elapsed))
    print(f"{'method':>8} {'largest gain':>13}  where                      statuses")
    for method in methods:
        gain, where = worst[method]
        print(f"{method:>8} {gain:>13.2e}  {where:<26} {statuses[method]}")
    if flagged:
        print("\nFits not converged or improved by >= 1e-8:")
        for method, name, n, seed, status, gain, elapsed in flagged:
            print(f"  {method:>7} {name:>9} n={n:<6} seed={seed} status={status!r} "
                  f"gain={gain:.2e} ({elapsed:.2f} s)")


if __name__ == "__main__":
    main()
