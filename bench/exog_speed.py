"""Seconds per fit of quorvex mle with regressors against statsmodels'
ARIMA(y, exog, order, trend) on the same series, best of a few repeats:
ARMA(1, 1) with a constant and two regressors, ARIMA(1, 1, 1) with one, and
the airline model (0, 1, 1)(0, 1, 1)12 with one.

    taskset -c 0-11 .venv/bin/python bench/exog_speed.py [--repeats 3]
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
    for order, trend, k in (((1, 0, 1), "c", 2), ((1, 1, 1), "n", 1)):
        for n in (1_000, 10_000):
            rng = np.random.default_rng(n + k)
            x = rng.normal(size=(n, k))
            u = np.asarray(qv.simulate(n, phi=[0.6], theta=[0.3], seed=n))
            if order[1]:
                u = np.cumsum(u)
            y = 5.0 + u + x @ np.arange(1.0, k + 1.0)
            def ours_fit(y=y, x=x, order=order, trend=trend):
                return qv.fit(y, order, "mle", trend=trend, exog=x)

            def theirs_fit(y=y, x=x, order=order, trend=trend):
                return ARIMA(y, exog=x, order=order, trend=trend).fit()

            ours = best_time(ours_fit, args.repeats)
            theirs = best_time(theirs_fit, args.repeats)
            name = f"ARIMA{order} trend {trend!r}, {k} regressor(s)"
            print(f"| {name} | {n:,} | {ours:.4f} | {theirs:.3f} | {theirs / ours:.0f}x |")
    # The airline model (0, 1, 1)(0, 1, 1)12 with one regressor (SARIMAX).
    for n in (240, 1_000):
        rng = np.random.default_rng(n)
        x = rng.normal(size=(n, 1))
        w = np.asarray(qv.simulate(n + 13, theta=[-0.4] + [0.0] * 10 + [-0.6, 0.24], seed=n))
        levels = np.cumsum(w)
        for t in range(12, levels.size):
            levels[t] += levels[t - 12]
        y = levels[13:] + 1.5 * x[:, 0]

        def ours_airline(y=y, x=x):
            return qv.fit(y, (0, 1, 1), "mle", seasonal_order=(0, 1, 1, 12), trend="n", exog=x)

        def theirs_airline(y=y, x=x):
            return ARIMA(y, exog=x, order=(0, 1, 1), seasonal_order=(0, 1, 1, 12),
                         trend="n").fit()

        ours = best_time(ours_airline, args.repeats)
        theirs = best_time(theirs_airline, args.repeats)
        name = "ARIMA(0, 1, 1)(0, 1, 1)12, 1 regressor"
        print(f"| {name} | {n:,} | {ours:.4f} | {theirs:.3f} | {theirs / ours:.0f}x |")


if __name__ == "__main__":
    main()
