"""One-step forecasts under contamination: the excess mean squared error over
the true model's forecast, and the coverage of 95 % prediction intervals.

For AR(1) phi = 0.6, MA(1) theta = 0.5, ARMA(1,1) (0.6, 0.3) and ARMA(2,1)
(0.5, 0.2; 0.4) series of n = 200 plus one value to forecast, each cell plants:
  clean   nothing;
  ao5     5 % of the readings moved by +-4 innovation standard deviations;
  patch   two patches of 4 consecutive readings moved by +-4;
  io5     5 % of the innovations moved by +-5 (genuine shocks: the dynamics
          carry them, and the value to forecast follows them);
  t3      Student-t(3) innovations (scaled to unit variance).
The true forecast is the exact Gaussian filter's with the true parameters
(statsmodels' ARIMA.filter) on the series without the faulty readings (the
readings with the shocks and heavy tails, which are the process's own). The
excess is mean((forecast - true forecast)^2) / sigma^2, sigma^2 the innovation
variance; coverage is the share of 95 % intervals holding the value that
follows (without a faulty reading). Side by side: quorvex's robust, bip_mm
and mle, statsmodels' ARIMA (exact ML), and, when R with its forecast
package is installed (apt-get install r-base-core r-cran-forecast), the
series cleaned by forecast::tsclean (its default: replacements of the
outliers of a robust smooth's residuals) and then fitted by statsmodels'
exact ML, "tsclean+ML" (one R run cleans every series up front).

    .venv/bin/python bench/forecast_accuracy.py [--reps 200] [--jobs 4]
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time
import warnings
from concurrent.futures import ProcessPoolExecutor

# One thread per worker: the workers are the parallelism.
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from arma_recursion import arma

MODELS = {
    "AR(1)": ([0.6], []),
    "MA(1)": ([], [0.5]),
    "ARMA(1,1)": ([0.6], [0.3]),
    "ARMA(2,1)": ([0.5, 0.2], [0.4]),
}
CELLS = ("clean", "ao5", "patch", "io5", "t3")
N = 200
BURN_IN = 200
METHODS = ("robust", "bip_mm", "mle", "statsmodels")
TSCLEAN = "tsclean+ML"
CLEAN_SCRIPT = """
suppressMessages(library(forecast))
args <- commandArgs(trailingOnly = TRUE)
x <- as.matrix(read.csv(args[1], header = FALSE))
out <- t(apply(x, 1, function(r) as.numeric(tsclean(ts(r)))))
write.table(out, args[2], sep = ",", row.names = FALSE, col.names = FALSE)
"""


def series(model, cell, rep):
    """(observed y of length N, the process x of length N + 1 without faulty
    readings)."""
    phi, theta = MODELS[model]
    rng = np.random.default_rng([rep, CELLS.index(cell), list(MODELS).index(model)])
    m = BURN_IN + N + 1
    if cell == "t3":
        e = rng.standard_t(3, m) / np.sqrt(3.0)
    else:
        e = rng.standard_normal(m)
    if cell == "io5":
        hit = rng.random(m) < 0.05
        e[hit] += rng.choice([-5.0, 5.0], hit.sum())
    x = arma(phi, theta, e)[BURN_IN:]
    y = x[:N].copy()
    if cell == "ao5":
        hit = rng.random(N) < 0.05
        y[hit] += rng.choice([-4.0, 4.0], hit.sum())
    elif cell == "patch":
        for start in rng.choice(np.arange(10, N - 4), 2, replace=False):
            y[start:start + 4] += rng.choice([-4.0, 4.0])
    return y, x


def true_forecast(model, x):
    from statsmodels.tsa.arima.model import ARIMA

    phi, theta = MODELS[model]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fitted = ARIMA(x, order=(len(phi), 0, len(theta)), trend="c").filter(
            np.r_[0.0, phi, theta, 1.0])
        return float(fitted.forecast(1)[0])


def tsclean_all(tasks):
    """{(model, cell, rep): the observed series cleaned by R's tsclean}, or
    None without R and its forecast package."""
    if shutil.which("Rscript") is None:
        return None
    keys = [(m, c, r) for m, r in tasks for c in CELLS]
    with tempfile.TemporaryDirectory() as tmp:
        source, target, script = (os.path.join(tmp, f) for f in ("y.csv", "clean.csv", "clean.R"))
        np.savetxt(source, np.array([series(m, c, r)[0] for m, c, r in keys]), delimiter=",")
        with open(script, "w") as f:
            f.write(CLEAN_SCRIPT)
        done = subprocess.run(["Rscript", script, source, target], capture_output=True, text=True)
        if done.returncode != 0:
            print("tsclean+ML left out: " + done.stderr.strip().splitlines()[-1])
            return None
        cleaned = np.loadtxt(target, delimiter=",", ndmin=2)
    return dict(zip(keys, cleaned, strict=True))


def replicate(task):
    from statsmodels.tsa.arima.model import ARIMA

    import quorvex as qv

    warnings.simplefilter("ignore")
    model, rep, cleaned = task
    phi, theta = MODELS[model]
    order = (len(phi), len(theta))
    out = {}
    methods = METHODS if cleaned is None else (*METHODS, TSCLEAN)
    for cell in CELLS:
        y, x = series(model, cell, rep)
        truth = true_forecast(model, x[:N])
        future = x[N]
        for method in methods:
            try:
                if method in ("statsmodels", TSCLEAN):
                    data = y if method == "statsmodels" else cleaned[cell]
                    fc = ARIMA(data, order=(order[0], 0, order[1]), trend="c").fit()
                    fc = fc.get_forecast(1)
                    mean = float(fc.predicted_mean[0])
                    low, high = np.asarray(fc.conf_int(alpha=0.05))[0]
                else:
                    row = qv.fit(y, order, method).forecast(1).iloc[0]
                    mean, low, high = row["mean"], row["lower"], row["upper"]
            except Exception:  # noqa: BLE001 - a failed fit counts as missing
                mean, low, high = np.nan, np.nan, np.nan
            out[(cell, method)] = ((mean - truth) ** 2, low <= future <= high)
    return model, out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    began = time.time()
    tasks = [(m, r) for m in MODELS for r in range(args.reps)]
    cleaned = tsclean_all(tasks)
    methods = METHODS if cleaned is None else (*METHODS, TSCLEAN)
    tasks = [(m, r, None if cleaned is None else {c: cleaned[(m, c, r)] for c in CELLS})
             for m, r in tasks]
    results = {}
    with ProcessPoolExecutor(args.jobs) as pool:
        for model, out in pool.map(replicate, tasks, chunksize=8):
            for key, value in out.items():
                results.setdefault((model, *key), []).append(value)
    print(f"One-step forecasts, n = {N}, {args.reps} series per cell: excess MSE over the true "
          "model's forecast / sigma^2, and 95 % interval coverage")
    print(f"{'model':11}{'cell':7}" + "".join(f"{m:>20}" for m in methods))
    for model in MODELS:
        for cell in CELLS:
            cells = []
            for method in methods:
                v = np.array(results[(model, cell, method)], dtype=float)
                cells.append(f"{np.nanmean(v[:, 0]):8.3f} {np.nanmean(v[:, 1]):6.2f}")
            print(f"{model:11}{cell:7}" + "".join(f"{c:>20}" for c in cells))
    print(f"wall time {time.time() - began:.0f} s")


if __name__ == "__main__":
    main()
