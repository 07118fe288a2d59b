"""Ctrl-C stops a long call of the package and raises KeyboardInterrupt,
leaving nothing running. Each call runs in a child interpreter that receives
SIGINT once the call is under way."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

from numpy_reference import SANITIZED

# Under ASan and UBSan a solver iteration runs 50 to 100 times slower, so the
# series is shorter there: the calls still run for tens of seconds and their
# iterations still last a fraction of a second.
LENGTH = 20_000 if SANITIZED else 1_000_000

# The calls below take tens of seconds uninterrupted on this machine; the poll
# runs between solver iterations, which last a fraction of a second at these
# sizes, so a stop comes within about a second. The bound leaves room for a
# loaded machine while still telling a stop from a finished call.
STOP_SECONDS = 5.0

CALLS = {
    "fit bip_mm": "qv.fit(y, (1, 1), 'bip_mm')",
    "fit robust": "qv.fit(y, (1, 1), 'robust')",
    "fit ftau": "qv.fit(y, (2, 1), 'ftau')",
    "select_order": "qv.select_order(y, 2, 2, method='robust')",
}


@pytest.mark.parametrize("call", list(CALLS.values()), ids=list(CALLS))
def test_ctrl_c_stops_a_long_call(call):
    code = textwrap.dedent(
        f"""
        import os, threading
        import _quorvex, quorvex as qv
        y = _quorvex.simulate([0.6], [0.3], 0.0, {LENGTH}, seed=1)
        before = threading.active_count(), len(os.listdir("/proc/self/task"))
        print("running", flush=True)
        try:
            {call}
            print("finished", flush=True)
        except KeyboardInterrupt:
            after = threading.active_count(), len(os.listdir("/proc/self/task"))
            print("interrupted", after == before, flush=True)
        """
    )
    with subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as child:
        try:
            assert child.stdout.readline().strip() == "running", child.stderr.read()
            time.sleep(1.0)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            answer = child.stdout.readline().split()
            elapsed = time.monotonic() - sent
            assert child.wait(timeout=60) == 0, child.stderr.read()
        finally:
            child.kill()
    assert answer == ["interrupted", "True"]
    assert elapsed < STOP_SECONDS
