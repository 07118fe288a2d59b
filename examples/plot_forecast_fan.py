"""A forecast fan: the last weeks of a series and its forecasts with 50%, 80%
and 95% prediction intervals, from one fit. The intervals widen towards the
stationary spread of the series as the horizon grows.

    python examples/plot_forecast_fan.py
"""

import matplotlib.pyplot as plt
import pandas as pd

import quorvex as qv

dates = pd.date_range("2024-01-01", periods=240, freq="D")
y = qv.simulate(240, phi=[0.8], theta=[0.3], mu=20.0, sigma=0.5, seed=11, index=dates)

res = qv.fit(y, order=(1, 1), method="mle")

fig, ax = plt.subplots(figsize=(9, 4), layout="constrained")
recent = y.iloc[-60:]
ax.plot(recent.index, recent.to_numpy(), color="0.3", lw=1.0, label="series")
for alpha, shade in ((0.05, 0.15), (0.20, 0.25), (0.50, 0.35)):
    fc = res.forecast(30, alpha=alpha)
    ax.fill_between(fc.index, fc["lower"], fc["upper"], color="tab:green", alpha=shade,
                    lw=0, label=f"{100 * (1 - alpha):g}% interval")
ax.plot(fc.index, fc["mean"], color="tab:green", lw=1.5, label="forecast")
ax.axhline(res.mu, color="0.6", lw=0.8, ls=":", label="estimated mean")
ax.set_title("Forecasts of an ARMA(1, 1) fitted by mle, 30 days ahead")
ax.legend(loc="upper left", fontsize="small")
plt.show()
