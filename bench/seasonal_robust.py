"""Seasonal AR and MA terms for the robust road: bias, RMSE and fit time of
method="robust" beside mm, bip_mm, mle and statsmodels' SARIMAX, all in one run
on the same series.

Models (period 12, unit innovations, simulated here with NumPy from the
product polynomials, independently of quorvex):
  airline   (0, 1, 1)(0, 1, 1)_12, theta = -0.4, Theta = -0.6, on the levels
            (the differences integrated twice, (1 - B)(1 - B^12));
  sar       (1, 0, 0)(1, 0, 0)_12 with a mean, phi = 0.5, Phi = 0.6.
Cells: clean; 3 % additive outliers of 5 innovation sds; 5 % of 8 sds (random
positions and signs, added to the levels, so an outlier in the levels is one
outlier, not a run in the differences). n = 144 and 288.

For each estimator the bias and RMSE of the two factor coefficients over the
replications where it returned finite estimates, the share of fits with a
status other than "converged", and the median fit time.

    .venv/bin/python bench/seasonal_robust.py [--reps 100] [--workers 4]
        [--n 144,288] [--models airline,sar]
    .venv/bin/python bench/seasonal_robust.py --speed [--repeats 5]

--speed times one process alone instead: the best of --repeats fits of robust
and mle on one series per model, n = 144, 288 and 2000, clean and with 5 % of
8 sds (the contaminated fits run the consistency shift's simulated solve, on
max(10000, 2 n) values, and its Jacobian's p + q + P + Q further solves), with
the road's pretest and candidate.
"""

from __future__ import annotations

import argparse
import os
import time
import warnings
from concurrent.futures import ProcessPoolExecutor

# One thread per worker for NumPy's and statsmodels' linear algebra: with
# several workers, threaded BLAS calls only fight over the same cores.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

MODELS = {
    # name: (order, seasonal order, factors (low, seasonal), AR side, mean)
    "airline": ((0, 1, 1), (0, 1, 1, 12), (-0.4, -0.6), False, 0.0),
    "sar": ((1, 0, 0), (1, 0, 0, 12), (0.5, 0.6), True, 2.0),
}
CELLS = {"clean": (0.0, 0.0), "ao3%x5": (0.03, 5.0), "ao5%x8": (0.05, 8.0)}
ESTIMATORS = ("robust", "mm", "bip_mm", "mle", "sarimax")


def simulate(model: str, n: int, rng: np.random.Generator) -> np.ndarray:
    _, _, (low, seasonal), ar_side, mean = MODELS[model]
    s, burn = 12, 300
    e = rng.standard_normal(n + burn)
    w = np.zeros(n + burn)
    for t in range(n + burn):
        if ar_side:
            # (1 - phi B)(1 - Phi B^12) w = e
            w[t] = e[t]
            if t >= 1:
                w[t] += low * w[t - 1]
            if t >= s:
                w[t] += seasonal * w[t - s]
            if t >= s + 1:
                w[t] -= low * seasonal * w[t - s - 1]
        else:
            # w = (1 + theta B)(1 + Theta B^12) e
            w[t] = e[t]
            if t >= 1:
                w[t] += low * e[t - 1]
            if t >= s:
                w[t] += seasonal * e[t - s]
            if t >= s + 1:
                w[t] += low * seasonal * e[t - s - 1]
    w = w[burn:]
    if ar_side:
        return w + mean
    # Levels: (1 - B)(1 - B^12) y = w.
    y = np.zeros(n)
    for t in range(n):
        y[t] = w[t] + (y[t - 1] if t >= 1 else 0.0) + (y[t - s] if t >= s else 0.0)
        if t >= s + 1:
            y[t] -= y[t - s - 1]
    return 10.0 + y


def contaminate(y: np.ndarray, rate: float, size: float, rng: np.random.Generator) -> np.ndarray:
    if rate == 0.0:
        return y
    out = y.copy()
    k = max(1, round(rate * y.size))
    where = rng.choice(y.size, k, replace=False)
    out[where] += size * rng.choice([-1.0, 1.0], k)
    return out


