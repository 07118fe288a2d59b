"""The package's outputs before and after a change of its numerics, side by side.

Fits a fixed set of series (ARMA orders 1..2, lengths 60 to 5,000, a series
with additive outliers, one with gaps for mle, one integrated series) with
every method, 300 short random ARMA series with mle (where the likelihood
most often has several maxima), and a batch through fit_many, in two fresh interpreters: one on
an earlier build (a directory put first on sys.path, as made by
scripts/previous_build.sh or a copy of an earlier install), one on the
installed package. Printed: for each output (params, sigma, bse, loglik,
residuals, forecasts, the batch's estimates), the largest absolute difference
over all fits and where it is, and whether every one is within --tol. A fit
that reaches a better optimum of its criterion (lower criterion) is listed
with the improvement instead of counted as a difference.

    .venv/bin/python bench/fit_floor_check.py --previous /work/prev-site [--tol 1e-5]

Exit status 1 when a difference beyond --tol is not a better optimum.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

ORDERS = [(1, 0), (0, 1), (1, 1), (2, 1), (2, 2)]
LENGTHS = [60, 200, 1000, 5000]
SWEEP = 300  # short random ARMA series fitted by mle


def series_set():
    """(name, y, order) of every fit, seeded; the same in both interpreters."""
    import _quorvex

    coefficients = {
        (1, 0): ([0.7], []),
        (0, 1): ([], [0.5]),
        (1, 1): ([0.6], [0.3]),
        (2, 1): ([0.5, 0.2], [0.4]),
        (2, 2): ([0.5, -0.3], [0.4, 0.2]),
    }
    out = []
    for (p, q), (phi, theta) in coefficients.items():
        for n in LENGTHS:
            y = np.asarray(_quorvex.simulate(phi, theta, 1.0, n, seed=11 + n + 7 * p + q)) + 2.0
            out.append((f"arma{p}{q}_n{n}", y, (p, q)))
    y = np.asarray(_quorvex.simulate([0.6], [0.3], 1.0, 300, seed=3)) + 5.0
    y[[40, 41, 150, 220]] += [8.0, -6.0, 9.0, 7.0]
    out.append(("outliers_n300", y, (1, 1)))
    return out


def run_fits(path):
    """Every output of every fit, as plain lists (run in a child interpreter)."""
    import warnings

    import quorvex as qv

    warnings.simplefilter("ignore")
    results = {}

    def record(key, fit):
        forecast = fit.forecast(5)
        results[key] = {
            "params": np.asarray(fit.params, dtype=float).tolist(),
            "sigma": float(fit.sigma),
            "bse": np.asarray(fit.bse, dtype=float).tolist(),
            "loglik": float(fit.loglik),
            "criterion": float(fit.criterion),
            "residuals": np.asarray(fit.residuals, dtype=float).tolist(),
            "forecast": np.asarray(forecast[["mean", "se"]], dtype=float).ravel().tolist(),
        }

    for name, y, order in series_set():
        for method in qv.METHODS:
            if len(y) > 1000 and method not in ("mle", "ols", "robust"):
                continue
            try:
                record(f"{name}/{method}", qv.fit(y, order, method))
            except Exception as error:  # noqa: BLE001 - both builds must fail alike
                results[f"{name}/{method}"] = {"error": type(error).__name__}
    import _quorvex

    # Many short series, where the likelihood most often has several maxima
    # and the road's starts end in different ones.
    rng = np.random.default_rng(2024)
    for i in range(SWEEP):
        p, q = ORDERS[i % len(ORDERS)]
        n = (50, 100, 200)[i % 3]
        phi = list(rng.uniform(-0.5, 0.5, p))
        theta = list(rng.uniform(-0.6, 0.6, q))
        try:
            y = np.asarray(_quorvex.simulate(phi, theta, 1.0, n, seed=500 + i))
        except ValueError:  # not stationary or not invertible: no such series
            continue
        try:
            record(f"sweep{i}_arma{p}{q}_n{n}/mle", qv.fit(y, (p, q), "mle"))
        except Exception as error:  # noqa: BLE001
            results[f"sweep{i}_arma{p}{q}_n{n}/mle"] = {"error": type(error).__name__}

    gaps = np.asarray(_quorvex.simulate([0.6], [0.3], 1.0, 400, seed=9))
    gaps[[10, 11, 12, 200, 399]] = np.nan
    record("gaps_n400/mle", qv.fit(gaps, (1, 1), "mle", missing="skip"))
    walk = np.cumsum(np.asarray(_quorvex.simulate([0.5], [0.2], 1.0, 300, seed=4)))
    for method in ("mle", "robust"):
        record(f"integrated_n300/{method}", qv.fit(walk, (1, 1, 1), method))
    batch = np.stack(
        [np.asarray(_quorvex.simulate([0.6], [0.3], 1.0, 200, seed=100 + i)) for i in range(64)]
    )
    for method in ("mle", "robust"):
        table = qv.fit_many(batch, (1, 1), method, n_jobs=2)
        columns = [c for c in ("ar.L1", "ma.L1", "mean", "sigma") if c in table.columns]
        results[f"batch/{method}"] = {
            "estimates": np.asarray(table[columns], dtype=float).ravel().tolist()
        }
    with open(path, "w") as f:
        json.dump(results, f)


def outputs_of(site):
    """Runs run_fits in a fresh interpreter with `site` first on sys.path (None:
    the installed package)."""
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        path = f.name
    env = dict(os.environ)
    if site is not None:
        env["PYTHONPATH"] = os.pathsep.join([site, os.path.dirname(os.path.abspath(__file__))])
    else:
        env["PYTHONPATH"] = os.path.dirname(os.path.abspath(__file__))
    code = f"import fit_floor_check as c; c.run_fits({path!r})"
    subprocess.run([sys.executable, "-c", code], env=env, check=True, timeout=1800)
    with open(path) as f:
        out = json.load(f)
    os.unlink(path)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--previous", default="/work/prev-site")
    parser.add_argument("--tol", type=float, default=1e-5)
    args = parser.parse_args()
    before = outputs_of(args.previous)
    after = outputs_of(None)
    largest = {}
    better = []
    failures = []
    for key in sorted(before):
        old, new = before[key], after.get(key)
        if new is None or ("error" in old) != ("error" in new):
            failures.append(f"{key}: {old.get('error', 'fit')} before, "
                            f"{'missing' if new is None else new.get('error', 'fit')} after")
            continue
        if "error" in old:
            continue
        improved = "criterion" in old and new["criterion"] < old["criterion"] - 1e-9 * max(
            1.0, abs(old["criterion"])
        )
        for name, value in old.items():
            a = np.atleast_1d(np.asarray(value, dtype=float))
            b = np.atleast_1d(np.asarray(new[name], dtype=float))
            if a.shape != b.shape:
                failures.append(f"{key} {name}: shape {a.shape} before, {b.shape} after")
                continue
            both_nan = np.isnan(a) & np.isnan(b)
            diff = np.where(both_nan, 0.0, np.abs(a - b))
            worst = float(np.nanmax(np.where(np.isnan(diff), np.inf, diff))) if diff.size else 0.0
            if improved:
                continue
            if worst > largest.get(name, (-1.0, ""))[0]:
                largest[name] = (worst, key)
            if worst > args.tol:
                failures.append(f"{key} {name}: differs by {worst:.3g}")
        if improved:
            better.append(f"{key}: criterion {old['criterion']:.10g} -> {new['criterion']:.10g}")
    print(f"{len(before)} fits compared (tolerance {args.tol:g})")
    for name, (worst, key) in sorted(largest.items()):
        print(f"  {name:>10}: largest difference {worst:.3g} ({key})")
    for line in better:
        print(f"  better optimum: {line}")
    for line in failures:
        print(f"  BEYOND TOLERANCE: {line}")
    overall = max((w for w, _ in largest.values()), default=0.0)
    print(f"largest difference of any output: {overall:.3g}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
