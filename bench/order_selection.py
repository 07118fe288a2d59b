"""How often select_order picks the true order, against statsmodels'
arma_order_select_ic with BIC, on clean series and with additive outliers.

Series of n = 300 from AR(1) (phi = 0.6), MA(1) (theta = 0.5), ARMA(1,1)
(0.6, 0.3) and AR(2) (0.5, 0.3), mu = 0; grid p <= 3, q <= 2.
  clean:    quorvex.select_order(method="mle", criterion="bic") against
            statsmodels' arma_order_select_ic(ic="bic", trend="c");
  outliers: 5 % of the observations (at random positions) moved by 4 standard
            deviations of the series (random sign); the classical mle BIC
            against the robust criterion (method "robust" and "mm": BIC on
            the tau scale of the residuals).
Printed: the share of series where the true order is picked.

    .venv/bin/python bench/order_selection.py [--reps 100] [--n 300]
"""

import argparse
import time
import warnings

import numpy as np

import _quorvex
import quorvex as qv

MODELS = {"AR(1)": ((1, 0), [0.6], []), "MA(1)": ((0, 1), [], [0.5]),
          "ARMA(1,1)": ((1, 1), [0.6], [0.3]), "AR(2)": ((2, 0), [0.5, 0.3], [])}
MAX_AR, MAX_MA = 3, 2


def contaminate(y, rng, share=0.05, size=4.0):
    out = y.copy()
    m = int(round(share * len(y)))
    where = rng.choice(len(y), size=m, replace=False)
    out[where] += size * np.std(y) * rng.choice([-1.0, 1.0], size=m)
    return out


def main():
    from statsmodels.tsa.stattools import arma_order_select_ic

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=100)
    parser.add_argument("--n", type=int, default=300)
    parser.add_argument("--robust", default="robust,mm")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    robust = args.robust.split(",")
    clean = {"quorvex mle": 0, "statsmodels": 0}
    dirty = {"mle": 0, **{m: 0 for m in robust}}
    times = {"quorvex": 0.0, "statsmodels": 0.0}
    total = 0
    for name, (order, phi, theta) in MODELS.items():
        rng = np.random.default_rng(7)
        for rep in range(args.reps):
            y = _quorvex.simulate(phi, theta, 0.0, args.n, seed=100 + rep + 1000 * len(name))
            total += 1
            t0 = time.perf_counter()
            ours = qv.select_order(y, max_ar=MAX_AR, max_ma=MAX_MA, method="mle")
            times["quorvex"] += time.perf_counter() - t0
            clean["quorvex mle"] += ours.order == order
            t0 = time.perf_counter()
            sm = arma_order_select_ic(y, max_ar=MAX_AR, max_ma=MAX_MA, ic="bic", trend="c")
            times["statsmodels"] += time.perf_counter() - t0
            clean["statsmodels"] += tuple(sm.bic_min_order) == order
            z = contaminate(y, rng)
            dirty["mle"] += qv.select_order(z, max_ar=MAX_AR, max_ma=MAX_MA).order == order
            for m in robust:
                dirty[m] += qv.select_order(z, MAX_AR, MAX_MA, method=m).order == order
        print(f"after {name}: clean {clean}, outliers {dirty} (of {total})", flush=True)
    print(f"\nTrue order picked, {total} series ({args.reps} per model), n = {args.n}:")
    for key, hits in clean.items():
        print(f"  clean,    {key:>12}: {100 * hits / total:.1f} %")
    for key, hits in dirty.items():
        print(f"  outliers, {key:>12}: {100 * hits / total:.1f} %")
    print(f"Time for the clean grids: quorvex {times['quorvex']:.1f} s, "
          f"statsmodels {times['statsmodels']:.1f} s")


if __name__ == "__main__":
    main()