def fit_one(task: tuple[str, int, str, int]) -> dict[str, tuple[float, float, str, float]]:
    import quorvex as qv

    model, n, cell, rep = task
    order, seasonal, _, ar_side, mean = MODELS[model]
    # One stream per cell and replication; every estimator fits the same series.
    cell_key = [list(MODELS).index(model), n, list(CELLS).index(cell), rep]
    rng = np.random.default_rng([20270102, *cell_key])
    rate, size = CELLS[cell]
    y = contaminate(simulate(model, n, rng), rate, size, rng)
    names = ("ar.L1", "ar.S.L12") if ar_side else ("ma.L1", "ma.S.L12")
    out = {}
    for est in ESTIMATORS:
        start = time.perf_counter()
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                if est == "sarimax":
                    from statsmodels.tsa.statespace.sarimax import SARIMAX

                    res = SARIMAX(y, order=order, seasonal_order=seasonal,
                                  trend="c" if mean else "n").fit(disp=False)
                    p = dict(zip(res.model.param_names, res.params, strict=True))
                    a, b = p[names[0]], p[names[1]]
                    status = "converged" if res.mle_retvals.get("converged", True) else "nc"
                else:
                    res = qv.fit(y, order=order, seasonal_order=seasonal, method=est)
                    a, b = float(res.params[names[0]]), float(res.params[names[1]])
                    status = res.status
        except Exception as exc:  # a refusal or failure counts as no estimate
            a, b, status = np.nan, np.nan, type(exc).__name__
        out[est] = (a, b, status, time.perf_counter() - start)
    return out


def speed(repeats: int) -> None:
    import quorvex as qv

    print(f"{'model':8} {'n':>5} {'cell':8} {'robust s':>9} {'mle s':>7} {'ratio':>6}  "
          "pretest / candidate")
    for model in MODELS:
        order, seasonal, *_ = MODELS[model]
        for n in (144, 288, 2000):
            for cell in ("clean", "ao5%x8"):
                rng = np.random.default_rng([20270103, n])
                y = contaminate(simulate(model, n, rng), *CELLS[cell], rng)
                best = {}
                for method in ("robust", "mle"):
                    times = []
                    for _ in range(repeats):
                        start = time.perf_counter()
                        with warnings.catch_warnings():
                            warnings.simplefilter("ignore")
                            res = qv.fit(y, order=order, seasonal_order=seasonal, method=method)
                        times.append(time.perf_counter() - start)
                        if method == "robust":
                            road = f"{res._report.pretest} / {res._report.candidate}"
                    best[method] = min(times)
                print(f"{model:8} {n:5d} {cell:8} {best['robust']:9.4f} {best['mle']:7.4f} "
                      f"{best['robust'] / best['mle']:6.1f}  {road}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=100)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--n", default="144,288")
    parser.add_argument("--models", default="airline,sar")
    parser.add_argument("--speed", action="store_true")
    parser.add_argument("--repeats", type=int, default=5)
    a = parser.parse_args()
    if a.speed:
        speed(a.repeats)
        return
    sizes = [int(v) for v in a.n.split(",")]
    models = a.models.split(",")
    tasks = [(m, n, c, r) for m in models for n in sizes for c in CELLS for r in range(a.reps)]
    with ProcessPoolExecutor(a.workers) as pool:
        results = list(pool.map(fit_one, tasks, chunksize=4))
    print(f"{a.reps} replications per cell; bias and RMSE of the factor coefficients; "
          "'other' = share of fits not 'converged'; time = median seconds per fit")
    print(f"{'model':8} {'n':>4} {'cell':8} {'estimator':9} {'bias1':>7} {'bias2':>7} "
          f"{'rmse1':>7} {'rmse2':>7} {'other':>6} {'time':>7}")
    for m in models:
        truth = np.array(MODELS[m][2])
        for n in sizes:
            for c in CELLS:
                rows = [res for (tm, tn, tc, _), res in zip(tasks, results, strict=True)
                        if (tm, tn, tc) == (m, n, c)]
                for est in ESTIMATORS:
                    vals = np.array([r[est][:2] for r in rows], dtype=float)
                    ok = np.isfinite(vals).all(axis=1)
                    err = vals[ok] - truth
                    bias = err.mean(axis=0) if ok.any() else np.full(2, np.nan)
                    rmse = np.sqrt((err**2).mean(axis=0)) if ok.any() else np.full(2, np.nan)
                    other = np.mean([r[est][2] != "converged" for r in rows])
                    t = np.median([r[est][3] for r in rows])
                    print(f"{m:8} {n:4d} {c:8} {est:9} {bias[0]:7.3f} {bias[1]:7.3f} "
                          f"{rmse[0]:7.3f} {rmse[1]:7.3f} {other:6.2f} {t:7.3f}")


if __name__ == "__main__":
    main()
