"""Seconds per fit of quorvex mle against statsmodels' ARIMA on the same
series with 5 % of its values missing at random: ARIMA(1, 1, 1) without a
trend, both fitting the exact likelihood of the observed levels (quorvex's
Kalman filter of the levels with an exact diffuse start, statsmodels' with
its approximate diffuse one); best of a few repeats, and the two estimates
and log-likelihoods side by side.

    .venv/bin/python bench/gaps_integrated_speed.py [--repeats 3]
"""

import argparse
import time
import warnings

import numpy as np
from statsmodels.tsa.arima.model import ARIMA

import quorvex as qv


def best_time(call, repeats):
    times, out = [], None
    for _ in range(repeats):
        began = time.perf_counter()
        out = call()
        times.append(time.perf_counter() - began)
    return min(times), out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    print("| n | quorvex mle s | statsmodels s | ratio | phi ours / sm | theta ours / sm "
          "| loglik ours / sm |")
    print("|---|---|---|---|---|---|---|")
    for n in (1_000, 10_000):
        w = np.asarray(qv.simulate(n, phi=[0.5], theta=[0.3], seed=n))
        y = 100.0 + np.cumsum(w)
        rng = np.random.default_rng(n)
        y[rng.choice(np.arange(1, n - 1), size=n // 20, replace=False)] = np.nan
        ours, res = best_time(lambda y=y: qv.fit(y, (1, 1, 1), "mle", trend="n"), args.repeats)
        theirs, sm = best_time(lambda y=y: ARIMA(y, order=(1, 1, 1)).fit(), args.repeats)
        print(f"| {n:,} | {ours:.4f} | {theirs:.3f} | {theirs / ours:.0f}x "
              f"| {res.phi[0]:.5f} / {sm.params[0]:.5f} | {res.theta[0]:.5f} / {sm.params[1]:.5f} "
              f"| {res.loglik:.4f} / {sm.llf:.4f} |")


if __name__ == "__main__":
    main()
