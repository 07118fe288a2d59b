"""The robust road (method="robust") with seasonal AR and MA terms: solved in
the seasonal factors, compared with statsmodels' exact maximum likelihood on
clean series and with quorvex's own mle under additive outliers planted in
the levels.

The series are log AirPassengers and ones simulated here with NumPy from the
product polynomials (tests/python/test_package_seasonal.py's simulator),
independently of quorvex. Bias and RMSE over many series are the business of
bench/seasonal_robust.py; these fixed series check what holds on each.
"""

import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
from test_package_seasonal import log_air_passengers, simulate_seasonal

import quorvex as qv

ARIMA = pytest.importorskip("statsmodels.tsa.arima.model").ARIMA


def statsmodels_ml(w, order, seasonal, trend):
    """statsmodels' exact Gaussian ML estimates of w, by name (our names and
    order)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        res = ARIMA(w, order=order, seasonal_order=seasonal, trend=trend).fit()
    return dict(zip(res.model.param_names, res.params, strict=True))


def airline_differences(y):
    """(1 - B)(1 - B^12) y, the series the airline model's ARMA part runs on."""
    w = np.diff(np.asarray(y, dtype=float))
    return w[12:] - w[:-12]


# The clean cases: (levels, order, seasonal order, quorvex's trend, and
# statsmodels' series, orders and trend: the differences with a mean where
# quorvex fits a drift, so that both fit the same model).
AIR = log_air_passengers()
SAR = simulate_seasonal(288, 12, phi=(0.5,), Phi=(0.6,), mean=2.0, seed=7)
AIRLINE = simulate_seasonal(288, 12, theta=(-0.4,), Theta=(-0.6,), d=1, D=1, seed=11)
DIFFERENCED = ((0, 0, 1), (0, 0, 1, 12), "c")
CLEAN = {
    "log_air_passengers": (AIR, (0, 1, 1), (0, 1, 1, 12), None,
                           (airline_differences(AIR), *DIFFERENCED)),
    "log_air_passengers_no_drift": (AIR, (0, 1, 1), (0, 1, 1, 12), "n",
                                    (np.asarray(AIR), (0, 1, 1), (0, 1, 1, 12), "n")),
    "sar_simulated": (SAR, (1, 0, 0), (1, 0, 0, 12), None,
                      (SAR, (1, 0, 0), (1, 0, 0, 12), "c")),
    "airline_simulated": (AIRLINE, (0, 1, 1), (0, 1, 1, 12), None,
                          (airline_differences(AIRLINE), *DIFFERENCED)),
}


@pytest.mark.parametrize("case", list(CLEAN))
def test_clean_fits_are_near_statsmodels_maximum_likelihood(case):
    # Both estimate the same factors; on Gaussian data maximum likelihood is
    # efficient, so var(robust - ML) = var(robust) - var(ML) < var(robust):
    # three of robust's own standard errors bound the difference at three
    # sigma. (Before the pretest read the residuals' own scale, log
    # AirPassengers without a drift failed this by 8 standard errors: the
    # tightly bounded fit, Theta = +0.24.)
    y, order, seasonal, trend, (w, sm_order, sm_seasonal, sm_trend) = CLEAN[case]
    kwargs = {} if trend is None else {"trend": trend}
    res = qv.fit(y, order, "robust", seasonal_order=seasonal, **kwargs)
    ml = statsmodels_ml(w, sm_order, sm_seasonal, sm_trend)
    names = [name for name in res.params.index if name not in ("mean", "drift")]
    assert names == [name for name in ml if name not in ("const", "sigma2")]
    for name in names:
        assert abs(res.params[name] - ml[name]) < 3.0 * res.bse[name], name
    assert res.status == "converged"
    # The expanded polynomials are the products of the factors.
    assert res.phi.size == order[0] + 12 * seasonal[0]
    assert res.theta.size == order[2] + 12 * seasonal[2]


def planted(y, positions, size):
    out = np.asarray(y, dtype=float).copy()
    out[positions] += size * np.array([1.0, -1.0, 1.0])
    return out


# Series of n = 288 with three outliers of 8 innovation sds in the levels.
# (On shorter series the road can move as far as mle does: on log
# AirPassengers, n = 144, its seasonal MA moved by 0.36 where mle's moved by
# 0.27; bench/seasonal_robust.py has the spread over many series.)
# The last entry: the share of mle's move the road's may reach. An outlier in
# the levels of the airline model is four in its differences (at t, t + 1,
# t + 12, t + 13), and the road's bounded fits of the differences take out
# less of its pull than of the AR model's (bench/seasonal_robust.py: RMSE
# 0.10 and 0.10 against mle's 0.21 and 0.16 at 3 % of 5 sds, n = 288).
DIRTY = {
    "sar": (simulate_seasonal(288, 12, phi=(0.5,), Phi=(0.6,), mean=2.0, seed=21),
            (1, 0, 0), (1, 0, 0, 12), 0.5),
    "airline": (simulate_seasonal(288, 12, theta=(-0.4,), Theta=(-0.6,), d=1, D=1, seed=5),
                (0, 1, 1), (0, 1, 1, 12), 1.0),
}
POSITIONS = [60, 140, 220]


