"""Bias and RMSE of the ARMA estimates under contamination, quorvex's robust
road side by side with its mle, mm and bip_mm and with R: forecast's tsclean
followed by arima's exact ML (the classical user's way of coping with
outliers), all on the same series.

For AR(1) phi = 0.6, MA(1) theta = 0.5, ARMA(1,1) (0.6, 0.3) and ARMA(2,1)
(0.5, 0.2; 0.4) series of n = 200 with unit innovations and mean 0, each cell
plants:
  clean          nothing;
  ao{5,10,20}x4  5, 10, 20 % of the readings moved by +-4 innovation sds;
  ao{5,10,20}x8  the same by +-8;
  patch          two patches of 4 consecutive readings moved by +4 or -4;
  io5            5 % of the innovations moved by +-5 (genuine shocks);
  t3             Student-t(3) innovations scaled to unit variance.
For every coefficient: the bias and the RMSE of each method over the
replications, and for robust its RMSE over the smallest of the others' in the
cell (the issue's target: at most 1.15) and its |bias| at 20 % of 4 sd (at
most 0.2). A fit that fails counts as missing (its share is printed).

    .venv/bin/python bench/parameter_rmse.py [--reps 200] [--jobs 3]
        [--no-r]

R (Rscript with the forecast package) runs one process per model and cell.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import tempfile
import warnings
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from arma_recursion import arma  # noqa: E402
from forecast_accuracy import MODELS  # noqa: E402  (the same four models)

CELLS = (
    "clean",
    "ao5x4",
    "ao10x4",
    "ao20x4",
    "ao5x8",
    "ao10x8",
    "ao20x8",
    "patch",
    "io5",
    "t3",
)
N = 200
BURN_IN = 200
QUORVEX = ("mle", "mm", "bip_mm", "robust")

R_SCRIPT = r"""
suppressMessages(library(forecast))
args <- commandArgs(trailingOnly = TRUE)
y <- as.matrix(read.csv(args[1], header = FALSE))
p <- as.integer(args[3]); q <- as.integer(args[4])
out <- matrix(NA_real_, nrow(y), p + q)
for (i in seq_len(nrow(y))) {
  fit <- tryCatch({
    z <- tsclean(ts(y[i, ]))
    arima(z, order = c(p, 0, q), method = "ML", include.mean = TRUE)
  }, error = function(e) NULL)
  if (!is.null(fit)) out[i, ] <- coef(fit)[seq_len(p + q)]
}
write.table(out, args[2], sep = ",", row.names = FALSE, col.names = FALSE)
"""


def series(model: str, cell: str, rep: int) -> np.ndarray:
    phi, theta = MODELS[model]
    rng = np.random.default_rng([rep, CELLS.index(cell), list(MODELS).index(model), 7])
    m = BURN_IN + N
    e = rng.standard_t(3, m) / np.sqrt(3.0) if cell == "t3" else rng.standard_normal(m)
    if cell == "io5":
        hit = rng.random(m) < 0.05
        e[hit] += rng.choice([-5.0, 5.0], hit.sum())
    y = arma(phi, theta, e)[BURN_IN:].copy()
    if cell.startswith("ao"):
        share, size = cell[2:].split("x")
        hit = rng.random(N) < int(share) / 100
        y[hit] += float(size) * rng.choice([-1.0, 1.0], hit.sum())
    elif cell == "patch":
        for start in rng.choice(N - 4, 2, replace=False):
            y[start : start + 4] += 4.0 * rng.choice([-1.0, 1.0])
    return y


def quorvex_fits(task: tuple[str, str, int]) -> dict[str, np.ndarray]:
    import quorvex as qv

    model, cell, reps = task
    phi, theta = MODELS[model]
    order = (len(phi), len(theta))
    k = sum(order)
    out = {m: np.full((reps, k), np.nan) for m in QUORVEX}
    for rep in range(reps):
        y = series(model, cell, rep)
        for method in QUORVEX:
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    res = qv.fit(y, order, method=method)
                out[method][rep] = np.concatenate([np.asarray(res.phi), np.asarray(res.theta)])
            except Exception:
                pass
    return out


def r_fits(model: str, cell: str, reps: int, folder: Path) -> np.ndarray:
    phi, theta = MODELS[model]
    ys = np.array([series(model, cell, rep) for rep in range(reps)])
    stem = folder / f"{list(MODELS).index(model)}_{cell}"
    np.savetxt(f"{stem}_in.csv", ys, delimiter=",")
    subprocess.run(
        [
            "Rscript",
            str(folder / "fit.R"),
            f"{stem}_in.csv",
            f"{stem}_out.csv",
            str(len(phi)),
            str(len(theta)),
        ],
        check=True,
        capture_output=True,
    )
    # NA (a failed fit) reads as NaN.
    return np.genfromtxt(f"{stem}_out.csv", delimiter=",").reshape(reps, len(phi) + len(theta))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--no-r", action="store_true")
    args = parser.parse_args()
    use_r = not args.no_r and shutil.which("Rscript") is not None

    tasks = [(m, c, args.reps) for m in MODELS for c in CELLS]
    with ProcessPoolExecutor(args.jobs) as pool:
        fits = dict(zip(tasks, pool.map(quorvex_fits, tasks), strict=True))
        if use_r:
            folder = Path(tempfile.mkdtemp(prefix="parameter_rmse_"))
            (folder / "fit.R").write_text(R_SCRIPT)
            jobs = {t: pool.submit(r_fits, t[0], t[1], args.reps, folder) for t in tasks}
            for t, job in jobs.items():
                fits[t]["tsclean+ML"] = job.result()
            shutil.rmtree(folder)

    methods = (*QUORVEX, "tsclean+ML") if use_r else QUORVEX
    worst_ratio = 0.0
    worst_bias20 = 0.0
    print(f"n = {N}, {args.reps} replications per cell; bias / RMSE per coefficient")
    for model, (phi, theta) in MODELS.items():
        truth = np.array([*phi, *theta])
        names = [f"phi{j + 1}" for j in range(len(phi))] + [
            f"theta{j + 1}" for j in range(len(theta))
        ]
        print(f"\n{model}")
        print(
            f"  {'cell':8} {'coef':7} "
            + " ".join(f"{m:>15}" for m in methods)
            + f" {'robust/best':>12} {'failed':>7}"
        )
        for cell in CELLS:
            got = fits[(model, cell, args.reps)]
            for j, name in enumerate(names):
                cols = []
                rmse = {}
                for m in methods:
                    est = got[m][:, j]
                    ok = np.isfinite(est)
                    bias = float(np.mean(est[ok]) - truth[j])
                    rmse[m] = float(np.sqrt(np.mean((est[ok] - truth[j]) ** 2)))
                    cols.append(f"{bias:+.3f}/{rmse[m]:.3f}")
                    if m == "robust" and cell == "ao20x4":
                        worst_bias20 = max(worst_bias20, abs(bias))
                best = min(v for m, v in rmse.items() if m != "robust")
                ratio = rmse["robust"] / best
                worst_ratio = max(worst_ratio, ratio)
                failed = max(float(np.mean(~np.isfinite(got[m][:, j]))) for m in methods)
                print(
                    f"  {cell:8} {name:7} "
                    + " ".join(f"{c:>15}" for c in cols)
                    + f" {ratio:12.2f} {failed:7.3f}"
                )
    print(
        f"\nworst robust RMSE / best other: {worst_ratio:.2f} (target <= 1.15); "
        f"worst |bias| of robust at 20 % of 4 sd: {worst_bias20:.3f} (target <= 0.2)"
    )


if __name__ == "__main__":
    main()
