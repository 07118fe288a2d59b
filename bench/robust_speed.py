"""Times the package's robust default against its Gaussian ML, side by side.

For each order (ARMA(1,1) and ARMA(2,2) by default) several series of length n
(5000 by default) are simulated with fixed seeds, each with a tenth of
additive outliers of 4 innovation standard deviations or clean (--rate 0);
every series is fitted by quorvex.fit with method "mle" and with the robust
methods asked for (default start: robust starts for the robust methods), each
fit repeated and its median wall time kept. The table shows the median over
the series of each method's time and of its ratio to mle's on the same series.

  .venv/bin/python bench/robust_speed.py --n 5000 --series 5 --repeats 3
"""

import argparse
import statistics
import time

import numpy as np

import _quorvex
import quorvex as qv

TRUE_PARAMS = {
    (1, 1): ([0.5], [0.5]),
    (2, 2): ([0.5, -0.3], [0.4, 0.2]),
}


def timed(y, order, method, start, repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        qv.fit(y, order, method, start=start)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--n", type=int, default=5000)
    ap.add_argument("--orders", default="1:1,2:2")
    ap.add_argument("--series", type=int, default=5)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--rate", type=float, default=0.10)
    ap.add_argument("--methods", default="robust,bip_mm",
                    help="robust methods to time against mle (default: %(default)s)")
    ap.add_argument("--start", default="auto")
    a = ap.parse_args(argv)
    methods = [m for m in a.methods.split(",") if m]
    print(f"# n={a.n} series={a.series} repeats={a.repeats} rate={a.rate} start={a.start}")
    print(f"{'order':<8}{'method':<10}{'median ms':>12}{'x mle':>10}")
    for item in a.orders.split(","):
        p, q = (int(v) for v in item.split(":"))
        phi, theta = TRUE_PARAMS[(p, q)]
        times = {m: [] for m in ["mle"] + methods}
        for s in range(a.series):
            y = _quorvex.simulate(phi, theta, 0.0, a.n, seed=100 + s)
            rng = np.random.default_rng(s)
            k = round(a.rate * a.n)
            y[rng.choice(a.n, k, replace=False)] += 4.0 * rng.choice([-1.0, 1.0], k)
            times["mle"].append(timed(y, (p, q), "mle", "auto", a.repeats))
            for m in methods:
                times[m].append(timed(y, (p, q), m, a.start, a.repeats))
        base = np.array(times["mle"])
        for m, ts in times.items():
            ratio = statistics.median(np.array(ts) / base)
            print(f"({p},{q})   {m:<10}{1000 * statistics.median(ts):>12.1f}{ratio:>10.1f}")


if __name__ == "__main__":
    main()
