"""Monte Carlo of the regression coefficient of a regression with ARMA
errors under additive outliers: quorvex's default robust method beside its
mle and statsmodels' ARIMA, on the same series.

y_t = 2 x_t + u_t, u an AR(1) with phi = 0.5 and unit innovations, x standard
normal, n = 200; 10 % of the readings (at random positions) get an additive
outlier of +-4 sigma_u (random sign), sigma_u the standard deviation of u.
Reported: bias, |bias| / 2 (the target is at most 0.05) and RMSE of beta.

    taskset -c 0-11 .venv/bin/python bench/exog_robust.py [--replications 200]
"""

import argparse
import warnings

import numpy as np
from statsmodels.tsa.arima.model import ARIMA

import quorvex as qv

BETA, PHI, N = 2.0, 0.5, 200


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--replications", type=int, default=200)
    parser.add_argument("--share", type=float, default=0.10)
    parser.add_argument("--size", type=float, default=4.0)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    sigma_u = 1.0 / np.sqrt(1.0 - PHI**2)
    estimates = {"quorvex robust": [], "quorvex mle": [], "statsmodels ARIMA": []}
    for rep in range(args.replications):
        rng = np.random.default_rng(10_000 + rep)
        x = rng.normal(size=N)
        u = np.asarray(qv.simulate(N, phi=[PHI], seed=20_000 + rep))
        y = BETA * x + u
        hit = rng.choice(N, size=int(round(args.share * N)), replace=False)
        y[hit] += args.size * sigma_u * rng.choice([-1.0, 1.0], size=hit.size)
        estimates["quorvex robust"].append(qv.fit(y, (1, 0), "robust", exog=x).params["x1"])
        estimates["quorvex mle"].append(qv.fit(y, (1, 0), "mle", exog=x).params["x1"])
        sm = ARIMA(y, exog=x, order=(1, 0, 0), trend="c").fit()
        estimates["statsmodels ARIMA"].append(sm.params[1])
    print(f"n = {N}, {args.replications} replications, {args.share:.0%} additive outliers of "
          f"{args.size:g} sigma, beta = {BETA}")
    print("| estimator | bias | abs(bias) / beta | RMSE |")
    print("|---|---|---|---|")
    for name, values in estimates.items():
        values = np.asarray(values)
        bias = values.mean() - BETA
        rmse = np.sqrt(np.mean((values - BETA) ** 2))
        print(f"| {name} | {bias:+.4f} | {abs(bias) / BETA:.4f} | {rmse:.4f} |")


if __name__ == "__main__":
    main()
