"""Flags raised on series without a faulty reading (Monte Carlo).

Two cells, side by side per method (robust, bip_mm, mm, mle by default):
  clean  Gaussian AR(1) 0.6, MA(1) 0.5, ARMA(1,1) (0.6, 0.3) and
         ARMA(2,1) (0.5, 0.2; 0.4), n = 200 (quorvex.simulate, seeds 0..reps-1):
         flags per 100 observations;
  t3     an AR(1) with phi = 0.9 and Student-t(3) innovations (scaled to unit
         variance), n = 200 after a burn-in of 200: every large value is a
         genuine shock, so each flag is a false one.
Every fit at the default flag threshold.

    .venv/bin/python bench/flag_rates.py [--reps 150] [--methods robust mm]
"""

from __future__ import annotations

import argparse
import warnings

import numpy as np

import quorvex as qv

MODELS = {"AR(1)": ([0.6], []), "MA(1)": ([], [0.5]), "ARMA(1,1)": ([0.6], [0.3]),
          "ARMA(2,1)": ([0.5, 0.2], [0.4])}


def heavy_tailed_ar(rng: np.random.Generator, n: int = 200, burn: int = 200) -> np.ndarray:
    e = rng.standard_t(3, n + burn) / np.sqrt(3.0)
    y = np.zeros(n + burn)
    for t in range(1, n + burn):
        y[t] = 0.9 * y[t - 1] + e[t]
    return y[burn:]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=150)
    parser.add_argument("--methods", nargs="+", default=["robust", "bip_mm", "mm", "mle"])
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    print(f"flags per 100 observations, n = 200, {args.reps} series per cell, threshold "
          f"{qv.fit(qv.simulate(50, phi=[0.5], seed=0), (1, 0)).outlier_threshold:g}")
    print(f"{'method':8s}" + "".join(f"{name:>11s}" for name in MODELS) + f"{'t3 phi 0.9':>12s}")
    for method in args.methods:
        row = []
        for phi, theta in MODELS.values():
            flags = [qv.fit(qv.simulate(200, phi=phi, theta=theta, seed=s), (len(phi), len(theta)),
                            method).outliers.mean() for s in range(args.reps)]
            row.append(100 * float(np.mean(flags)))
        rng = np.random.default_rng(5)
        heavy = [qv.fit(heavy_tailed_ar(rng), (1, 0), method).outliers.mean()
                 for _ in range(args.reps)]
        row.append(100 * float(np.mean(heavy)))
        print(f"{method:8s}" + "".join(f"{v:11.2f}" for v in row[:-1]) + f"{row[-1]:12.2f}")


if __name__ == "__main__":
    main()
