"""Processor time of one fit by method and order, at the orders where the cost
grows (high AR, high MA, both), up to the practical limits the package accepts.

Each fit runs in a child interpreter (a fit past its limits is refused at once;
a runaway one is cut at --timeout seconds of wall time and shown as such).

    .venv/bin/python bench/order_cost.py [--n 1000] [--methods mle,ftau,robust]
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import textwrap

ORDERS = [(5, 0), (10, 0), (20, 0), (30, 0), (0, 10), (0, 19), (0, 29), (3, 3), (5, 5),
          (6, 6), (8, 8), (10, 10), (15, 15), (19, 11)]
METHODS = ["ols", "mle", "s", "mm", "ftau", "bip_mm", "robust"]


def one(method: str, n: int, p: int, q: int, timeout: float) -> str:
    code = textwrap.dedent(
        f"""
        import time
        import _quorvex, quorvex as qv
        y = _quorvex.simulate([0.5], [0.3], 0.0, {n}, seed=3)
        start = time.process_time()
        try:
            r = qv.fit(y, ({p}, {q}), "{method}")
            print(f"{{time.process_time() - start:.2f}} s, {{r.status}}")
        except ValueError:
            print("refused")
        """
    )
    try:
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=timeout)
    except subprocess.TimeoutExpired:
        return f"> {timeout:.0f} s wall"
    return out.stdout.strip() or out.stderr.strip().splitlines()[-1]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=1000)
    parser.add_argument("--methods", default=",".join(METHODS))
    parser.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args()
    methods = args.methods.split(",")
    print(f"processor time of one fit at n = {args.n:,}")
    print("| order | " + " | ".join(methods) + " |")
    print("|---" * (len(methods) + 1) + "|")
    for p, q in ORDERS:
        cells = [one(method, args.n, p, q, args.timeout) for method in methods]
        print(f"| ({p}, {q}) | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
