"""Ctrl-C stops a long call of the package, and of the module's estimators, and
raises KeyboardInterrupt, leaving nothing running. Each call runs in a child
interpreter that receives SIGINT once the call is under way; the bound is on
the processor time the child spends after the signal (all its threads), so a
busy machine, which stretches wall time, cannot fail it."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

from numpy_reference import SANITIZED, processor_seconds

# Under ASan and UBSan the recursions run 50 to 100 times slower, so the
# series is shorter there: the calls still run for seconds. (At 20,000 values
# the sanitized bip_mm fit took 0.66 s, close enough to the half second before
# the signal that, with the test alongside others, it could end first.)
LONG = 200_000 if SANITIZED else 1_000_000

# Processor seconds the child may spend between the signal and the
# KeyboardInterrupt: the recursions poll every fraction of a millisecond of
# work, so a stop costs milliseconds; the bound allows for the unwinding, the
# joining of worker threads and the interpreter's own handling.
STOP_CPU_SECONDS = 1.0
# Only a hang exceeds this.
HANG_SECONDS = 120

SERIES = {
    "arma": f"_quorvex.simulate([0.6], [0.3], 0.0, {LONG}, seed=1)",
    "short": "np.random.default_rng(1).standard_normal(302)",
    # The module's mle stops after a few iterations: on a fast machine a
    # million values take it well under a second, so it gets three times as many.
    "longer": f"_quorvex.simulate([0.6], [0.3], 0.0, {3 * LONG}, seed=1)",
}

CALLS = {
    "fit bip_mm": ("arma", "qv.fit(y, (1, 1), 'bip_mm')"),
    "fit robust (3, 2)": ("arma", "qv.fit(y, (3, 2), 'robust')"),
    # Most of this fit's time is the typing of its flags (hundreds of them).
    "fit robust (0, 0)": ("arma", "qv.fit(y[:200_000], (0, 0), 'robust')"),
    "fit ftau": ("arma", "qv.fit(y, (2, 1), 'ftau')"),
    # The costliest order mle accepts, on a short series.
    "fit mle ARMA(20, 10), n = 302": ("short", "qv.fit(y, (20, 10), 'mle')"),
    "fit_many bip_mm": ("arma", "qv.fit_many([y, y[::-1].copy()], (1, 1), 'bip_mm', n_jobs=2)"),
    "select_order robust": ("arma", "qv.select_order(y[:200_000], 3, 2, method='robust')"),
    "_quorvex.bip_mm (3, 2)": ("arma", "_quorvex.bip_mm(_quorvex.arma_model(y, 3, 2))"),
    "_quorvex.mle (3, 2)": ("longer", "_quorvex.mle(_quorvex.arma_model(y, 3, 2))"),
}


@pytest.mark.parametrize("series, call", list(CALLS.values()), ids=list(CALLS))
def test_ctrl_c_stops_a_long_call_at_once(series, call):
    code = textwrap.dedent(
        f"""
        import os, signal, threading, time
        import numpy as np
        # Ctrl-C raises KeyboardInterrupt even when this process inherited an
        # ignored SIGINT (as the jobs a script starts in the background do).
        signal.signal(signal.SIGINT, signal.default_int_handler)
        import _quorvex, quorvex as qv
        y = {SERIES[series]}
        before = threading.active_count(), len(os.listdir("/proc/self/task"))
        print("running", flush=True)
        try:
            {call}
            print("finished", flush=True)
        except KeyboardInterrupt:
            times = os.times()
            # A joined thread can stay listed in /proc for a moment while the
            # kernel finishes its exit: the count is given a few seconds.
            for _ in range(50):
                after = threading.active_count(), len(os.listdir("/proc/self/task"))
                if after == before:
                    break
                time.sleep(0.1)
            print("interrupted", after == before, times.user + times.system, flush=True)
        """
    )
    with subprocess.Popen(
        [sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    ) as child:
        try:
            assert child.stdout.readline().strip() == "running", child.stderr.read()
            time.sleep(0.5)
            spent_before = processor_seconds(child.pid)
            child.send_signal(signal.SIGINT)
            answer = child.stdout.readline().split()
            assert child.wait(timeout=HANG_SECONDS) == 0, child.stderr.read()
        finally:
            child.kill()
    assert answer[:2] == ["interrupted", "True"], answer
    assert float(answer[2]) - spent_before < STOP_CPU_SECONDS
