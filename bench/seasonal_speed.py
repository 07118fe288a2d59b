"""Seconds per fit of quorvex mle against statsmodels' SARIMAX on the same
series, best of a few repeats: the airline model ARIMA(0, 1, 1)(0, 1, 1)_12 on
log AirPassengers (n = 144) and on longer simulated airline series, with the
log-likelihood each reaches (the same exact likelihood: statsmodels puts the
integration in the state with a diffuse start, quorvex conditions on the first
d + s D levels).

    .venv/bin/python bench/seasonal_speed.py [--repeats 3]
"""

import argparse
import time
import warnings
from pathlib import Path

import numpy as np
from statsmodels.tsa.statespace.sarimax import SARIMAX

import quorvex as qv

AIR = Path(__file__).resolve().parent.parent / "tests" / "python" / "data" / "air_passengers.csv"


def airline(n, theta=-0.4, big_theta=-0.6, s=12, seed=0):
    """Levels whose differences (1 - B)(1 - B^s) y are the MA
    (1 + theta B)(1 + Theta B^s) e."""
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(n + s + 1)
    w = e[s + 1:] + theta * e[s:-1] + big_theta * e[1:-s] + theta * big_theta * e[:-s - 1]
    y = np.zeros(n)
    for t in range(n):
        y[t] = w[t] + (y[t - 1] if t >= 1 else 0.0) + (y[t - s] if t >= s else 0.0) - (
            y[t - s - 1] if t >= s + 1 else 0.0)
    return 100.0 + y


def best(call, repeats):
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
    series = [("log AirPassengers", np.log(np.loadtxt(AIR, delimiter=",", comments="#").ravel()))]
    series += [(f"simulated airline (seed {n})", airline(n, seed=n)) for n in (1_000, 5_000)]
    print("| series | n | quorvex mle s | statsmodels SARIMAX s | ratio | loglik quorvex "
          "| loglik statsmodels |")
    print("|---|---|---|---|---|---|---|")
    for name, y in series:
        ours, res = best(lambda y=y: qv.fit(y, (0, 1, 1), "mle", seasonal_order=(0, 1, 1, 12),
                                            trend="n"), args.repeats)
        theirs, sm = best(lambda y=y: SARIMAX(y, order=(0, 1, 1),
                                              seasonal_order=(0, 1, 1, 12)).fit(disp=False),
                          args.repeats)
        print(f"| {name} | {y.size:,} | {ours:.4f} | {theirs:.3f} | {theirs / ours:.0f}x "
              f"| {res.loglik:.4f} | {sm.llf:.4f} |")


if __name__ == "__main__":
    main()
