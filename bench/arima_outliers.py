"""ARIMA(p, 1, q) with additive outliers in the levels: bias and RMSE of the
ARMA coefficients, side by side with statsmodels' ARIMA.

Series: w = (1 - B) y follows AR(1) phi = 0.5 or MA(1) theta = -0.4 with unit
Gaussian innovations and a drift of 0.1, y = 50 + cumsum(w), n = 200 levels.
A share (0, 5 % or 10 %) of the levels, at random positions, is moved by +-4
innovation standard deviations (the level at t only: in the differences this
is a pair of opposite outliers at t and t + 1). Every series is fitted as
ARIMA(1, 1, 0) or ARIMA(0, 1, 1) with quorvex's robust, bip_mm and mle and
with statsmodels' ARIMA (trend "t", the drift). Printed per cell: bias, RMSE,
the share of planted outliers flagged by robust, and its false flags per 100
clean levels.

    .venv/bin/python bench/arima_outliers.py [--reps 200] [--jobs 2]
"""

import argparse
import time
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from arma_recursion import arma

MODELS = {"AR(1)": ((1, 1, 0), [0.5], []), "MA(1)": ((0, 1, 1), [], [-0.4])}
SHARES = (0.0, 0.05, 0.10)
SIZE = 4.0
N = 200
BURN_IN = 100
METHODS = ("robust", "bip_mm", "mle", "statsmodels")


def replicate(task):
    from statsmodels.tsa.arima.model import ARIMA

    import quorvex as qv

    warnings.simplefilter("ignore")
    model, share, rep = task
    order, phi, theta = MODELS[model]
    rng = np.random.default_rng([rep, int(share * 100), list(MODELS).index(model)])
    w = 0.1 + arma(phi, theta, rng.standard_normal(BURN_IN + N))[BURN_IN:]
    y = 50.0 + np.cumsum(w)
    k = int(round(share * N))
    spots = rng.choice(np.arange(1, N), size=k, replace=False) if k else np.array([], int)
    y[spots] += SIZE * rng.choice([-1.0, 1.0], size=k)
    truth = phi[0] if phi else theta[0]
    out = {}
    for method in METHODS:
        try:
            if method == "statsmodels":
                estimate = ARIMA(y, order=order, trend="t").fit().params[1]
            else:
                res = qv.fit(y, order, method)
                estimate = (res.phi if phi else res.theta)[0]
                if method == "robust":
                    flags = res.outliers.to_numpy()
                    out["found"] = flags[spots].mean() if k else np.nan
                    clean = np.ones(N, bool)
                    clean[spots] = False
                    clean[0] = False
                    out["false"] = 100.0 * flags[clean].mean()
        except Exception:  # noqa: BLE001 - a failed fit counts as missing
            estimate = np.nan
        out[method] = estimate - truth
    return model, share, out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    tasks = [(m, s, r) for m in MODELS for s in SHARES for r in range(args.reps)]
    began = time.perf_counter()
    with ProcessPoolExecutor(args.jobs) as pool:
        results = list(pool.map(replicate, tasks, chunksize=8))
    print(f"{len(tasks)} series in {time.perf_counter() - began:.0f} s, n = {N}, "
          f"outliers of {SIZE:g} sd in the levels\n")
    print(f"| model | outliers | {' | '.join(f'{m} bias / RMSE' for m in METHODS)} "
          "| robust found | robust false /100 |")
    print("|---" * (len(METHODS) + 4) + "|")
    for model in MODELS:
        for share in SHARES:
            cell = [o for m, s, o in results if m == model and s == share]
            parts = []
            for method in METHODS:
                err = np.array([o[method] for o in cell])
                err = err[np.isfinite(err)]
                parts.append(f"{err.mean():+.3f} / {np.sqrt((err ** 2).mean()):.3f}")
            found = np.nanmean([o.get("found", np.nan) for o in cell]) if share else np.nan
            false = np.mean([o["false"] for o in cell])
            print(f"| {model} | {share:.0%} | {' | '.join(parts)} | "
                  f"{'' if np.isnan(found) else f'{found:.2f}'} | {false:.2f} |")


if __name__ == "__main__":
    main()
