"""The smoke test of an installed wheel (scripts/wheel_check.sh): fit, forecast
and summary through the package, and the two modules loaded from the install.

Runs in a clean virtual environment outside the repository; exits non-zero
(an AssertionError) on the first fault.
"""

import importlib.machinery
import sys
from pathlib import Path

import numpy as np

import _quorvex
import quorvex as qv
from quorvex import _core

# Both modules are CPython extension modules of this interpreter, loaded from
# the environment (not from a source tree).
for module in (_quorvex, _core):
    path = Path(module.__file__)
    assert path.name.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)), path
    assert f"cpython-{sys.version_info.major}{sys.version_info.minor}" in path.name, path
    assert Path(sys.prefix) in path.parents, (path, sys.prefix)

# An AR(1) series of 400 values with phi = 0.6, mean 10, unit innovations and
# three gross outliers. The robust fit must recover phi and the mean within a
# few standard errors of a series this long (about 0.04 and 0.13).
n, phi, mu = 400, 0.6, 10.0
rng = np.random.default_rng(2024)
e = rng.standard_normal(n + 100)
x = np.zeros(n + 100)
for t in range(1, n + 100):
    x[t] = phi * x[t - 1] + e[t]
y = mu + x[100:]
y[[50, 200, 350]] += 15.0

res = qv.fit(y, order=(1, 0), method="robust")
assert res.converged, res.status
assert abs(res.params["ar.L1"] - phi) < 0.15, res.params
assert abs(res.params["mean"] - mu) < 0.5, res.params
flagged = set(np.flatnonzero(res.outliers.to_numpy()))
assert {50, 200, 350} <= flagged, flagged
summary = str(res.summary())
assert "ar.L1" in summary and "ARMA(1, 0)" in summary, summary

# Gaussian maximum likelihood on the clean series. For an AR(1) the Kalman
# state at the end is y_n - mean itself, so the forecast is
# mean + phi^h (y_n - mean) at the fitted values, and its intervals widen with
# the horizon.
clean = mu + x[100:]
mle = qv.fit(clean, order=(1, 0), method="mle")
assert mle.converged, mle.status
assert abs(mle.params["ar.L1"] - phi) < 0.15, mle.params
fc = mle.forecast(5)
phi_hat, mu_hat = mle.params["ar.L1"], mle.params["mean"]
expected = mu_hat + phi_hat ** np.arange(1, 6) * (clean[-1] - mu_hat)
np.testing.assert_allclose(fc["mean"].to_numpy(), expected, rtol=1e-8)
widths = (fc["upper"] - fc["lower"]).to_numpy()
assert np.all(np.diff(widths) > 0), widths

print(f"smoke: CPython {sys.version.split()[0]}: fit, forecast and summary ok")
