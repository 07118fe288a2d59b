"""Pictures written to files are non-empty PNG images; without matplotlib the
error names the extra."""

import warnings

import numpy as np
import pandas as pd
import pytest

import quorvex as qv
from numpy_reference import run_python

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def fitted():
    y = qv.simulate(300, phi=[0.6], theta=[0.3], mu=2.0, seed=8,
                    index=pd.date_range("2024-01-01", periods=300, freq="D"))
    y.iloc[[40, 200]] += 8.0
    return qv.fit(y, (1, 1), "bip_mm")


def _png_size(path):
    data = path.read_bytes()
    assert data[:8] == PNG_SIGNATURE
    # IHDR: width and height as big-endian 32-bit integers.
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


@pytest.mark.parametrize("kind", ["plot", "plot_diagnostics"])
def test_pictures_are_png_images(fitted, tmp_path, kind):
    pytest.importorskip("matplotlib")
    fig = getattr(fitted, kind)()
    path = tmp_path / f"{kind}.png"
    fig.savefig(path, dpi=60)
    width, height = _png_size(path)
    assert width > 200 and height > 200
    assert path.stat().st_size > 5000


def test_plot_draws_into_given_axes_and_marks_outliers(fitted):
    pytest.importorskip("matplotlib")
    from matplotlib.figure import Figure

    fig = Figure()
    ax = fig.add_subplot()
    assert fitted.plot(steps=10, ax=ax) is fig
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    flagged = int(fitted.outliers.sum())
    assert flagged >= 2
    assert f"outliers ({flagged})" in labels and "forecast" in labels and "cleaned" in labels
    marked = ax.collections[0].get_offsets()
    np.testing.assert_allclose(np.sort(np.asarray(marked)[:, 1]),
                               np.sort(fitted.data[fitted.outliers].to_numpy()))


@pytest.mark.parametrize(
    "index",
    [
        pd.MultiIndex.from_product([range(10), range(12)], names=["site", "hour"]),
        pd.Index([f"obs{i}" for i in range(120)]),
        # Forecast labels of another kind than the index (horizons): both on positions.
        pd.Index(np.arange(122.0, 2.0, -1)),
    ],
)
def test_indexes_without_a_numeric_axis_plot_against_positions(index):
    pytest.importorskip("matplotlib")
    y = pd.Series(qv.simulate(120, phi=[0.5], seed=3), index=index)
    res = qv.fit(y, (1, 0), "ols")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # the horizons' warning
        ax = res.plot(steps=5).axes[0]
    series, forecast = ax.lines[0], ax.lines[-1]
    np.testing.assert_array_equal(series.get_xdata(), np.arange(120))
    np.testing.assert_array_equal(forecast.get_xdata(), np.arange(120, 125))
    res.plot_diagnostics()


def test_diagnostics_lags_default_to_the_series_and_are_checked():
    pytest.importorskip("matplotlib")
    res = qv.fit(qv.simulate(12, phi=[0.5], seed=3), (1, 0), "ols")
    bars = res.plot_diagnostics().axes[3].collections[0]
    # min(20, n - 1) = 11, drawn up to 10: the first of the 12 residuals of
    # an AR(1) by ols is not defined.
    assert len(bars.get_segments()) == 10
    assert len(res.plot_diagnostics(lags=3).axes[3].collections[0].get_segments()) == 3
    for lags, error in [(0, ValueError), (12, ValueError), (2.5, TypeError), (True, TypeError)]:
        with pytest.raises(error, match="lags"):
            res.plot_diagnostics(lags=lags)


def test_missing_matplotlib_names_the_extra():
    result = run_python("""
        import sys
        sys.modules["matplotlib"] = None
        import quorvex as qv
        res = qv.fit(qv.simulate(100, phi=[0.5], seed=1), (1, 0), "ols")
        try:
            res.plot()
        except ImportError as err:
            print(err)
    """)
    assert result.returncode == 0, result.stderr
    assert "pip install quorvex[plot]" in result.stdout
