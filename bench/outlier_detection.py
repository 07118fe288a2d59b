"""Monte Carlo rates of the outlier flags of quorvex.fit.

For each replication an ARMA(1, 1) series (phi 0.6, theta 0.3, unit Gaussian
innovations, n = 500) is drawn; a copy gets additive outliers of a given size
(in innovation standard deviations, random signs) at 10 random positions at
least 5 apart. Every method fits the clean and the contaminated copy; we count

  detection   planted positions flagged / planted positions,
  false flags other flagged positions / other positions (contaminated copy),
  clean flags flagged positions / positions, on the clean copy (the threshold
              of 3 gives 0.27% for exactly standard normal scores);
  precision   planted positions flagged / positions flagged (contaminated copy).

    .venv/bin/python bench/outlier_detection.py [--reps 100] [--sizes 4 6 8]
        [--threshold 3.3]   (default: quorvex.fit's)
"""

from __future__ import annotations

import argparse
import time

import numpy as np
import pandas as pd

import quorvex as qv

N = 500
PLANTED = 10


def planted_positions(rng: np.random.Generator) -> np.ndarray:
    while True:
        where = np.sort(rng.choice(np.arange(5, N), PLANTED, replace=False))
        if np.all(np.diff(where) >= 5):
            return where


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=100)
    parser.add_argument("--sizes", type=float, nargs="+", default=[4.0, 6.0, 8.0])
    parser.add_argument("--methods", nargs="+", default=list(qv.ESTIMATORS))
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--threshold", type=float, default=None,
                        help="outlier_threshold of the fits (default: quorvex.fit's)")
    args = parser.parse_args()
    options = {} if args.threshold is None else {"outlier_threshold": args.threshold}

    rng = np.random.default_rng(args.seed)
    counts = {(m, s): np.zeros(3) for m in args.methods for s in args.sizes}
    clean_flags = dict.fromkeys(args.methods, 0)
    began = time.perf_counter()
    for _ in range(args.reps):
        clean = qv.simulate(N, phi=[0.6], theta=[0.3], seed=rng)
        for method in args.methods:
            clean_flags[method] += int(qv.fit(clean, (1, 1), method, **options).outliers.sum())
        for size in args.sizes:
            where = planted_positions(rng)
            y = clean.copy()
            y[where] += size * rng.choice([-1.0, 1.0], PLANTED)
            for method in args.methods:
                res = qv.fit(y, (1, 1), method, **options)
                threshold = res.outlier_threshold
                flags = res.outliers.to_numpy()
                hits = int(flags[where].sum())
                counts[method, size] += (hits, int(flags.sum()) - hits, 1)

    rows = {}
    for method in args.methods:
        row = {"clean flags %": 100.0 * clean_flags[method] / (args.reps * N)}
        for size in args.sizes:
            hits, others, reps = counts[method, size]
            row[f"detect {size:g}σ %"] = 100.0 * hits / (reps * PLANTED)
            row[f"false {size:g}σ %"] = 100.0 * others / (reps * (N - PLANTED))
            row[f"precision {size:g}σ"] = hits / max(hits + others, 1.0)
        rows[method] = row
    table = pd.DataFrame.from_dict(rows, orient="index")
    print(f"ARMA(1, 1) phi 0.6 theta 0.3, n = {N}, {PLANTED} additive outliers, "
          f"{args.reps} replications, threshold |score| > {threshold:g} "
          f"({time.perf_counter() - began:.0f} s)")
    print(table.to_string(float_format=lambda v: f"{v:6.2f}"))


if __name__ == "__main__":
    main()
