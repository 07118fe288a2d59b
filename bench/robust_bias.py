"""Monte Carlo of the package's estimators under outliers: bias and MSE of every
estimator and start, and the efficiency against Gaussian ML on clean data.

Each replication simulates an ARMA series with N(0, 1) innovations and mu = 0,
contaminates it, and fits it with quorvex.fit(y, order, method=m, start=s) for
every estimator asked for (the classical ones from the Hannan-Rissanen start,
the robust ones from both starts). The table shows, per estimator and
parameter, the mean bias and the MSE over the replications, and, when mle is
among the estimators, the efficiency MSE(mle) / MSE. For method "robust" the
outcome of its outlier pretest and the candidate it returned are counted.

Models (plus-sign MA: y_t = sum phi_j y_{t-j} + e_t + sum theta_j e_{t-j}):
  ar1 phi = 0.5;  ma1 theta = -0.8;  arma11 phi = theta = 0.5;
  arma22 phi = (0.5, -0.3), theta = (0.4, 0.2).
Contamination (rate = share of contaminated times, size in innovation s.d.):
  ao     isolated additive outliers: +-size at round(rate n) distinct random times
  patch  patches of 3 to 5 consecutive additive outliers of one sign, placed at
         random without touching each other, until round(rate n) times are hit
  io     innovation outliers: the innovation at round(rate n) random times is
         replaced by +-size, and the model propagates it
  ls     level shift: size is added to every y_t from a random time in the
         middle half of the series on
  none   clean Gaussian series

Examples:
  .venv/bin/python bench/robust_bias.py --model ma1 --rate 0.10 --reps 200
  .venv/bin/python bench/robust_bias.py --model arma11 --kind none --n 2000 --reps 200 \
      --estimators mle,robust,bip_mm
"""

import argparse
import multiprocessing
import time
import warnings

import numpy as np
from scipy.signal import lfilter

import quorvex as qv

MODELS = {
    "ar1": ([0.5], []),
    "ma1": ([], [-0.8]),
    "arma11": ([0.5], [0.5]),
    "arma22": ([0.5, -0.3], [0.4, 0.2]),
}
CLASSICAL = ("ols", "mle")
ROBUST = ("s", "mm", "ftau", "bip_mm", "robust")
STARTS = {"hr": "hannan_rissanen", "rob": "robust"}
BURN = 200


def simulate(phi, theta, n, rng, innovations=None):
    e = rng.standard_normal(n + BURN)
    if innovations is not None:
        e[BURN:] = innovations
    return lfilter(np.r_[1.0, theta], np.r_[1.0, -np.asarray(phi, float)], e)[BURN:]


