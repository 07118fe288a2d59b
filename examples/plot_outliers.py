"""Outliers and the cleaned series: the scores of a Gaussian fit and of a robust
fit of the same series with five faulty readings (2.5 to 4 units, five to eight
innovation standard deviations). The Gaussian fit inflates its scale with the
outliers, so its scores shrink: it misses the smallest fault and flags the
reading after another, into whose prediction error the fault is carried. The
robust fit's scores single out the five faults, and its cleaned series replaces
exactly the flagged readings.

    python examples/plot_outliers.py
"""

import matplotlib.pyplot as plt
import pandas as pd

import quorvex as qv

dates = pd.date_range("2024-01-01", periods=240, freq="D")
y = qv.simulate(240, phi=[0.7], theta=[0.3], mu=20.0, sigma=0.5, seed=3, index=dates)
planted = [30, 75, 130, 170, 215]
y.iloc[planted] += [2.5, -3.0, 4.0, -2.5, 3.0]

fits = {method: qv.fit(y, order=(1, 1), method=method) for method in ("mle", "robust")}

fig, axes = plt.subplots(3, 1, figsize=(9, 7.5), sharex=True, layout="constrained")
for ax, (method, res) in zip(axes[:2], fits.items(), strict=True):
    flagged = res.outliers.to_numpy()
    ax.plot(res.scores.index, res.scores.to_numpy(), color="tab:blue", lw=0.7)
    ax.scatter(res.scores.index[flagged], res.scores.to_numpy()[flagged], color="tab:red",
               marker="x", zorder=3, label=f"flagged ({flagged.sum()})")
    for level in (-res.outlier_threshold, res.outlier_threshold):
        ax.axhline(level, color="tab:red", lw=0.8, ls="--")
    ax.set_title(f"Scores of the {method} fit (sigma = {res.sigma:.3f})")
    ax.legend(loc="upper left", fontsize="small")

ax = axes[2]
robust = fits["robust"]
ax.plot(y.index, y.to_numpy(), color="0.6", lw=0.9, label="series")
ax.plot(y.index, robust.cleaned.to_numpy(), color="tab:blue", lw=0.9, label="cleaned (robust)")
ax.scatter(y.index[planted], y.to_numpy()[planted], facecolors="none", edgecolors="black",
           s=60, label="planted faults")
ax.set_title("The series and its cleaned version")
ax.legend(loc="upper left", fontsize="small")
plt.show()
