"""Speed of the package's converged fits, side by side with statsmodels.

For ARMA(1,1) and ARMA(2,2) series of n = 10,000 (and any other sizes asked
for), the median time of quorvex.fit with each method and of statsmodels'
ARIMA(order=(p, 0, q), trend="c").fit() on the same series, all in one run.
Printed: the medians, statsmodels' time over the package's mle, and each
method's time over the package's mle.

    .venv/bin/python bench/fit_speed.py [--sizes 10000] [--repeats 5]
"""

import argparse
import statistics
import time
import warnings

import _quorvex
import quorvex as qv

MODELS = {(1, 1): ([0.6], [0.3]), (2, 2): ([0.5, -0.3], [0.4, 0.2])}


def timed(call, repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        call()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    from statsmodels.tsa.arima.model import ARIMA

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="10000")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--methods", default=",".join(qv.METHODS))
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    methods = args.methods.split(",")
    for n in map(int, args.sizes.split(",")):
        for (p, q), (phi, theta) in MODELS.items():
            y = _quorvex.simulate(phi, theta, 1.0, n, seed=5 + n + p)
            sm = timed(lambda y=y, p=p, q=q: ARIMA(y, order=(p, 0, q), trend="c").fit(),
                       max(1, args.repeats // 2))
            ours = {m: timed(lambda m=m, y=y, p=p, q=q: qv.fit(y, (p, q), m), args.repeats)
                    for m in methods}
            mle = ours["mle"]
            print(f"n={n} ARMA({p},{q}): statsmodels {sm * 1e3:.1f} ms, quorvex mle "
                  f"{mle * 1e3:.2f} ms -> statsmodels / mle = {sm / mle:.1f}x")
            for m in methods:
                print(f"    {m:>7}: {ours[m] * 1e3:8.2f} ms   {ours[m] / mle:5.2f} x mle")


if __name__ == "__main__":
    main()
