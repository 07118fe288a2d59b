"""Seconds per fit of quorvex mle against statsmodels' ARIMA on the same
series, best of a few repeats: ARIMA(1, 1, 1) with drift (statsmodels' trend
"t", its exact likelihood with the differencing in the state), and ARMA(1, 1)
with 10 % of the values missing (both skip them in the Kalman filter).

    .venv/bin/python bench/arima_speed.py [--repeats 3]
"""

import argparse
import time
import warnings

import numpy as np
from statsmodels.tsa.arima.model import ARIMA

import quorvex as qv


def best_time(call, repeats):
    times = []
    for _ in range(repeats):
        began = time.perf_counter()
        call()
        times.append(time.perf_counter() - began)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    print("| case | n | quorvex mle s | statsmodels s | ratio |")
    print("|---|---|---|---|---|")
    for n in (1_000, 10_000):
        w = np.asarray(qv.simulate(n, phi=[0.5], theta=[0.3], mu=0.1, seed=n))
        y = 100.0 + np.cumsum(w)
        ours = best_time(lambda y=y: qv.fit(y, (1, 1, 1), "mle"), args.repeats)
        theirs = best_time(lambda y=y: ARIMA(y, order=(1, 1, 1), trend="t").fit(), args.repeats)
        print(f"| ARIMA(1,1,1) drift | {n:,} | {ours:.4f} | {theirs:.3f} | {theirs / ours:.0f}x |")
    for n in (1_000, 10_000):
        y = np.asarray(qv.simulate(n, phi=[0.5], theta=[0.3], mu=1.0, seed=n))
        rng = np.random.default_rng(n)
        y[rng.choice(np.arange(1, n - 1), size=n // 10, replace=False)] = np.nan
        ours = best_time(lambda y=y: qv.fit(y, (1, 1), "mle"), args.repeats)
        theirs = best_time(lambda y=y: ARIMA(y, order=(1, 0, 1)).fit(), args.repeats)
        print(f"| ARMA(1,1) 10 % missing | {n:,} | {ours:.4f} | {theirs:.3f} "
              f"| {theirs / ours:.0f}x |")


if __name__ == "__main__":
    main()
