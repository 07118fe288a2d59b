"""A day-by-day sensor series with a few faulty readings, through quorvex.

The series is 18 months of daily readings of a sensor whose level wanders as an
ARMA(1, 1) process (y_t - 20 = 0.7 (y_(t-1) - 20) + e_t + 0.3 e_(t-1), innovations
of 0.5 units), simulated with a fixed seed, with five faulty readings (spikes of
4 to 8 units, one of them on the last day). The demo chooses the order with the
robust information criterion, fits it with the recommended robust road, prints
the summary (estimates, standard errors, intervals) and the flagged dates next
to the planted ones, forecasts two weeks (compared with the Gaussian maximum
likelihood fit, whose forecast the last spike throws), compares every
estimator side by side, fits a fleet of 500 such sensors on every core in one
call, and writes a picture of the fit and of its diagnostics.

    python examples/demo.py [--output-dir DIR] [--fleet N]   (defaults: build/demo, 500)
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

import quorvex as qv

SEED = 20240611
START = "2023-01-01"
DAYS = 540
# Faulty readings: date -> offset added to the reading.
SPIKES = {
    "2023-03-14": 6.0,
    "2023-07-02": -5.0,
    "2023-11-20": 8.0,
    "2024-02-09": -4.0,
    "2024-06-23": 6.0,  # the last day
}


def make_fleet(count: int, days: int = 365) -> pd.DataFrame:
    """`count` sensors like the first one, each with 2% faulty readings, in the
    long format of statsforecast (unique_id, ds, y)."""
    rng = np.random.default_rng(SEED)
    dates = pd.date_range(START, periods=days, freq="D")
    frames = []
    for k in range(count):
        y = qv.simulate(days, phi=[0.7], theta=[0.3], mu=20.0, sigma=0.5, seed=SEED + 1 + k)
        faulty = rng.random(days) < 0.02
        y = y + faulty * rng.choice([-1.0, 1.0], days) * rng.uniform(3.0, 8.0, days)
        frames.append(pd.DataFrame({"unique_id": f"sensor-{k:04d}", "ds": dates, "y": y}))
    return pd.concat(frames, ignore_index=True)


def make_series() -> pd.Series:
    dates = pd.date_range(START, periods=DAYS, freq="D", name="date")
    y = qv.simulate(DAYS, phi=[0.7], theta=[0.3], mu=20.0, sigma=0.5, seed=SEED, index=dates,
                    name="reading")
    for day, offset in SPIKES.items():
        y[pd.Timestamp(day)] += offset
    return y


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_dir = Path(__file__).resolve().parents[1] / "build" / "demo"
    parser.add_argument("--output-dir", default=default_dir, type=Path,
                        help="where the pictures go (default: build/demo)")
    parser.add_argument("--fleet", default=500, type=int,
                        help="how many sensors the batch fit takes (default: 500)")
    args = parser.parse_args()

    y = make_series()
    print(f"Daily readings {y.index[0]:%Y-%m-%d} .. {y.index[-1]:%Y-%m-%d} (n = {y.size}), "
          f"{len(SPIKES)} faulty readings planted.\n")

    selection = qv.select_order(y, max_ar=2, max_ma=2, method="robust")
    print("Robust BIC of every order (rows p, columns q):")
    print(selection.table.to_string(float_format=lambda v: f"{v:.1f}"))
    print(f"Chosen order: {selection.order}\n")

    res = qv.fit(y, order=selection.order, method="robust")
    print(res.summary())
    print()

    flagged = {f"{d:%Y-%m-%d}" for d in res.outliers[res.outliers].index}
    planted = set(SPIKES)
    print(f"Flagged dates:  {', '.join(sorted(flagged)) or 'none'}")
    print(f"Planted dates:  {', '.join(sorted(planted))}")
    print(f"Found {len(flagged & planted)} of {len(planted)} planted; "
          f"{len(flagged - planted)} other dates flagged.")
    print("What kind of outlier each flag looks like (AO: a faulty reading, IO: a genuine shock, "
          "LS: a level shift, TC: a temporary change):")
    table = res.outlier_table()
    table.index = table.index.strftime("%Y-%m-%d")
    print(table.round(2).to_string())
    last = y.index[-1]
    print(f"Last day: reading {y[last]:.2f}, cleaned {res.cleaned[last]:.2f}.\n")

    steps = 14
    robust = res.forecast(steps)
    classical = qv.fit(y, order=selection.order, method="mle").forecast(steps)
    table = pd.DataFrame({
        "robust": robust["mean"], "lower": robust["lower"], "upper": robust["upper"],
        "mle": classical["mean"],
    })
    print(f"Forecast of the next {steps} days (robust with 95% interval; mle for comparison):")
    print(table.head(7).to_string(float_format=lambda v: f"{v:.3f}"))
    print("...\n")

    print("Every estimator on the same series (truth: ar.L1 0.7, ma.L1 0.3, mean 20, sigma 0.5):")
    every = (*qv.METHODS,)
    print(qv.compare(y, order=(1, 1), methods=every).to_string(float_format=lambda v: f"{v:.4f}"))
    print()

    fleet = make_fleet(args.fleet)
    began = time.perf_counter()
    fits = qv.fit_many(fleet, order=(1, 1), method="robust", n_jobs=-1)
    seconds = time.perf_counter() - began
    print(f"A fleet of {fits.shape[0]:,} sensors (365 days each, 2% faulty readings), "
          f"method='robust' on every core: {seconds:.1f} s.")
    print(fits[["ar.L1", "ma.L1", "mean", "sigma", "n_outliers"]].describe()
          .loc[["mean", "std", "min", "max"]].to_string(float_format=lambda v: f"{v:.3f}"))
    print(f"Status: {fits['status'].value_counts().to_dict()}\n")

    try:
        fig = res.plot(steps=30)
        diagnostics = res.plot_diagnostics()
    except ImportError as err:
        print(f"No pictures: {err}")
        return 0
    args.output_dir.mkdir(parents=True, exist_ok=True)
    fit_png = args.output_dir / "demo_fit.png"
    diag_png = args.output_dir / "demo_diagnostics.png"
    fig.savefig(fit_png, dpi=110)
    diagnostics.savefig(diag_png, dpi=90)
    print(f"Pictures written to {fit_png} and {diag_png}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
