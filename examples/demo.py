"""Fit one ARMA(1,1) series with a few additive outliers by every estimator.

The series is simulated with a fixed seed from y_t - mu = phi (y_(t-1) - mu)
+ e_t + theta e_(t-1) with Gaussian innovations; then a handful of observations
are pushed far away (additive outliers, which the classical estimators follow and
the robust ones should resist). Each estimator fits the same model; the table
shows its estimates and time, and one full estimation summary follows.
"""

import sys
import time

import numpy as np

import _quorvex as qv

TRUE_PHI = 0.6
TRUE_THETA = 0.3
TRUE_MU = 2.0
N = 500
SEED = 20240611
# Additive outliers: a few isolated spikes and one short patch, of 8 to 12
# innovation standard deviations, at fixed positions.
OUTLIERS = {60: 10.0, 61: 9.0, 62: -8.0, 175: -12.0, 290: 11.0, 410: -10.0}

ESTIMATORS = ("ols", "mle", "s", "mm", "ftau", "bip_mm")
# The fit whose full summary is printed: the first of these that ran.
SUMMARY_PREFERENCE = ("bip_mm", "mm", "s", "ftau", "mle", "ols")


def make_series() -> np.ndarray:
    y = qv.simulate(phi=[TRUE_PHI], theta=[TRUE_THETA], mu=TRUE_MU, n=N, seed=SEED)
    for t, shift in OUTLIERS.items():
        y[t] += shift
    return y


def fit_all(model):
    """Runs each estimator; returns {name: (fit, seconds)} and {name: why skipped}."""
    fits, skipped = {}, {}
    for name in ESTIMATORS:
        estimator = getattr(qv, name, None)
        if estimator is None:
            skipped[name] = "not in this build of the module"
            continue
        start = time.perf_counter()
        try:
            fit = estimator(model)
        except RuntimeError as err:  # an estimator that is not available yet
            skipped[name] = str(err)
            continue
        fits[name] = (fit, time.perf_counter() - start)
    return fits, skipped


def print_table(fits) -> None:
    header = ("estimator", "method", "converged", "phi1", "theta1", "mu", "final cost", "time [ms]")
    rows = [("truth", "", "", f"{TRUE_PHI:.4f}", f"{TRUE_THETA:.4f}", f"{TRUE_MU:.4f}", "", "")]
    for name, (fit, seconds) in fits.items():
        params, result = fit.params, fit.result
        rows.append((
            name,
            result.method.name,
            "yes" if result.convergence else "no",
            f"{params.phi[0]:.4f}" if params.phi.size else "-",
            f"{params.theta[0]:.4f}" if params.theta.size else "-",
            f"{params.mu:.4f}",
            f"{result.final_cost:.6g}",
            f"{1e3 * seconds:.1f}",
        ))
    widths = [max(len(row[i]) for row in (header, *rows)) for i in range(len(header))]

    def line(cells):
        # Names left-aligned, numbers right-aligned.
        return "  ".join(
            cell.ljust(w) if i < 3 else cell.rjust(w)
            for i, (cell, w) in enumerate(zip(cells, widths, strict=True))
        )

    print(line(header))
    print("  ".join("-" * w for w in widths))
    for row in rows:
        print(line(row))


def main() -> int:
    y = make_series()
    model = qv.arma_model(y, 1, 1)
    print(f"ARMA(1,1) series: phi = {TRUE_PHI}, theta = {TRUE_THETA}, mu = {TRUE_MU}, seed {SEED}, "
          f"{len(OUTLIERS)} additive outliers")
    print(f"n     = {model.n}")
    print(f"mu    = {model.mu:.6f}   (median of the series)")
    print(f"sigma = {model.sigma:.6f}   (M-scale of the series)")
    print()

    fits, skipped = fit_all(model)
    if fits:
        print_table(fits)
    for name, why in skipped.items():
        print(f"skipped {name}: {why}")

    for name in SUMMARY_PREFERENCE:
        if name in fits:
            print()
            print(f"Estimation summary of {name}:")
            print(repr(fits[name][0]))
            break
    return 0


if __name__ == "__main__":
    sys.exit(main())
