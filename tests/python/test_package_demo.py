"""The main command's program, examples/demo.py, run as a subprocess."""

import os
import subprocess
import sys

import pytest

from numpy_reference import SANITIZED

DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "demo.py")


@pytest.mark.skipif(SANITIZED, reason="a few minutes under the sanitizers; every call it makes "
                    "runs under them in its own tests")
def test_demo_finds_the_faulty_readings_and_writes_pictures(tmp_path):
    pytest.importorskip("matplotlib")
    run = subprocess.run([sys.executable, DEMO, "--output-dir", str(tmp_path), "--fleet", "100"],
                         capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert "ARMA Results" in run.stdout
    assert "Found 5 of 5 planted" in run.stdout
    assert "Forecast of the next 14 days" in run.stdout
    assert "A fleet of 100 sensors" in run.stdout and "'converged': 100" in run.stdout
    for name in ("demo_fit.png", "demo_diagnostics.png"):
        data = (tmp_path / name).read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 10000
