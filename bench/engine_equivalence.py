"""Every number a caller sees from a fit, recorded on one build and compared on
another: the check that a change to the estimation engine changes no result.

    python bench/engine_equivalence.py --save before.npz     # on the old build
    python bench/engine_equivalence.py --compare before.npz  # on the new one

Cases: AR(1), MA(1), ARMA(1,1) and ARMA(2,1) series (n = 200), clean and with
5 % additive outliers of 6 sigma, a series with gaps, an ARIMA(1,1,1) with a
regressor, a seasonal model, fixed values and a batch through fit_many; for
each method: the estimates, standard errors, scale, criterion, log-likelihood,
status, residuals, cleaned series, flags, outlier table and a forecast with
its standard errors. --compare reports every number that moved by more than
--tol (absolute, after dividing by max(1, |value|)) and exits 1 if any did.
--time also prints the median time of each method's fits (of --repeats runs)."""

from __future__ import annotations

import argparse
import sys
import time
import warnings

import numpy as np
import pandas as pd
from arma_recursion import arma

import quorvex as qv

METHODS = ("ols", "mle", "s", "mm", "ftau", "bip_mm", "robust")


def series() -> dict[str, tuple[np.ndarray, tuple[int, int]]]:
    rng = np.random.default_rng(20270101)
    out = {}
    for name, phi, theta, order in [
        ("ar1", [0.6], [], (1, 0)),
        ("ma1", [], [0.5], (0, 1)),
        ("arma11", [0.7], [-0.3], (1, 1)),
        ("arma21", [0.5, 0.2], [0.4], (2, 1)),
    ]:
        x = arma(phi, theta, rng.standard_normal(300))[100:] + 1.5
        out[name] = (x, order)
        dirty = x.copy()
        idx = rng.choice(200, 10, replace=False)
        dirty[idx] += 6.0 * rng.choice([-1.0, 1.0], 10)
        out[name + "_ao"] = (dirty, order)
    return out


def record(res: object, prefix: str, into: dict[str, np.ndarray], **future: object) -> None:
    def put(key: str, value: object) -> None:
        into[f"{prefix}/{key}"] = np.asarray(value, dtype=float)

    put("params", res.params.values)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        put("bse", res.bse.values)
    put("sigma", res.sigma)
    put("criterion", res.criterion)
    put("loglik", res.loglik)
    put("converged", res.converged)
    into[f"{prefix}/status"] = np.asarray(res.status)
    put("resid", res.resid)
    put("fitted", res.fittedvalues)
    put("cleaned", res.cleaned)
    put("flags", res.outliers)
    fc = res.forecast(5, **future)
    put("forecast", fc["mean"].values)
    put("forecast_se", fc["se"].values)
    try:
        table = res.outlier_table()
        put("table_position", table["position"].values)
        put("table_size", table["size"].values)
        put("table_statistic", table["statistic"].values)
        into[f"{prefix}/table_type"] = table["type"].to_numpy(dtype=str)
    except Exception as exc:  # a method without typing: record that it refuses
        into[f"{prefix}/table_error"] = np.asarray(type(exc).__name__)


def run(timing: bool, repeats: int) -> dict[str, np.ndarray]:
    out: dict[str, np.ndarray] = {}
    times: dict[str, list[float]] = {m: [] for m in METHODS}
    cases = series()
    for method in METHODS:
        for name, (y, order) in cases.items():
            best = np.inf
            for _ in range(repeats if timing else 1):
                t0 = time.perf_counter()
                res = qv.fit(y, order, method=method)
                best = min(best, time.perf_counter() - t0)
            times[method].append(best)
            record(res, f"{method}/{name}", out)
        y, _ = cases["arma11_ao"]
        gappy = y.copy()
        gappy[[20, 21, 77, 150]] = np.nan
        x = np.sin(np.arange(200) / 7.0)
        walk = np.cumsum(cases["arma11"][0] - 1.5) + 2.0 * x
        seas = cases["ar1"][0] + 2.0 * np.sin(np.arange(200) * 2 * np.pi / 12)
        extra = [
            ("gaps", gappy, (1, 1), {"missing": "skip"}, {}),
            ("fixed", y, (1, 1), {"fixed": {"ar.L1": 0.5}}, {}),
            ("exog", walk, (1, 1, 1), {"exog": x}, {"exog": np.sin(np.arange(200, 205) / 7.0)}),
            ("seasonal", seas, (1, 0), {"seasonal_order": (0, 1, 1, 12)}, {}),
        ]
        for name, data, order, options, future in extra:
            try:
                res = qv.fit(data, order, method=method, **options)
            except ValueError as exc:  # a combination the method refuses
                out[f"{method}/{name}/refused"] = np.asarray(str(exc))
                continue
            record(res, f"{method}/{name}", out, **future)
    frame = pd.DataFrame(
        {
            "unique_id": np.repeat(list(cases), 200),
            "ds": np.tile(np.arange(200), len(cases)),
            "y": np.concatenate([y for y, _ in cases.values()]),
        }
    )
    for method in METHODS:
        many = qv.fit_many(frame, (1, 1), method=method, n_jobs=1)
        numeric = many.select_dtypes("number")
        for col in numeric:
            out[f"many/{method}/{col}"] = numeric[col].to_numpy(dtype=float)
        if "status" in many:
            out[f"many/{method}/status"] = many["status"].to_numpy(dtype=str)
    if timing:
        print(f"median of best-of-{repeats} fit times over the {len(cases)} series (ms):")
        for method in METHODS:
            print(f"  {method:7s} {1e3 * np.median(times[method]):8.2f}")
    return out


def compare(
    now: dict[str, np.ndarray], before: dict[str, np.ndarray], tol: float, statuses: bool
) -> int:
    bad = 0
    for key in sorted(set(before) | set(now)):
        if key not in now or key not in before:
            print(f"{key}: only {'before' if key in before else 'now'}")
            bad += 1
            continue
        a, b = before[key], now[key]
        if a.dtype.kind in "US" or b.dtype.kind in "US":
            if statuses and not np.array_equal(a, b):
                print(f"{key}: {a!r} -> {b!r}")
            continue
        if a.shape != b.shape:
            print(f"{key}: shape {a.shape} -> {b.shape}")
            bad += 1
            continue
        both_nan = np.isnan(a) & np.isnan(b)
        diff = np.where(both_nan, 0.0, np.abs(a - b) / np.maximum(1.0, np.abs(a)))
        worst = np.nanmax(diff) if diff.size else 0.0
        if not np.isfinite(worst) or worst > tol:
            print(f"{key}: moved by {worst:.3g}")
            bad += 1
    print(f"{bad} of {len(before)} records moved by more than {tol:g}")
    return 1 if bad else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--save")
    parser.add_argument("--compare")
    parser.add_argument("--tol", type=float, default=1e-5)
    parser.add_argument("--statuses", action="store_true", help="also print changed status texts")
    parser.add_argument("--time", action="store_true")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    now = run(args.time, args.repeats)
    if args.save:
        np.savez(args.save, **now)
        print(f"saved {len(now)} records to {args.save}")
    if args.compare:
        with np.load(args.compare) as data:
            before = {k: data[k] for k in data.files}
        return compare(now, before, args.tol, args.statuses)
    return 0


if __name__ == "__main__":
    sys.exit(main())
