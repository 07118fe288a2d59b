"""Seconds per ARIMA(1, 1, 1) fit with drift: quorvex mle against
statsmodels' ARIMA (trend "t", its exact likelihood with the differencing in
the state), on the same series, best of a few repeats.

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


if __name__ == "__main__":
    main()
