"""Pictures written to files are non-empty PNG images; without matplotlib the
error names the extra."""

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
