"""Batch fitting: throughput of quorvex.fit_many, against statsforecast's ARIMA on the
same series, and the memory of a million-series batch.

Three parts, each run by a flag (all three by default except --million):

  --throughput  series per second for 100, 1,000 and 10,000 series of length 200,
                ARMA(1,1), methods mle and bip_mm, on 1 and 2 threads, and the
                speed-up from 1 to 2 threads;
  --peer N      N series of length 200 fitted by fit_many(method="mle") and by
                statsforecast's ARIMA(order=(1, 0, 1), include_mean=True) with the
                same number of cores (2) in the same run: throughput of each, their
                ratio, and how often the estimates agree within 0.1 standard error
                for ar.L1, ma.L1 and the mean at once, with two standard errors:
                statsforecast's own (the square roots of the diagonal of its
                var_coef, a numerical Hessian) and the asymptotic ones of ARMA(1,1)
                at statsforecast's estimates;
  --million     1,000,000 series of length 100 with mle on 2 threads: wall time and
                peak memory, each size in a fresh process; 10,000 and 100,000
                series are measured too, to show how the peak grows with the count.

statsforecast is a benchmark peer, not a dependency of quorvex; install it into the
environment first (it may move pandas to the version it supports; run
`bash scripts/setup.sh` or `pip install -U pandas` afterwards to restore the
test environment):

  .venv/bin/pip install statsforecast
  .venv/bin/python bench/fit_many_throughput.py                 # throughput and peer
  .venv/bin/python bench/fit_many_throughput.py --million       # a few minutes

Series: y_t - mu = 0.6 (y_{t-1} - mu) + e_t + 0.3 e_{t-1}, mu = 1, standard
normal innovations, 100 steps of burn-in, seeded (scipy.signal.lfilter, vectorised
over the series).
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np
from scipy.signal import lfilter

import quorvex as qv

PHI, THETA, MU, BURN = 0.6, 0.3, 1.0, 100


def simulate_many(count, length, seed, chunk=100_000):
    """count ARMA(1,1) series of the given length, one a row, filled chunk by
    chunk so that the temporaries stay small next to the output."""
    out = np.empty((count, length))
    rng = np.random.default_rng(seed)
    for start in range(0, count, chunk):
        rows = min(chunk, count - start)
        e = rng.standard_normal((rows, length + BURN))
        out[start : start + rows] = lfilter([1.0, THETA], [1.0, -PHI], e, axis=1)[:, BURN:] + MU
    return out


def timed(call, *args, **kwargs):
    begin = time.perf_counter()
    result = call(*args, **kwargs)
    return time.perf_counter() - begin, result


# --- throughput -----------------------------------------------------------------------


def throughput(sizes, length=200):
    print(f"\n== Throughput: ARMA(1,1), series of length {length}, series per second "
          "(best of 9, 5 and 3 runs for 100, 1,000 and 10,000 series, 1 and 2 threads in turn)")
    print("   The machine may be shared: 'cores' is the process's CPU time over the wall time of"
          "\n   the best run, the cores it actually had; 'cpu ms' the CPU time per series.")
    print(f"{'series':>8} {'method':>7} {'1 thread':>10} {'cpu ms':>7} {'2 threads':>10} "
          f"{'cpu ms':>7} {'cores':>6} {'speed-up':>9}")
    qv.fit_many(simulate_many(4, length, seed=0), (1, 1), "mle")  # first-call costs
    for count in sizes:
        data = simulate_many(count, length, seed=count)
        repeats = 9 if count <= 100 else 5 if count <= 1000 else 3
        for method in ("mle", "bip_mm"):
            best = {1: (np.inf, np.inf), 2: (np.inf, np.inf)}  # (wall, cpu) of the best run
            for _ in range(repeats):
                for jobs in (1, 2):
                    cpu_before = time.process_time()
                    seconds, fits = timed(qv.fit_many, data, (1, 1), method, n_jobs=jobs)
                    cpu = time.process_time() - cpu_before
                    assert (fits["status"] != "error").all()
                    best[jobs] = min(best[jobs], (seconds, cpu))
            (wall1, cpu1), (wall2, cpu2) = best[1], best[2]
            print(f"{count:>8} {method:>7} {count / wall1:>10.0f} {1e3 * cpu1 / count:>7.3f} "
                  f"{count / wall2:>10.0f} {1e3 * cpu2 / count:>7.3f} {cpu2 / wall2:>6.2f} "
                  f"{wall1 / wall2:>8.2f}x")


# --- statsforecast ------------------------------------------------------------------------


def peer(count, length=200, jobs=2):
    print(f"\n== Against statsforecast: {count} series of length {length}, {jobs} cores each")
    try:
        import pandas as pd
        from statsforecast import StatsForecast
        from statsforecast.models import ARIMA
    except ImportError:
        print("statsforecast is not installed: .venv/bin/pip install statsforecast")
        return
    data = simulate_many(count, length, seed=2024)
    frame = pd.DataFrame({
        "unique_id": np.repeat(np.arange(count), length),
        "ds": np.tile(np.arange(length), count),
        "y": data.reshape(-1),
    })

    def statsforecast_fit(rows):
        sf = StatsForecast(models=[ARIMA(order=(1, 0, 1), include_mean=True)], freq=1,
                           n_jobs=jobs)
        return sf.fit(rows)

    # Warm-up: statsforecast compiles its kernels on first use; that time is not
    # counted, so the comparison is between warm runs.
    statsforecast_fit(frame[frame["unique_id"] < 4])
    qv.fit_many(data[:4], (1, 1), "mle", n_jobs=jobs)

    ours_seconds, ours = timed(qv.fit_many, data, (1, 1), "mle", n_jobs=jobs)
    their_seconds, sf = timed(statsforecast_fit, frame)
    theirs = np.empty((count, 3))
    standard_errors = np.empty((count, 3))
    for row in range(count):
        model = sf.fitted_[row, 0].model_
        coef = model["coef"]
        theirs[row] = coef["ar1"], coef["ma1"], coef["intercept"]
        standard_errors[row] = np.sqrt(np.diag(model["var_coef"]))[:3]
    estimates = ours[["ar.L1", "ma.L1", "mean"]].to_numpy()
    gap = np.abs(estimates - theirs) / standard_errors
    agree = np.all(gap < 0.1, axis=1)
    asymptotic_gap = np.abs(estimates - theirs) / asymptotic_standard_errors(
        theirs, np.sqrt([sf.fitted_[row, 0].model_["sigma2"] for row in range(count)]), length)
    asymptotic_agree = np.all(asymptotic_gap < 0.1, axis=1)
    # The MA sign: the two conventions agree when the estimates of theta share
    # their sign with the truth (+0.3) on both sides.
    same_sign = np.mean(np.sign(estimates[:, 1]) == np.sign(theirs[:, 1]))
    print(f"fit_many(mle):   {ours_seconds:7.2f} s  {count / ours_seconds:9.0f} series/s")
    print(f"statsforecast:   {their_seconds:7.2f} s  {count / their_seconds:9.0f} series/s")
    print(f"throughput ratio (fit_many / statsforecast): {their_seconds / ours_seconds:.0f}x")
    print("series whose ar.L1, ma.L1 and mean all agree within 0.1 standard error:")
    print(f"  statsforecast's standard errors: {agree.mean():.1%} (ar.L1 "
          f"{np.mean(gap[:, 0] < 0.1):.1%}, ma.L1 {np.mean(gap[:, 1] < 0.1):.1%}, mean "
          f"{np.mean(gap[:, 2] < 0.1):.1%}); median gap {np.median(gap):.1e}, 95th "
          f"percentile {np.quantile(gap, 0.95):.1e} standard errors")
    print(f"  asymptotic standard errors:      {asymptotic_agree.mean():.1%}; largest gap "
          f"{asymptotic_gap.max():.1e} standard errors")
    worst = np.argsort(-gap.max(axis=1))[: max(0, int((~agree).sum()))][:5]
    for row in worst:
        print(f"    series {row}: ours {np.round(estimates[row], 5)}, statsforecast "
              f"{np.round(theirs[row], 5)}, its standard errors {standard_errors[row]}")
    print(f"  MA estimates of the same sign: {same_sign:.1%} (mean ma.L1: ours "
          f"{estimates[:, 1].mean():+.3f}, statsforecast {theirs[:, 1].mean():+.3f}, truth "
          f"{THETA:+.3f})")


def asymptotic_standard_errors(params, sigma, n):
    """Standard errors of (phi, theta, mu) of ARMA(1,1) from the asymptotic
    covariance of the Gaussian estimates (Brockwell and Davis, Example 8.8.3, in
    the plus-sign MA convention) and the long-run variance of the mean,
    sigma^2 (1 + theta)^2 / (1 - phi)^2, evaluated at the given parameters: the
    sampling spread of each estimate, independent of either program's Hessian."""
    phi, theta = params[:, 0], params[:, 1]
    common = (1.0 + phi * theta) ** 2 / (n * (phi + theta) ** 2)
    return np.column_stack([
        np.sqrt((1.0 - phi**2) * common),
        np.sqrt((1.0 - theta**2) * common),
        sigma * np.abs(1.0 + theta) / (np.abs(1.0 - phi) * np.sqrt(n)),
    ])


