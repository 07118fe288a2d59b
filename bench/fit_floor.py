"""How close the package's converged fits come to the cost of their recursion.

In one run, side by side:
  1. one evaluation of the exact likelihood through quorvex._core.criterion
     (ARMA(1,1) and ARMA(2,2), n = 10,000), beside statsmodels' loglike of the
     same model at the same parameters;
  2. the median time of quorvex.fit with "mle" and "robust" at n = 10^3, 10^4,
     10^5 on ARMA(1,1) and ARMA(2,2), with statsmodels'
     ARIMA(order=(p, 0, q), trend="c").fit() and, when Rscript is on the PATH,
     R's arima(order = c(p, 0, q), method = "ML") on the same series (timed
     inside R); printed: each peer's time over the package's mle, the mle fit
     in likelihood evaluations at that n, and robust over mle;
  3. fit_many(method="mle") on series of length 200, ARMA(1,1), on 1 and 2
     threads: series per second and the speed-up.

    taskset -c 10,11 .venv/bin/python bench/fit_floor.py [--sizes 1000,10000,100000]
        [--repeats 5] [--batch 4000] [--no-r] [--no-statsmodels]

Run it with an earlier build first on sys.path (PYTHONPATH=DIR) for the
figures before a change. The machine may be shared: pin the run to one or two
cores and read the medians.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time
import warnings

import numpy as np

import _quorvex
import quorvex as qv
from quorvex import _core

MODELS = {(1, 1): ([0.6], [0.3]), (2, 2): ([0.5, -0.3], [0.4, 0.2])}


def timed(repeats, function, *args, **kwargs):
    """Median wall time of function(*args, **kwargs) over `repeats` calls."""
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        function(*args, **kwargs)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def series(p, q, n):
    phi, theta = MODELS[(p, q)]
    return np.asarray(_quorvex.simulate(phi, theta, 1.0, n, seed=5 + n + p)) + 1.0


def fit_statsmodels(arima, y, p, q):
    return arima(y, order=(p, 0, q), trend="c").fit()


def r_times(jobs, repeats):
    """Median seconds of R's arima(method = "ML") per (p, q, n) job, timed in R."""
    if shutil.which("Rscript") is None:
        return {}
    out = {}
    with tempfile.TemporaryDirectory() as folder:
        lines = []
        for p, q, n in jobs:
            path = os.path.join(folder, f"y_{p}{q}_{n}.txt")
            np.savetxt(path, series(p, q, n))
            reps = repeats if n <= 10_000 else max(1, repeats // 3)
            lines.append(
                f'y <- scan("{path}", quiet = TRUE); ts <- numeric({reps}); '
                f"for (i in 1:{reps}) ts[i] <- system.time(arima(y, order = c({p}, 0, {q}), "
                f'method = "ML"))[["elapsed"]]; cat("{p} {q} {n}", median(ts), "\\n")'
            )
        script = os.path.join(folder, "time.R")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        result = subprocess.run(
            ["Rscript", script], capture_output=True, text=True, timeout=3600, check=False
        )
        for line in result.stdout.splitlines():
            p, q, n, seconds = line.split()
            out[(int(p), int(q), int(n))] = float(seconds)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--batch", type=int, default=4000)
    parser.add_argument("--no-r", action="store_true")
    parser.add_argument("--no-statsmodels", action="store_true")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    sizes = [int(s) for s in args.sizes.split(",")]
    if not args.no_statsmodels:
        from statsmodels.tsa.arima.model import ARIMA

    print("1. One evaluation of the exact likelihood, n = 10000")
    evaluation = {}
    for (p, q), (phi, theta) in MODELS.items():
        y = series(p, q, 10_000)
        phi_a, theta_a = np.array(phi), np.array(theta)
        ours = timed(200, _core.criterion, y, p, q, "mle", phi_a, theta_a, 1.0)
        evaluation[(p, q)] = ours
        line = f"   ARMA({p},{q}): quorvex {ours * 1e3:.3f} ms ({ours / 1e4 * 1e9:.1f} ns/obs)"
        if not args.no_statsmodels:
            model = ARIMA(y, order=(p, 0, q), trend="c", concentrate_scale=True)
            point = np.r_[1.0, phi_a, theta_a]
            theirs = timed(20, model.loglike, point)
            line += f", statsmodels loglike {theirs * 1e3:.3f} ms"
        print(line)

    print("2. Converged fits (median times)")
    jobs = [(p, q, n) for n in sizes for (p, q) in MODELS]
    r = {} if args.no_r else r_times(jobs, args.repeats)
    for p, q, n in jobs:
        y = series(p, q, n)
        reps = args.repeats if n <= 10_000 else max(1, args.repeats // 3)
        mle = timed(reps, qv.fit, y, (p, q), "mle")
        robust = timed(max(1, reps // 2 if n > 10_000 else reps), qv.fit, y, (p, q), "robust")
        phi_a, theta_a = np.array(MODELS[(p, q)][0]), np.array(MODELS[(p, q)][1])
        evaluate = timed(20, _core.criterion, y, p, q, "mle", phi_a, theta_a, 1.0)
        line = (f"   ARMA({p},{q}) n={n:>6}: mle {mle * 1e3:8.2f} ms "
                f"(= {mle / evaluate:5.1f} evaluations), robust {robust * 1e3:8.2f} ms "
                f"({robust / mle:4.1f}x mle)")
        if not args.no_statsmodels:
            sm = timed(max(1, reps // 2), fit_statsmodels, ARIMA, y, p, q)
            line += f" | statsmodels {sm * 1e3:8.1f} ms ({sm / mle:6.1f}x)"
        if (p, q, n) in r:
            line += f" | R arima ML {r[(p, q, n)] * 1e3:8.1f} ms ({r[(p, q, n)] / mle:6.1f}x)"
        print(line)

    print(f"3. fit_many(method='mle'), {args.batch} series of length 200, ARMA(1,1)")
    phi, theta = MODELS[(1, 1)]
    batch = np.stack(
        [np.asarray(_quorvex.simulate(phi, theta, 1.0, 200, seed=1000 + i))
         for i in range(args.batch)]
    )
    rates = {}
    for jobs_count in (1, 2):
        qv.fit_many(batch[:64], (1, 1), "mle", n_jobs=jobs_count)
        seconds = timed(3, qv.fit_many, batch, (1, 1), "mle", n_jobs=jobs_count)
        rates[jobs_count] = args.batch / seconds
        print(f"   {jobs_count} thread(s): {rates[jobs_count]:8.0f} series/s")
    print(f"   speed-up 1 -> 2 threads: {rates[2] / rates[1]:.2f}x")


if __name__ == "__main__":
    main()
