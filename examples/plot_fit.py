"""The picture of a fit: a daily series with three faulty readings, fitted by
the robust road. The flagged readings are marked, the cleaned series runs
through them, and a forecast fan of two weeks continues the dates.

    python examples/plot_fit.py
"""

import matplotlib.pyplot as plt
import pandas as pd

import quorvex as qv

dates = pd.date_range("2024-01-01", periods=240, freq="D")
y = qv.simulate(240, phi=[0.7], theta=[0.3], mu=20.0, sigma=0.5, seed=7, index=dates)
y.iloc[[40, 120, 200]] += [4.0, -5.0, 6.0]

res = qv.fit(y, order=(1, 1), method="robust")

fig, ax = plt.subplots(figsize=(9, 4), layout="constrained")
res.plot(steps=14, ax=ax)
plt.show()
