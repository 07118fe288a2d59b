"""Processor time a call spends after Ctrl-C before it raises KeyboardInterrupt.

Each call runs in a child interpreter; once it is under way (after --warmup
seconds) the child receives SIGINT, and the processor time of the whole child
(every thread) between the signal and the KeyboardInterrupt is recorded. Wall
time is not used: on a shared machine it measures the other jobs.

    .venv/bin/python bench/interrupt_latency.py [--repeats 3] [--warmup 1.5]
"""

from __future__ import annotations

import argparse
import os
import signal
import subprocess
import sys
import textwrap
import time

SERIES = {
    "n=1e6 ARMA(1,1)": "_quorvex.simulate([0.6], [0.3], 0.0, 1_000_000, seed=1)",
    "n=3e6 ARMA(1,1)": "_quorvex.simulate([0.6], [0.3], 0.0, 3_000_000, seed=1)",
    "n=302 noise": "np.random.default_rng(1).standard_normal(302)",
    "n=2e5 ARMA(1,1)": "_quorvex.simulate([0.6], [0.3], 0.0, 200_000, seed=1)",
}

CALLS = [
    ("n=1e6 ARMA(1,1)", "qv.fit(y, (3, 2), 'robust')"),
    ("n=1e6 ARMA(1,1)", "qv.fit(y, (3, 2), 'mle')"),
    ("n=1e6 ARMA(1,1)", "qv.fit(y, (3, 2), 'ftau')"),
    ("n=1e6 ARMA(1,1)", "qv.fit(y, (3, 2), 'bip_mm')"),
    ("n=1e6 ARMA(1,1)", "qv.fit(y, (3, 2), 's')"),
    ("n=302 noise", "qv.fit(y, (20, 10), 'mle')"),
    ("n=302 noise", "qv.fit(y, (0, 19), 'ftau')"),
    ("n=1e6 ARMA(1,1)", "qv.fit_many([y, y[::-1].copy()], (1, 1), 'bip_mm', n_jobs=2)"),
    ("n=2e5 ARMA(1,1)", "qv.select_order(y, 3, 2, method='robust')"),
    ("n=3e6 ARMA(1,1)", "_quorvex.bip_mm(_quorvex.arma_model(y, 3, 2))"),
    ("n=3e6 ARMA(1,1)", "_quorvex.ftau(_quorvex.arma_model(y, 3, 2))"),
    ("n=3e6 ARMA(1,1)", "_quorvex.mle(_quorvex.arma_model(y, 3, 2))"),
]


def processor_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def latency(series: str, call: str, warmup: float) -> float | str:
    code = textwrap.dedent(
        f"""
        import os
        import numpy as np
        import _quorvex, quorvex as qv
        y = {SERIES[series]}
        print("running", flush=True)
        try:
            {call}
            print("finished", flush=True)
        except KeyboardInterrupt:
            t = os.times()
            print("interrupted", t.user + t.system, flush=True)
        """
    )
    with subprocess.Popen(
        [sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    ) as child:
        try:
            if child.stdout.readline().strip() != "running":
                return "failed: " + child.stderr.read().strip().splitlines()[-1]
            time.sleep(warmup)
            before = processor_seconds(child.pid)
            child.send_signal(signal.SIGINT)
            answer = child.stdout.readline().split()
            child.wait(timeout=600)
        finally:
            child.kill()
    if answer[:1] != ["interrupted"]:
        return "finished before the signal"
    return float(answer[1]) - before


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--warmup", type=float, default=1.5)
    args = parser.parse_args()
    print(f"| call | series | processor s after SIGINT (max of {args.repeats}) |")
    print("|---|---|---|")
    for series, call in CALLS:
        results = [latency(series, call, args.warmup) for _ in range(args.repeats)]
        numbers = [r for r in results if isinstance(r, float)]
        shown = f"{max(numbers):.3f}" if len(numbers) == len(results) else str(results)
        print(f"| `{call}` | {series} | {shown} |", flush=True)


if __name__ == "__main__":
    main()
