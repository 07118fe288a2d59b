"""How often the stuck-run rule flags a natural run, and how often it finds a
planted one (Monte Carlo), and what a stuck run does to a robust fit of the
El Nino anomalies.

False runs: series of n = 500 without a fault, `--reps` each (seeds 0..reps-1):
Gaussian AR(1) with phi = 0.5, 0.9, 0.99 (quorvex.simulate) rounded to 2, 1
and 0 decimals; Poisson counts of mean 0.5, 1, 3, 10; white noise that is 0
in 60 % and 40 % of the readings. Printed: the share of series with a run
flagged (quorvex._core.stuck_runs, the rule of src/series/stuck_runs.hpp).

Found: the same AR(1) (phi = 0.7) at 3, 2, 1 and 0 decimals with one run of
L = 4, 5, 6, 8, 12 identical readings planted at 200: the share where the
run is found.

El Nino (needs statsmodels): the anomalies with five years (300-359) stuck at
one value, fitted by robust and mle with stuck_runs="keep" and "gap":
flags outside the run and the estimates, beside the intact series' fit.

    .venv/bin/python bench/stuck_runs.py [--reps 300]
"""

from __future__ import annotations

import argparse
import warnings

import numpy as np

import quorvex as qv
from quorvex import _core


def flagged(y: np.ndarray) -> bool:
    return len(_core.stuck_runs(np.asarray(y, dtype=np.float64))["start"]) > 0


def false_runs(reps: int) -> None:
    print(f"series of 500 with a run flagged, {reps} series per cell")
    for decimals in (2, 1, 0):
        shares = [np.mean([flagged(np.round(qv.simulate(500, phi=[phi], seed=s), decimals))
                           for s in range(reps)]) for phi in (0.5, 0.9, 0.99)]
        print(f"  AR(1) phi 0.5 / 0.9 / 0.99 rounded to {decimals} decimals: "
              + " / ".join(f"{v:.3f}" for v in shares))
    shares = [np.mean([flagged(np.random.default_rng(s).poisson(lam, 500).astype(float))
                       for s in range(reps)]) for lam in (0.5, 1.0, 3.0, 10.0)]
    print("  Poisson counts of mean 0.5 / 1 / 3 / 10: " + " / ".join(f"{v:.3f}" for v in shares))
    for zero in (0.6, 0.4):
        share = np.mean([flagged(np.where(np.random.default_rng(s).random(500) < zero, 0.0,
                                          np.random.default_rng(s + 10**6).normal(size=500)))
                         for s in range(reps)])
        print(f"  white noise, {zero:.0%} zero: {share:.3f}")


def found(reps: int) -> None:
    print(f"planted runs found, AR(1) phi 0.7, n = 500, {reps} series per cell")
    lengths = (4, 5, 6, 8, 12)
    print("  decimals  " + "  ".join(f"L={L:<3}" for L in lengths))
    for decimals in (3, 2, 1, 0):
        shares = []
        for length in lengths:
            hits = 0
            for s in range(reps):
                y = np.round(qv.simulate(500, phi=[0.7], seed=s), decimals)
                y[200:200 + length] = y[200]
                runs = _core.stuck_runs(y)
                start, run = np.asarray(runs["start"]), np.asarray(runs["length"])
                hits += bool(np.any((start <= 200) & (start + run > 200)))
            shares.append(hits / reps)
        print(f"  {decimals:>8}  " + "  ".join(f"{v:<5.2f}" for v in shares))


def elnino() -> None:
    try:
        from statsmodels.datasets import elnino as data
    except ImportError:
        print("El Nino: statsmodels is not installed")
        return
    values = data.load_pandas().data.set_index("YEAR").to_numpy(dtype=float)
    anomalies = (values - values.mean(axis=0)).ravel()
    stuck = anomalies.copy()
    stuck[300:360] = stuck[300]
    print("El Nino anomalies, 300-359 stuck: flags outside the run; estimates")
    warnings.simplefilter("ignore")
    for order in [(1, 0, 0), (2, 0, 0), (1, 0, 1)]:
        for method in ("robust", "mle"):
            cells = []
            for label, y, policy in [("intact", anomalies, "gap"), ("keep", stuck, "keep"),
                                     ("gap", stuck, "gap")]:
                res = qv.fit(y, order, method, stuck_runs=policy)
                flags = res.outliers.to_numpy().copy()
                flags[300:360] = False
                cells.append(f"{label} {int(flags.sum()):>2} "
                             f"{np.array2string(res.params.to_numpy(), precision=3)}")
            print(f"  {str(order):<10} {method:<6} " + " | ".join(cells))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--reps", type=int, default=300)
    args = parser.parse_args()
    false_runs(args.reps)
    found(args.reps)
    elnino()


if __name__ == "__main__":
    main()