def contaminated(phi, theta, n, rate, size, kind, rng):
    k = int(round(rate * n))
    if kind == "io":
        innovations = rng.standard_normal(n)
        where = rng.choice(n, k, replace=False)
        innovations[where] = size * rng.choice([-1.0, 1.0], k)
        return simulate(phi, theta, n, rng, innovations)
    y = simulate(phi, theta, n, rng)
    if kind == "none" or k == 0:
        return y
    if kind == "ao":
        where = rng.choice(n, k, replace=False)
        y[where] += size * rng.choice([-1.0, 1.0], k)
    elif kind == "patch":
        hit = np.zeros(n, bool)
        for _ in range(100000):
            left = k - int(hit.sum())
            if left <= 0:
                break
            length = int(rng.integers(3, 6))
            if left >= 3:
                length = min(length, left)
            start = int(rng.integers(0, n - length + 1))
            if hit[max(0, start - 1):start + length + 1].any():
                continue
            hit[start:start + length] = True
            y[start:start + length] += size * rng.choice([-1.0, 1.0])
    elif kind == "ls":
        y[int(rng.integers(n // 4, 3 * n // 4)):] += size
    else:
        raise ValueError(kind)
    return y


def estimator_list(names):
    """(label, method, start) for every estimator named: a robust method gives
    one entry per start."""
    out = []
    for name in names:
        if name in CLASSICAL:
            out.append((name, name, "hannan_rissanen"))
        elif name in ROBUST:
            for short, start in STARTS.items():
                out.append((f"{name}/{short}", name, start))
        else:
            raise SystemExit(f"unknown estimator {name!r}")
    return out


def one_replication(job):
    model, n, rate, size, kind, seed, estimators = job
    phi, theta = MODELS[model]
    order = (len(phi), len(theta))
    y = contaminated(phi, theta, n, rate, size, kind, np.random.default_rng(seed))
    estimates, seconds, pretest = {}, {}, None
    for label, method, start in estimators:
        t0 = time.perf_counter()
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                res = qv.fit(y, order, method, start=start)
            estimates[label] = np.r_[res.phi, res.theta]
            if label == "robust/rob":
                pretest = (res._report.pretest, res._report.candidate)
        except (ValueError, RuntimeError, ArithmeticError):
            estimates[label] = np.full(sum(order), np.nan)
        seconds[label] = time.perf_counter() - t0
    return estimates, seconds, pretest


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--model", default="ar1", choices=list(MODELS))
    ap.add_argument("--n", type=int, default=200)
    ap.add_argument("--rate", type=float, default=0.10)
    ap.add_argument("--size", type=float, default=4.0)
    ap.add_argument("--kind", default="ao", choices=["ao", "patch", "io", "ls", "none"])
    ap.add_argument("--reps", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--estimators", default=",".join(CLASSICAL + ROBUST),
                    help="comma-separated methods (default: %(default)s); robust ones run "
                         "from both starts, labelled method/hr and method/rob")
    ap.add_argument("--workers", type=int, default=1, help="processes (default: %(default)s)")
    a = ap.parse_args(argv)

    phi, theta = MODELS[a.model]
    truth = np.r_[phi, theta]
    estimators = estimator_list([s for s in a.estimators.split(",") if s])
    jobs = [(a.model, a.n, a.rate, a.size, a.kind, a.seed * 100003 + i, estimators)
            for i in range(a.reps)]
    t0 = time.perf_counter()
    if a.workers > 1:
        with multiprocessing.get_context("fork").Pool(a.workers) as pool:
            results = pool.map(one_replication, jobs, chunksize=max(1, a.reps // (8 * a.workers)))
    else:
        results = [one_replication(job) for job in jobs]
    wall = time.perf_counter() - t0

    print(f"# model={a.model} n={a.n} kind={a.kind} rate={a.rate} size={a.size} reps={a.reps} "
          f"seed={a.seed} wall={wall:.0f}s")
    labels = [f"phi{j + 1}" for j in range(len(phi))] + [f"theta{j + 1}" for j in range(len(theta))]
    header = f"{'estimator':<14}" + "".join(
        f"{'bias ' + lab:>13}{'mse ' + lab:>12}" for lab in labels)
    mse_mle = None
    if "mle" in dict((e[0], e) for e in estimators):
        est = np.array([r[0]["mle"] for r in results])
        mse_mle = np.nanmean((est - truth) ** 2, axis=0)
        header += "".join(f"{'eff ' + lab:>13}" for lab in labels)
    print(header + f"{'failed':>8}{'ms':>8}")
    for label, _, _ in estimators:
        est = np.array([r[0][label] for r in results])
        failed = int(np.isnan(est).any(axis=1).sum())
        bias = np.nanmean(est, axis=0) - truth
        mse = np.nanmean((est - truth) ** 2, axis=0)
        line = f"{label:<14}" + "".join(
            f"{b:>13.4f}{m:>12.5f}" for b, m in zip(bias, mse, strict=True))
        if mse_mle is not None:
            line += "".join(f"{e:>13.3f}" for e in mse_mle / mse)
        ms = 1000 * np.mean([r[1][label] for r in results])
        print(line + f"{failed:>8d}{ms:>8.1f}")
    outcomes = [r[2] for r in results if r[2] is not None]
    if outcomes:
        kinds = ("clean", "few_outliers", "outliers")
        pretests = {k: sum(o[0] == k for o in outcomes) for k in kinds}
        candidates = {}
        for o in outcomes:
            candidates[o[1]] = candidates.get(o[1], 0) + 1
        print(f"# robust/rob pretest: {pretests}; candidate returned: {candidates}")


if __name__ == "__main__":
    main()
