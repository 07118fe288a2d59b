"""Missing values and outliers together: bias and RMSE of the ARMA coefficient
of robust, bip_mm and mle with missing="skip", side by side with statsmodels'
ARIMA (which skips missing values in its Kalman filter) on the same series.

Series: AR(1) phi = 0.5 or MA(1) theta = 0.5 with unit Gaussian innovations
and mean 10, n = 200. 10 % of the values, at random positions, are missing
(NaN); 5 % of the observed ones, at random, are moved by +-4 innovation
standard deviations (additive outliers). Cells "clean" (no outliers) and
"outliers" (5 %) both have the gaps. Every series is fitted as ARMA(1, 0) or
ARMA(0, 1) with a mean. Printed per cell: bias / RMSE of the coefficient,
the failures, and for robust the share of planted outliers it flagged and
its false flags per 100 clean observed values.

    .venv/bin/python bench/gaps_robust.py [--reps 200] [--jobs 2]
"""

import argparse
import time
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from arma_recursion import arma

MODELS = {"AR(1)": ((1, 0), [0.5], []), "MA(1)": ((0, 1), [], [0.5])}
SHARES = (0.0, 0.05)
MISSING = 0.10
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
    rng = np.random.default_rng([rep, int(share * 100), list(MODELS).index(model), 22])
    y = 10.0 + arma(phi, theta, rng.standard_normal(BURN_IN + N))[BURN_IN:]
    # Gaps inside the series (the ends stay observed, so nothing is trimmed).
    gaps = rng.choice(np.arange(1, N - 1), size=int(MISSING * N), replace=False)
    y[gaps] = np.nan
    observed = np.flatnonzero(~np.isnan(y))
    k = int(round(share * N))
    spots = rng.choice(observed, size=k, replace=False) if k else np.array([], int)
    y[spots] += SIZE * rng.choice([-1.0, 1.0], size=k)
    truth = phi[0] if phi else theta[0]
    out = {}
    for method in METHODS:
        try:
            if method == "statsmodels":
                estimate = ARIMA(y, order=(order[0], 0, order[1])).fit().params[1]
            else:
                res = qv.fit(y, order, method, missing="skip")
                estimate = (res.phi if phi else res.theta)[0]
                if method == "robust":
                    flags = res.outliers.to_numpy()
                    out["found"] = flags[spots].mean() if k else np.nan
                    clean = ~np.isnan(y)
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
          f"{MISSING:.0%} missing, outliers of {SIZE:g} sd\n")
    print(f"| model | outliers | {' | '.join(f'{m} bias / RMSE' for m in METHODS)} "
          "| failed | robust found | robust false /100 |")
    print("|---" * (len(METHODS) + 5) + "|")
    for model in MODELS:
        for share in SHARES:
            cell = [o for m, s, o in results if m == model and s == share]
            parts, failed = [], []
            for method in METHODS:
                err = np.array([o[method] for o in cell])
                failed.append(str(int((~np.isfinite(err)).sum())))
                err = err[np.isfinite(err)]
                parts.append(f"{err.mean():+.3f} / {np.sqrt((err ** 2).mean()):.3f}")
            found = np.nanmean([o.get("found", np.nan) for o in cell]) if share else np.nan
            false = np.mean([o["false"] for o in cell])
            print(f"| {model} | {share:.0%} | {' | '.join(parts)} | {'/'.join(failed)} | "
                  f"{'' if np.isnan(found) else f'{found:.2f}'} | {false:.2f} |")


if __name__ == "__main__":
    main()
