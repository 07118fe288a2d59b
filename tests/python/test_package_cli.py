"""The command line, run as a subprocess on CSV files."""

import json
import os
import subprocess
import sys

import pandas as pd
import pytest

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def quorvex(*args, stdin=None):
    # From the test's directory, so the installed package is the one imported.
    return subprocess.run([sys.executable, "-m", "quorvex", *map(str, args)], capture_output=True,
                          text=True, timeout=120, input=stdin, cwd=os.path.dirname(__file__))


@pytest.fixture(scope="module")
def csv(tmp_path_factory):
    path = tmp_path_factory.mktemp("cli") / "sensor.csv"
    run = quorvex("simulate", "--n", 300, "--phi", 0.6, "--theta", 0.3, "--mu", 5, "--seed", 3,
                  "--start", "2024-01-01", "--freq", "D", "--column", "level", "-o", path)
    assert run.returncode == 0, run.stderr
    frame = pd.read_csv(path)
    frame.loc[100, "level"] += 9.0
    frame.to_csv(path, index=False)
    return path


def test_simulate_writes_a_csv(csv):
    frame = pd.read_csv(csv)
    assert list(frame.columns) == ["date", "level"] and len(frame) == 300
    assert frame["date"].iloc[0] == "2024-01-01"


def test_fit_json_with_forecast_and_plot(csv, tmp_path):
    png = tmp_path / "fit.png"
    run = quorvex("fit", csv, "--column", "level", "--order", 1, 1, "--method", "bip_mm",
                  "--forecast", 5, "--json", "--plot", png)
    assert run.returncode == 0, run.stderr
    out = json.loads(run.stdout)
    assert out["method"] == "bip_mm" and out["order"] == [1, 1] and out["nobs"] == 300
    assert set(out["params"]) == {"ar.L1", "ma.L1", "mean"}
    assert "2024-04-10T00:00:00" in out["outliers"]  # row 100
    assert out["forecast"]["index"][0] == "2024-10-27T00:00:00"
    assert len(out["forecast"]["mean"]) == 5
    assert png.read_bytes()[:8] == PNG_SIGNATURE


def test_fit_text_and_compare(csv):
    run = quorvex("fit", csv, "--order", 1, 1, "--method", "ftau", "--forecast", 3)
    assert run.returncode == 0, run.stderr
    assert "ARMA(1, 1)" in run.stdout and "Forecast" in run.stdout and "2024-10-27" in run.stdout
    run = quorvex("fit", csv, "--order", 1, 1, "--method", "robust", "--outlier-threshold", 50)
    assert run.returncode == 0, run.stderr
    assert "Outliers: 0 of 300 observations (0.0%) with |score| > 50." in run.stdout
    run = quorvex("compare", csv, "--order", 1, 0, "--methods", "ols", "bip_mm")
    assert run.returncode == 0, run.stderr
    assert "ols" in run.stdout and "bip_mm" in run.stdout and "ar.L1" in run.stdout


@pytest.mark.parametrize(
    "args,message",
    [
        (["fit", "no/such/file.csv"], "no such file"),
        (["fit", "{csv}", "--column", "nope"], "no column 'nope'"),
        (["fit", "{short}", "--order", 5, 0], "observations"),
        (["fit", "{csv}", "--order", 100, 0], "accept at most 30"),
        (["fit", "{nan}", "--missing", "raise"], "NaN"),
        (["fit", "{text}"], "strings"),
        (["simulate", "--phi", 1.5], "stationary"),
    ],
)
def test_errors_are_one_line_without_traceback(csv, tmp_path, args, message):
    nan = tmp_path / "nan.csv"
    nan.write_text("y\n1.0\n\n2.0\nnan\n3.0\n" + "1.0\n" * 30)
    text = tmp_path / "text.csv"
    text.write_text("y\n" + "a\n" * 30)
    short = tmp_path / "short.csv"
    short.write_text("y\n" + "1.0\n2.5\n" * 5)
    args = [str(a).format(csv=csv, nan=nan, text=text, short=short) for a in args]
    run = quorvex(*args)
    assert run.returncode == 1
    assert "Traceback" not in run.stderr
    assert len(run.stderr.strip().splitlines()) == 1, run.stderr
    assert message in run.stderr


def test_usage_errors_exit_2():
    run = quorvex("fit")
    assert run.returncode == 2 and "Traceback" not in run.stderr


def test_a_doubtful_fit_warns_in_one_line(tmp_path):
    path = tmp_path / "trend.csv"
    path.write_text("\n".join(str(v) for v in range(1, 31)) + "\n")
    run = quorvex("fit", path, "--order", 1, 0)
    assert run.returncode == 0, run.stderr
    assert "no (near unit root)" in run.stdout
    lines = run.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("quorvex fit: warning: status 'near unit root'")
