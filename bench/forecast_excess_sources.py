"""Where a robust fit's one-step forecast error comes from: its estimates, or
the state its forecast starts from.

On the series of bench/forecast_accuracy.py (the same models, cells and
seeds) each fit of `robust` and `bip_mm` is forecast four ways; each column
is mean((forecast - true forecast)^2) / sigma^2 as there:
  fit      the fit's own forecast;
  state    the true parameters, with the state the fit's outputs give at them
           (FitReport outputs_at the fit's stage and scale): the state's share;
  params   the fit's estimates, with the exact Gaussian filter's state on the
           process without faulty readings: the estimates' share;
  gauss    the fit's estimates, with the exact Gaussian filter's state on the
           observed series (every reading taken in whole).
Also the coverage of the fit's 95 % intervals, and of intervals at the
Gaussian filter's one-step variance and unit sigma ("cov1", the interval a
perfect scale would give), the fit's sigma, and the robust road's pretest.

    .venv/bin/python bench/forecast_excess_sources.py [--reps 100] [--jobs 3] [--models AR(1),MA(1)]
"""

import argparse
import os
import warnings
from collections import Counter
from concurrent.futures import ProcessPoolExecutor

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import forecast_accuracy as fa  # noqa: E402
import numpy as np  # noqa: E402

METHODS = ("robust", "bip_mm")
Z = 1.959963984540054


def one_step(phi, theta, mu, sigma, state, cov):
    from quorvex import _core

    out = _core.forecast(np.asarray(phi, float), np.asarray(theta, float), mu, sigma,
                         state, cov, 1)
    return out["mean"][0], out["standard_error"][0]


def gaussian_state(y, phi, theta, mu):
    from quorvex import _core

    return _core.kalman_state(y, np.asarray(phi, float), np.asarray(theta, float), mu)


def replicate(task):
    import quorvex as qv
    from quorvex import _core

    warnings.simplefilter("ignore")
    model, rep = task
    phi, theta = fa.MODELS[model]
    p, q = len(phi), len(theta)
    out = {}
    for cell in fa.CELLS:
        y, x = fa.series(model, cell, rep)
        truth = fa.true_forecast(model, x[:fa.N])
        future = x[fa.N]
        for method in METHODS:
            try:
                res = qv.fit(y, (p, q), method)
                report = res._report
                row = res.forecast(1).iloc[0]
                at_truth = _core.outputs_at(y, p, q, report.stage, np.array(phi, float),
                                            np.array(theta, float), 0.0, report.sigma,
                                            method=report.method)
                state, _ = one_step(phi, theta, 0.0, 1.0, at_truth.state,
                                    at_truth.state_covariance)
                clean = gaussian_state(x[:fa.N], res.phi, res.theta, res.mu)
                params, se1 = one_step(res.phi, res.theta, res.mu, 1.0, clean["state"],
                                       clean["state_covariance"])
                observed = gaussian_state(y, res.phi, res.theta, res.mu)
                gauss, _ = one_step(res.phi, res.theta, res.mu, 1.0, observed["state"],
                                    observed["state_covariance"])
            except (ValueError, ArithmeticError):
                continue
            out[(cell, method)] = {
                "fit": (row["mean"] - truth) ** 2, "state": (state - truth) ** 2,
                "params": (params - truth) ** 2, "gauss": (gauss - truth) ** 2,
                "cov": abs(future - row["mean"]) <= Z * row["se"],
                "cov1": abs(future - row["mean"]) <= Z * se1,
                "sigma": report.sigma, "pretest": report.pretest or "-",
            }
    return model, out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=100)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--models", default=",".join(fa.MODELS))
    args = parser.parse_args()
    models = args.models.split(",")
    results = {}
    with ProcessPoolExecutor(args.jobs) as pool:
        tasks = [(m, r) for m in models for r in range(args.reps)]
        for model, out in pool.map(replicate, tasks, chunksize=4):
            for key, value in out.items():
                results.setdefault((model, *key), []).append(value)
    columns = ("fit", "state", "params", "gauss", "cov", "cov1", "sigma")
    print(f"{'model':10}{'cell':7}{'method':8}" + "".join(f"{c:>7}" for c in columns)
          + "  pretest")
    for model in models:
        for cell in fa.CELLS:
            for method in METHODS:
                rows = results.get((model, cell, method), [])
                if not rows:
                    continue
                means = "".join(f"{np.mean([r[c] for r in rows]):7.3f}" for c in columns)
                pretests = dict(Counter(r["pretest"] for r in rows))
                print(f"{model:10}{cell:7}{method:8}{means}  {pretests}")


if __name__ == "__main__":
    main()
