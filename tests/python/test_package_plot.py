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


@pytest.mark.parametrize("kind", ["plot", "plot_diagnostics", "plot_outliers"])
def test_pictures_are_png_images(fitted, tmp_path, kind):
    pytest.importorskip("matplotlib")
    fig = getattr(fitted, kind)()
    path = tmp_path / f"{kind}.png"
    fig.savefig(path, dpi=60)
    width, height = _png_size(path)
    assert width > 200 and height > 200
    assert path.stat().st_size > 5000


@pytest.fixture(scope="module")
def shifted():
    """Two faulty readings and a level shift: flags of two types."""
    y = qv.simulate(300, phi=[0.6], theta=[0.3], mu=2.0, seed=8,
                    index=pd.date_range("2024-01-01", periods=300, freq="D"))
    y.iloc[[40, 200]] += 8.0
    y.iloc[250:] += 6.0
    return qv.fit(y, (1, 1), "bip_mm")


def _marked(ax):
    """(label, marked y values) of each scatter drawn on ax."""
    from matplotlib.collections import PathCollection

    return {c.get_label(): np.sort(np.asarray(c.get_offsets())[:, 1])
            for c in ax.collections if isinstance(c, PathCollection)}


def _legend_clear_of_the_data(ax):
    fig = ax.figure
    fig.canvas.draw()
    legend = ax.get_legend().get_window_extent()
    axes = ax.get_window_extent()
    return legend.x0 >= axes.x1  # beside the axes, so it covers no marker


@pytest.mark.parametrize("kind", ["plot", "plot_outliers"])
def test_plots_mark_each_flag_once_by_its_type(shifted, kind):
    pytest.importorskip("matplotlib")
    table = shifted.outlier_table()
    assert {"AO", "LS"} <= set(table["type"])
    fig = shifted.plot(steps=10) if kind == "plot" else shifted.plot_outliers()
    ax = fig.axes[0]
    marked = _marked(ax)
    words = {"AO": "faulty reading (AO)", "IO": "genuine shock (IO)",
             "LS": "level shift (LS)", "TC": "temporary change (TC)"}
    expected = {f"{words[kind_]}: {len(rows)}": np.sort(shifted.data.iloc[rows.position].to_numpy())
                for kind_, rows in table.groupby("type")}
    assert marked.keys() == expected.keys()
    for label, values in expected.items():
        np.testing.assert_allclose(marked[label], values)
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert "cleaned" in labels and "series" in labels
    assert _legend_clear_of_the_data(ax)


def test_plot_draws_into_given_axes(fitted):
    pytest.importorskip("matplotlib")
    from matplotlib.figure import Figure

    fig = Figure(layout="constrained")
    ax = fig.add_subplot()
    assert fitted.plot(steps=10, ax=ax) is fig
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert "forecast" in labels and "cleaned" in labels
    assert fitted.plot_outliers(fig=Figure()).axes[1].get_title().startswith("Scores")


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


@pytest.mark.parametrize("method", ["robust", "mle"])
def test_diagnostics_autocorrelations_leave_out_what_an_outlier_sets(method):
    # One faulty reading of 12 and a gap in an AR(1) (phi = 0.7): the bars are
    # the residuals' autocorrelations, each lag's products over the pairs of
    # residuals that are defined and not set by the reading (its own, and
    # the next one, which it moves by phi 12 > sigma / 2; the one after by
    # phi^2 12 / 1 ... for the fitted phi): a NumPy reference of the sums.
    pytest.importorskip("matplotlib")
    y = qv.simulate(400, phi=[0.7], seed=5)
    y[200] += 12.0
    y[[90, 91]] = np.nan
    res = qv.fit(y, (1, 0), method, missing="skip")
    z = res.residuals.to_numpy().copy()
    flagged = np.flatnonzero(res.outliers.to_numpy())
    assert 200 in flagged
    # Under an AR(1) a reading's signature is (1, -phi, 0, ...).
    set_by = [t + 1 for t in flagged if abs(z[t] * res.phi[0]) > res.sigma / 2]
    assert 201 in set_by
    z[flagged] = np.nan
    z[set_by] = np.nan
    c = z - np.nanmean(z)
    expected = [np.nansum(c[:-k] * c[k:]) / np.nansum(c * c) for k in range(1, 6)]
    bars = res.plot_diagnostics(lags=5).axes[3].collections[0].get_segments()
    np.testing.assert_allclose([b[1][1] for b in bars], expected, rtol=1e-12)
    # The robust fit's r_1 is near its own on the series without the reading
    # (mle's is not: the reading pulls its phi from 0.77 to 0.66, and its
    # residuals' autocorrelation says so).
    if method == "robust":
        clean = qv.fit(qv.simulate(400, phi=[0.7], seed=5), (1, 0), method)
        bar = clean.plot_diagnostics(lags=1).axes[3].collections[0].get_segments()[0][1][1]
        assert abs(expected[0] - bar) < 0.05


def test_plots_draw_a_stuck_run_at_its_value():
    pytest.importorskip("matplotlib")
    y = qv.simulate(300, phi=[0.6], seed=3)
    y[100:108] = y[100]
    with pytest.warns(UserWarning, match="stuck run"):
        res = qv.fit(y, (1, 0), "robust")
    for fig in (res.plot(steps=5), res.plot_outliers()):
        ax = fig.axes[0]
        (line,) = [ln for ln in ax.lines if ln.get_label().startswith("stuck run")]
        assert line.get_label() == "stuck run (fitted as gaps): 1"
        np.testing.assert_array_equal(line.get_xdata(), np.arange(100, 108))
        np.testing.assert_array_equal(line.get_ydata(), np.full(8, y[100]))
        assert "cleaned" in [t.get_text() for t in ax.get_legend().get_texts()]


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