@pytest.mark.parametrize("case", list(DIRTY))
def test_additive_outliers_in_the_levels_move_mle_not_robust(case):
    y, order, seasonal, share = DIRTY[case]
    dirty = planted(y, POSITIONS, 8.0)
    moved = {}
    for method in ("mle", "robust"):
        clean = qv.fit(y, order, method, seasonal_order=seasonal)
        fit = qv.fit(dirty, order, method, seasonal_order=seasonal)
        moved[method] = np.abs(fit.params.values[:2] - clean.params.values[:2])
    # mle moves by two of its standard errors (about 0.05 here) or more; the
    # robust road by less, coefficient by coefficient.
    assert (moved["mle"] > 0.1).all()
    assert (moved["robust"] < share * moved["mle"]).all()

    res = qv.fit(dirty, order, "robust", seasonal_order=seasonal)
    flags = np.flatnonzero(np.asarray(res.outliers))
    # Each outlier is flagged once, in the levels: no echo at the next value
    # or a season later (the runs an outlier leaves in the differences).
    for t in POSITIONS:
        assert t in flags
        assert not {t + 1, t + 12, t + 13} & set(flags)
    cleaned = np.asarray(res.cleaned)
    assert np.abs(cleaned[POSITIONS] - np.asarray(y)[POSITIONS]).max() < 3.0
    fc = res.forecast(24)
    assert np.isfinite(fc.to_numpy()).all()
    assert (fc["upper"] > fc["mean"]).all() and (fc["mean"] > fc["lower"]).all()
    # Intervals in the levels of an integrated model widen with the horizon.
    if seasonal[1] or order[1]:
        assert fc["se"].iloc[-1] > 3.0 * fc["se"].iloc[0]


def test_fixed_values_hold_in_the_seasonal_factors():
    y = AIRLINE
    res = qv.fit(y, (0, 1, 1), "robust", seasonal_order=(0, 1, 1, 12),
                 fixed={"ma.S.L12": -0.6})
    assert res.params["ma.S.L12"] == -0.6
    assert res.bse["ma.S.L12"] == 0.0
    # The expanded MA polynomial is the product with the held factor:
    # (1 + theta B)(1 - 0.6 B^12).
    theta = res.params["ma.L1"]
    expected = np.zeros(13)
    expected[0], expected[11], expected[12] = theta, -0.6, -0.6 * theta
    np.testing.assert_allclose(res.theta, expected, rtol=0, atol=1e-15)
    # Held at the truth, the free factor is estimated near its own (-0.4).
    assert abs(theta + 0.4) < 3.0 * res.bse["ma.L1"]
    # And no drift: the mean of the differences held at 0.
    nodrift = qv.fit(y, (0, 1, 1), "robust", seasonal_order=(0, 1, 1, 12), trend="n")
    assert nodrift.params["drift"] == 0.0
    assert np.isfinite(nodrift.params.values).all()


def test_the_seasonal_names_and_the_refusal_gone():
    from quorvex import _methods

    res = qv.fit(SAR, (1, 0, 0), "robust", seasonal_order=(1, 0, 0, 12))
    assert list(res.params.index) == ["ar.L1", "ar.S.L12", "mean"]
    text = str(res.summary())
    assert "ar.S.L12" in text and "robust" in text
    assert _methods.row("robust").seasonal_arma
    assert "robust" in _methods.names_where("seasonal_arma")


EDGE = textwrap.dedent("""
    import math, warnings
    import numpy as np
    import quorvex as qv
    from test_package_seasonal import simulate_seasonal
    warnings.simplefilter("error")
    y = simulate_seasonal(240, 4, phi=(0.3,), Phi=(0.5,), theta=(0.2,), Theta=(-0.4,),
                          mean=1.0, seed=3)
    # Four factors and a mean: the coordinate search of the start.
    res = qv.fit(y, (1, 0, 1), "robust", seasonal_order=(1, 0, 1, 4))
    assert np.isfinite(res.params.values).all(), res.params
    # Every factor held: only the mean is solved.
    held = {"ar.L1": 0.3, "ma.L1": 0.2, "ar.S.L4": 0.5, "ma.S.L4": -0.4}
    res = qv.fit(y, (1, 0, 1), "robust", seasonal_order=(1, 0, 1, 4), fixed=held)
    assert [res.params[k] for k in held] == list(held.values())
    assert abs(res.params["mean"] - 1.0) < 0.5, res.params
    # Gaps, skipped.
    gappy = y.copy()
    gappy[[30, 31, 100]] = np.nan
    res = qv.fit(gappy, (1, 0, 0), "robust", seasonal_order=(1, 0, 0, 4), missing="skip")
    assert np.isfinite(res.params.values).all(), res.params
    # A constant series' differences: no robust scale.
    try:
        qv.fit(np.ones(120), (0, 0, 0), "robust", seasonal_order=(1, 0, 0, 12))
    except ValueError as e:
        assert "\\n" not in str(e)
    print("ok")
""")


def test_edge_cases_run_to_an_end(tmp_path):
    # Four factors (the coordinate search), every factor held, gaps and a
    # constant series: new solver paths, so in a subprocess with a timeout.
    out = subprocess.run([sys.executable, "-c", EDGE], capture_output=True, text=True,
                         timeout=300, cwd=str(tmp_path),
                         env={"PYTHONPATH": str(__import__("pathlib").Path(__file__).parent),
                              "PATH": "/usr/bin:/bin"})
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip().endswith("ok")
