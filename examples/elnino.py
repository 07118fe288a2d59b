"""El Nino: monthly sea surface temperature anomalies, 1950-2010, fitted by
the Gaussian fit (mle) and by the robust road, as they are, with one planted
faulty reading inside the 1997-98 event, one outside it, and with a sensor
stuck for five years.

The anomalies are the temperatures less each calendar month's mean over the
61 years. The 1997-98 event (positions 568-576: 2.6 to 4.4 degrees above the
month's mean for nine months) is a genuine sustained swing that the AR
dynamics carry; a robust fit must leave it as it is, not clean it to a
decaying path, while a single faulty reading planted in it must be found and
typed AO (an additive outlier: one bad reading), its cleaned value back near
its neighbours. A run of identical readings is a data-quality flag, not a
model event: it is reported (result.stuck_runs, a row "stuck" of the
outlier table) and fitted as missing values.

Printed: for each case and method, the flags and their types, the cleaned
values over the event and the lag-1 autocorrelation of the residuals that
plot_diagnostics shows (those no outlier sets). With matplotlib, the
series and the robust fit's cleaned version around the event are saved to
elnino.png.

    python examples/elnino.py    (needs statsmodels for the data)
"""

import warnings

import numpy as np
import pandas as pd
from statsmodels.datasets import elnino

import quorvex as qv

EVENT = slice(568, 577)


def anomalies() -> pd.Series:
    data = elnino.load_pandas().data.set_index("YEAR")
    values = data.to_numpy(dtype=float)
    months = pd.period_range(f"{int(data.index[0])}-01", periods=values.size, freq="M")
    return pd.Series((values - values.mean(axis=0)).ravel(), index=months, name="anomaly")


def lag_one(res: qv.ARMAResult) -> float:
    """The lag-1 autocorrelation of the residuals that plot_diagnostics
    shows (those no outlier sets); NaN without matplotlib."""
    try:
        fig = res.plot_diagnostics(lags=1)
    except ImportError:
        return float("nan")
    return float(fig.axes[3].collections[0].get_segments()[0][1][1])


def describe(label: str, y: pd.Series, order: tuple[int, int, int]) -> dict[str, qv.ARMAResult]:
    fits = {}
    for method in ("mle", "robust"):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            res = qv.fit(y, order, method)
        fits[method] = res
        table = res.outlier_table()
        rows = ", ".join(f"{int(r.position)} {r.type}" for r in table.itertuples()) or "none"
        print(f"{label:<22} {method:<6} flags {int(res.outliers.sum()):>2}  "
              f"lag-1 {lag_one(res):+.2f}  rows: {rows}")
        for w in caught:
            print(f"{'':<29} warning: {str(w.message)[:90]}")
    robust = fits["robust"].cleaned.to_numpy()[EVENT]
    same = np.allclose(robust, y.to_numpy()[EVENT], equal_nan=True)
    print(f"{'':<29} event cleaned (robust): {np.round(robust, 2).tolist()}"
          f"{'  = the data' if same else ''}")
    return fits


def main() -> None:
    anom = anomalies()
    print(f"El Nino anomalies, {anom.size} months; the event 568-576: "
          f"{np.round(anom.to_numpy()[EVENT], 2).tolist()}\n")
    cases = {"as they are": anom}
    for position, value in [(571, 8.0), (571, -3.0), (300, 8.0)]:
        planted = anom.copy()
        planted.iloc[position] = value
        cases[f"y[{position}] = {value:g}"] = planted
    stuck = anom.copy()
    stuck.iloc[300:360] = stuck.iloc[300]
    cases["stuck 300-359"] = stuck
    shown = {}
    for order in [(1, 0, 0), (2, 0, 0), (1, 0, 1)]:
        print(f"--- ARIMA{order}")
        for label, y in cases.items():
            fits = describe(label, y, order)
            if order == (1, 0, 0):
                shown[label] = (y, fits["robust"])
        print()
    try:
        import matplotlib.pyplot as plt
    except ImportError:
        return
    fig, axes = plt.subplots(2, 1, figsize=(9, 6), sharex=True, layout="constrained")
    window = slice(540, 600)
    for ax, label in zip(axes, ["as they are", "y[571] = 8"], strict=True):
        y, res = shown[label]
        x = y.index[window].to_timestamp()
        ax.plot(x, y.to_numpy()[window], color="0.55", lw=1.2, label="anomalies")
        ax.plot(x, res.cleaned.to_numpy()[window], color="tab:blue", lw=0.9, ls="--",
                label="cleaned (robust)")
        table = res.outlier_table()
        inside = table[(table["position"] >= window.start) & (table["position"] < window.stop)]
        for row in inside.itertuples():
            ax.annotate(row.type, (y.index[row.position].to_timestamp(), y.iloc[row.position]),
                        textcoords="offset points", xytext=(4, 4), fontsize="small")
        ax.set_title(f"El Nino 1995-99, {label}: AR(1) robust")
        ax.legend(loc="upper left", fontsize="small")
    fig.savefig("elnino.png", dpi=120)
    print("saved elnino.png")


if __name__ == "__main__":
    main()
