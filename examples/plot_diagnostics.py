"""The diagnostics of a fit: standardised residuals over time with the outlier
threshold, their histogram against the normal density, a normal Q-Q plot and
the autocorrelations of the residuals. A robust fit leaves the faulty readings
as isolated large scores and the rest close to normal and uncorrelated.

    python examples/plot_diagnostics.py
"""

import matplotlib.pyplot as plt
import pandas as pd

import quorvex as qv

dates = pd.date_range("2024-01-01", periods=240, freq="D")
y = qv.simulate(240, phi=[0.7], theta=[0.3], mu=20.0, sigma=0.5, seed=7, index=dates)
y.iloc[[40, 120, 200]] += [4.0, -5.0, 6.0]

res = qv.fit(y, order=(1, 1), method="robust")

res.plot_diagnostics(lags=20, fig=plt.figure(figsize=(9, 6), layout="constrained"))
plt.show()
