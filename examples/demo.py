"""A day-by-day sensor series with a few faulty readings, through quorvex.

The series is 18 months of daily readings of a sensor whose level wanders as an
ARMA(1, 1) process (y_t - 20 = 0.7 (y_(t-1) - 20) + e_t + 0.3 e_(t-1), innovations
of 0.5 units), simulated with a fixed seed, with five faulty readings (spikes of
4 to 8 units, one of them on the last day). The demo fits it with the robust
BIP-MM estimator, prints the summary and the flagged dates next to the planted
ones, forecasts two weeks (compared with the Gaussian maximum likelihood fit,
whose forecast the last spike throws), compares every estimator side by side,
and writes a picture of the fit and of its diagnostics.

    python examples/demo.py [--output-dir DIR]     (default: build/demo)
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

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
    args = parser.parse_args()

    y = make_series()
    print(f"Daily readings {y.index[0]:%Y-%m-%d} .. {y.index[-1]:%Y-%m-%d} (n = {y.size}), "
          f"{len(SPIKES)} faulty readings planted.\n")

    res = qv.fit(y, order=(1, 1), method="bip_mm")
    print(res.summary())
    print()

    flagged = {f"{d:%Y-%m-%d}" for d in res.outliers[res.outliers].index}
    planted = set(SPIKES)
    print(f"Flagged dates:  {', '.join(sorted(flagged)) or 'none'}")
    print(f"Planted dates:  {', '.join(sorted(planted))}")
    print(f"Found {len(flagged & planted)} of {len(planted)} planted; "
          f"{len(flagged - planted)} other dates flagged.")
    last = y.index[-1]
    print(f"Last day: reading {y[last]:.2f}, cleaned {res.cleaned[last]:.2f}.\n")

    steps = 14
    robust = res.forecast(steps)
    classical = qv.fit(y, order=(1, 1), method="mle").forecast(steps)
    table = pd.DataFrame({
        "bip_mm": robust["mean"], "lower": robust["lower"], "upper": robust["upper"],
        "mle": classical["mean"],
    })
    print(f"Forecast of the next {steps} days (bip_mm with 95% interval; mle for comparison):")
    print(table.head(7).to_string(float_format=lambda v: f"{v:.3f}"))
    print("...\n")

    print("Every estimator on the same series (truth: ar.L1 0.7, ma.L1 0.3, mean 20, sigma 0.5):")
    print(qv.compare(y, order=(1, 1)).to_string(float_format=lambda v: f"{v:.4f}"))
    print()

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