# --- a million series ------------------------------------------------------------------------


def _status_kib(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def memory_child(count, length, jobs):
    """Runs in a fresh process: the input, then the batch, with the peak resident
    set reset in between, so that the peak is the batch's own."""
    data = simulate_many(count, length, seed=1)
    qv.fit_many(data[:2], (1, 1), "mle")  # loads everything the batch uses
    before_kib = _status_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # resets VmHWM, the peak resident set, to the current one
    seconds, fits = timed(qv.fit_many, data, (1, 1), "mle", n_jobs=jobs)
    peak_kib = _status_kib("VmHWM")
    print(json.dumps({
        "count": count,
        "seconds": seconds,
        "input_bytes": data.nbytes,
        "rss_before_bytes": before_kib * 1024,
        "peak_bytes": peak_kib * 1024,
        "output_bytes": int(fits.memory_usage(deep=True).sum()),
        "errors": int((fits["status"] == "error").sum()),
        "converged": float(fits["converged"].mean()),
    }))


def million(length=100, jobs=2, counts=(10_000, 100_000, 1_000_000)):
    print(f"\n== Memory and wall time: series of length {length}, mle, {jobs} threads")
    print(f"{'series':>9} {'wall s':>8} {'series/s':>9} {'input MB':>9} {'RSS before':>11} "
          f"{'peak RSS':>9} {'growth MB':>10} {'output MB':>10} {'growth/series':>14}")
    for count in counts:
        child = subprocess.run(
            [sys.executable, __file__, "--memory-child", str(count), str(length), str(jobs)],
            capture_output=True, text=True, check=True,
        )
        r = json.loads(child.stdout.strip().splitlines()[-1])
        growth = r["peak_bytes"] - r["rss_before_bytes"]
        print(f"{count:>9} {r['seconds']:>8.1f} {count / r['seconds']:>9.0f} "
              f"{r['input_bytes'] / 1e6:>9.0f} {r['rss_before_bytes'] / 1e6:>9.0f}MB "
              f"{r['peak_bytes'] / 1e6:>7.0f}MB {growth / 1e6:>10.1f} "
              f"{r['output_bytes'] / 1e6:>10.1f} {growth / count:>12.0f} B"
              f"   (errors {r['errors']}, converged {r['converged']:.2%})")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--throughput", action="store_true")
    parser.add_argument("--peer", type=int, nargs="?", const=1000, default=None,
                        help="number of series for the statsforecast comparison (1000)")
    parser.add_argument("--million", action="store_true")
    parser.add_argument("--sizes", default="100,1000,10000")
    parser.add_argument("--memory-child", nargs=3, type=int, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.memory_child:
        memory_child(*args.memory_child)
        return
    everything = not (args.throughput or args.peer or args.million)
    print(f"quorvex {qv.__version__}, {os.cpu_count()} cores")
    if args.throughput or everything:
        throughput([int(s) for s in args.sizes.split(",")])
    if args.peer or everything:
        peer(args.peer or 1000)
    if args.million:
        million()


if __name__ == "__main__":
    main()
