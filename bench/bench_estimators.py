"""Times every estimator of _quorvex against statsmodels' ARIMA on the same series.

For each order (ARMA(1,1) and ARMA(2,2) by default) and each length n (500, 5000
and 50000 by default) one series is simulated with a fixed seed; each estimator
fits it several times and the median wall time is reported, with fewer repeats
for the long series. In the same run statsmodels fits
ARIMA(order=(p, 0, q), trend="c") to the same series (its exact Gaussian maximum
likelihood), and the table shows

  sm/ours   statsmodels' median time divided by the estimator's (above 1: ours is faster)
  vs mle    the estimator's median time divided by this library's own mle time

Estimators that raise RuntimeError (not available in this build) are listed as
skipped. Example of a quick run:

  .venv/bin/python bench/bench_estimators.py --sizes 500,5000 --estimators ols,mle --repeats 3
"""

import argparse
import functools
import statistics
import sys
import time
import warnings

import numpy as np

import _quorvex as qv

ALL_ESTIMATORS = ("ols", "mle", "s", "mm", "ftau", "bip_mm")
ROBUST = ("s", "mm", "ftau", "bip_mm")

# True parameters of the simulated series: stationary and invertible (the roots
# of 1 - 0.5z + 0.2z^2 and 1 + 0.4z + 0.2z^2 have modulus sqrt(5)).
TRUE_PARAMS = {
    (1, 1): ([0.6], [0.3]),
    (2, 2): ([0.5, -0.2], [0.4, 0.2]),
}
MU = 1.0


def parse_orders(text):
    orders = []
    for item in text.split(","):
        p, _, q = item.strip().partition(":")
        order = (int(p), int(q))
        if order not in TRUE_PARAMS:
            raise argparse.ArgumentTypeError(f"order {item!r}: choose from 1:1 and 2:2")
        orders.append(order)
    return orders


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="500,5000,50000",
                        help="comma-separated series lengths (default: %(default)s)")
    parser.add_argument("--orders", type=parse_orders, default=parse_orders("1:1,2:2"),
                        help="comma-separated p:q orders among 1:1 and 2:2 (default: 1:1,2:2)")
    parser.add_argument("--estimators", default=",".join(ALL_ESTIMATORS),
                        help="comma-separated estimators (default: %(default)s)")
    parser.add_argument("--repeats", type=int, default=5,
                        help="timed runs per fit for n below --large (default: %(default)s)")
    parser.add_argument("--large-repeats", type=int, default=2,
                        help="timed runs per fit for n at or above --large (default: %(default)s)")
    parser.add_argument("--large", type=int, default=50000,
                        help="length from which --large-repeats applies (default: %(default)s)")
    parser.add_argument("--no-statsmodels", action="store_true", help="skip the statsmodels fits")
    parser.add_argument("--seed", type=int, default=12345, help="seed of the simulated series")
    args = parser.parse_args(argv)
    args.sizes = [int(s) for s in args.sizes.split(",") if s.strip()]
    args.estimators = [e.strip() for e in args.estimators.split(",") if e.strip()]
    unknown = [e for e in args.estimators if e not in ALL_ESTIMATORS]
    if unknown:
        parser.error(f"unknown estimators {unknown}; choose from {', '.join(ALL_ESTIMATORS)}")
    if min(args.repeats, args.large_repeats) < 1:
        parser.error("repeats must be at least 1")
    return args


def median_time(fn, repeats):
    """Median wall time of `repeats` calls of fn(), and the last return value."""
    times, value = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        value = fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times), value


def statsmodels_fit(y, p, q):
    from statsmodels.tsa.arima.model import ARIMA

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return ARIMA(y, order=(p, 0, q), trend="c").fit()


def fmt_ms(seconds):
    return "-" if seconds is None else f"{1e3 * seconds:.2f}"


def fmt_ratio(x):
    return "-" if x is None else f"{x:.2f}"


def print_table(header, rows):
    widths = [max(len(str(r[i])) for r in (header, *rows)) for i in range(len(header))]
    cells = enumerate(zip(header, widths, strict=True))
    print("  ".join(h.rjust(w) if i >= 3 else h.ljust(w) for i, (h, w) in cells))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(str(c).rjust(w) if i >= 3 else str(c).ljust(w)
                        for i, (c, w) in enumerate(zip(r, widths, strict=True))))
    sys.stdout.flush()


def main(argv=None):
    args = parse_args(argv)
    if not args.no_statsmodels:
        import statsmodels
        sm_version = statsmodels.__version__
    else:
        sm_version = "not run"
    print(f"_quorvex benchmark: numpy {np.__version__}, statsmodels {sm_version}, "
          f"repeats {args.repeats} (n >= {args.large}: {args.large_repeats}); "
          "times are medians in ms")
    print()

    header = ("order", "n", "estimator", "runs", "median ms", "conv", "statsmodels ms", "sm/ours",
              "vs mle")
    rows = []
    skipped = {}
    for p, q in args.orders:
        phi, theta = TRUE_PARAMS[(p, q)]
        for n in args.sizes:
            repeats = args.large_repeats if n >= args.large else args.repeats
            y = qv.simulate(phi=phi, theta=theta, mu=MU, n=n, seed=args.seed + 1000 * p + n)
            model = qv.arma_model(y, p, q)

            sm_time = None
            if not args.no_statsmodels:
                sm_time, _ = median_time(functools.partial(statsmodels_fit, y, p, q), repeats)

            times = {}
            group = []
            for name in args.estimators:
                estimator = getattr(qv, name, None)
                if estimator is None:
                    skipped[name] = "not in this build of the module"
                    continue
                try:
                    estimator(model)  # warm-up; also finds placeholders before timing
                except RuntimeError as err:
                    skipped[name] = str(err)
                    continue
                seconds, fit = median_time(functools.partial(estimator, model), repeats)
                times[name] = seconds
                group.append((name, seconds, fit.result.convergence))

            mle_time = times.get("mle")
            for name, seconds, converged in group:
                rows.append((
                    f"ARMA({p},{q})", n, name, repeats, fmt_ms(seconds),
                    "yes" if converged else "no", fmt_ms(sm_time),
                    fmt_ratio(sm_time / seconds if sm_time is not None and seconds > 0 else None),
                    fmt_ratio(seconds / mle_time if name in ROBUST and mle_time else None),
                ))
            if not group and sm_time is not None:
                rows.append((f"ARMA({p},{q})", n, "(none)", repeats, "-", "-", fmt_ms(sm_time),
                             "-", "-"))
            print(f"done: ARMA({p},{q}), n = {n}", file=sys.stderr, flush=True)

    print_table(header, rows)
    for name, why in skipped.items():
        print(f"skipped {name}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
