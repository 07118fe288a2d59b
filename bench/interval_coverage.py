"""Coverage of the 95 % confidence intervals of every estimator (Monte Carlo).

Clean Gaussian AR(1) (phi = 0.6), MA(1) (theta = 0.5) and ARMA(1,1)
(phi = 0.6, theta = 0.3) series with mu = 1, of n = 200 and 1,000; for each
replication and method, quorvex.fit and its conf_int(0.05). Printed: the
share of intervals that contain the true value, per parameter (phi, theta,
mu) and, per method, the range over parameters; fits whose covariance is not
available count as misses.

    .venv/bin/python bench/interval_coverage.py [--reps 500] [--sizes 200,1000] [--jobs 2]
"""

import argparse
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np

MODELS = {"AR(1)": ((1, 0), [0.6], []), "MA(1)": ((0, 1), [], [0.5]),
          "ARMA(1,1)": ((1, 1), [0.6], [0.3])}
MU = 1.0


def replicate(task):
    import _quorvex
    import quorvex as qv

    warnings.simplefilter("ignore")
    name, n, seed, methods = task
    (p, q), phi, theta = MODELS[name]
    truth = np.r_[phi, theta, MU]
    y = _quorvex.simulate(phi, theta, MU, n, seed=seed)
    out = {}
    for method in methods:
        res = qv.fit(y, (p, q), method)
        ci = res.conf_int(0.05).to_numpy()
        out[method] = (ci[:, 0] <= truth) & (truth <= ci[:, 1])
    return name, n, out


def main():
    import quorvex as qv

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=500)
    parser.add_argument("--sizes", default="200,1000")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--methods", default=",".join(qv.METHODS))
    args = parser.parse_args()
    methods = args.methods.split(",")
    sizes = [int(s) for s in args.sizes.split(",")]
    tasks = [(name, n, 1000 * n + r + 1, methods) for name in MODELS for n in sizes
             for r in range(args.reps)]
    hits = {}
    with ProcessPoolExecutor(args.jobs) as pool:
        for name, n, out in pool.map(replicate, tasks, chunksize=10):
            for method, covered in out.items():
                hits.setdefault((name, n, method), []).append(covered)
    print(f"95 % interval coverage, {args.reps} replications (phi, theta, mu in order)")
    print(f"{'model':>10} {'n':>5} " + " ".join(f"{m:>20}" for m in methods))
    overall = {m: [1.0, 0.0] for m in methods}
    for name in MODELS:
        for n in sizes:
            cells = []
            for method in methods:
                rate = np.mean(hits[(name, n, method)], axis=0)
                overall[method][0] = min(overall[method][0], rate.min())
                overall[method][1] = max(overall[method][1], rate.max())
                cells.append(" ".join(f"{100 * v:.1f}" for v in rate))
            print(f"{name:>10} {n:>5} " + " ".join(f"{c:>20}" for c in cells))
    print("\nRange over models, sizes and parameters:")
    for method in methods:
        low, high = overall[method]
        print(f"  {method:>7}: {100 * low:.1f} % .. {100 * high:.1f} %")


if __name__ == "__main__":
    main()
