"""How often quorvex.ndiffs proposes the right d with and without robust=True.

Random walks (cumulative sums of Gaussian noise, true d = 1) and stationary
AR(1) series (phi = 0.3, true d = 0) of n = 300, clean and with three
readings moved by +-1000 (walks) or +50 (AR(1)) at random times; the share of
series for which ndiffs gives the true d, per case and version.

    .venv/bin/python bench/ndiffs_robust.py [--series 50]
"""

import argparse

import numpy as np

import quorvex as qv


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=50)
    args = parser.parse_args()
    rows = []
    for case in ("walk", "walk + spikes", "AR(1)", "AR(1) + spikes"):
        right = {False: 0, True: 0}
        for s in range(args.series):
            rng = np.random.default_rng(s)
            if case.startswith("walk"):
                y, d = np.cumsum(rng.standard_normal(300)), 1
            else:
                y, d = np.asarray(qv.simulate(300, phi=[0.3], seed=s)), 0
            if case.endswith("spikes"):
                where = rng.choice(300, 3, replace=False)
                y[where] += 1000 * rng.choice([-1, 1], 3) if d == 1 else 50.0
            for robust in (False, True):
                right[robust] += qv.ndiffs(y, robust=robust) == d
        rows.append((case, right[False], right[True]))
    print(f"Share of {args.series} series of n = 300 with the true d proposed")
    print(f"{'case':16}{'ordinary':>10}{'robust':>10}")
    for case, plain, robust in rows:
        print(f"{case:16}{plain / args.series:10.2f}{robust / args.series:10.2f}")


if __name__ == "__main__":
    main()
