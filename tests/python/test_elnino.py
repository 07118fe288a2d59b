"""The El Nino anomalies (statsmodels' elnino data: 61 years of monthly sea
surface temperatures, less each calendar month's mean): the 1997-98 event is
a genuine sustained swing that the robust road must leave as it is, a faulty
reading planted in it or outside it is found and typed AO, and five stuck
years are fitted as gaps without new flags elsewhere."""

import warnings

import numpy as np
import pytest

import quorvex as qv

elnino = pytest.importorskip("statsmodels.datasets.elnino")

EVENT = np.arange(568, 577)
ORDERS = [(1, 0, 0), (2, 0, 0), (1, 0, 1)]


@pytest.fixture(scope="module")
def anomalies():
    values = elnino.load_pandas().data.set_index("YEAR").to_numpy(dtype=float)
    return (values - values.mean(axis=0)).ravel()


def robust(y, order):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the stuck run's warning, checked in test_stuck_runs
        return qv.fit(y, order, "robust")


@pytest.mark.parametrize("order", ORDERS)
def test_the_event_is_not_cleaned_away(anomalies, order):
    # Its readings are either the data in the cleaned series or rows typed as
    # events the series carries (a shock, a shift, a temporary change).
    res = robust(anomalies, order)
    table = res.outlier_table()
    rows = table[table["position"].isin(EVENT)]
    assert set(rows["type"]) <= {"IO", "LS", "TC"}
    np.testing.assert_array_equal(res.cleaned.to_numpy()[EVENT], anomalies[EVENT])
    # Not more flags than the Gaussian fit's, give or take two.
    assert res.outliers.sum() <= qv.fit(anomalies, order, "mle").outliers.sum() + 2


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("at, value", [(571, 8.0), (571, -3.0), (300, 8.0)])
def test_a_planted_faulty_reading_is_typed_ao_and_cleaned(anomalies, order, at, value):
    y = anomalies.copy()
    y[at] = value
    res = robust(y, order)
    table = res.outlier_table()
    assert table.loc[at, "type"] == "AO"
    assert table.loc[at, "size"] == pytest.approx(value - anomalies[at], abs=1.0)
    cleaned = res.cleaned.to_numpy()
    # Back near the true reading (within a typical month-to-month move of
    # the event, 0.6), and the rest of the event left as it is.
    assert abs(cleaned[at] - anomalies[at]) < 0.7
    others = EVENT[EVENT != at]
    np.testing.assert_array_equal(cleaned[others], y[others])


@pytest.mark.parametrize("order", ORDERS)
def test_five_stuck_years_add_no_flags_elsewhere(anomalies, order):
    y = anomalies.copy()
    y[300:360] = y[300]
    res = robust(y, order)
    assert res.stuck_runs[["position", "length"]].to_numpy().tolist() == [[300, 60]]
    clean = robust(anomalies, order)
    np.testing.assert_array_equal(res.outliers.to_numpy()[360:], clean.outliers.to_numpy()[360:])
    assert res.outliers.to_numpy()[:300].sum() <= clean.outliers.to_numpy()[:300].sum()
    np.testing.assert_allclose(res.phi, clean.phi, atol=0.02)
