"""The robust road's bias and efficiency cells (its bias at 2, 5 and 10 % of
additive outliers, its efficiency on clean series), for the current build and,
side by side, an earlier one.

Runs bench/robust_bias.py (same seeds for both builds: common random numbers)
on the cells a change of the robust road must not make worse:
  additive outliers of 4 innovation sds at 2, 5 and 10 % of n = 200, on the
  models ar1, ma1 and arma11 of robust_bias.py (targets |bias| <= 0.03 AR /
  0.06 MA at 5 %, <= 0.05 / 0.10 at 10 %);
  clean series of n = 2000 (ar1, arma11, arma22), efficiency
  MSE(mle) / MSE(robust) (target >= 0.85).
and prints the robust/rob row (bias, MSE per parameter, efficiency on the
clean cells) of each build, one line per build and cell.

    .venv/bin/python bench/robust_road_cells.py [--previous SITE] [--workers 4]
        [--reps 200] [--clean-reps 100]

SITE is a directory holding an installed earlier quorvex (its quorvex/ and
_quorvex module), put first on PYTHONPATH for the "prev" rows; without it only
the current build runs. About 2 minutes per build with 4 workers.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parent
CONTAMINATED = [(m, r) for m in ("ar1", "ma1", "arma11") for r in (0.02, 0.05, 0.10)]
CLEAN = ("ar1", "arma11", "arma22")


def robust_row(args: list[str], site: str | None) -> str:
    env = dict(os.environ)
    if site:
        env["PYTHONPATH"] = site + os.pathsep + env.get("PYTHONPATH", "")
    out = subprocess.run([sys.executable, str(BENCH / "robust_bias.py"), *args], env=env,
                         capture_output=True, text=True, check=True).stdout
    rows = [line for line in out.splitlines() if line.startswith("robust/rob ")]
    header = [line for line in out.splitlines() if line.startswith("estimator")]
    return (header[0] + "\n" if header else "") + (rows[0] if rows else "(no robust row)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--previous", default=None, help="site directory of the earlier build")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--reps", type=int, default=200)
    parser.add_argument("--clean-reps", type=int, default=100)
    a = parser.parse_args()
    builds = [("current", None)] + ([("prev", a.previous)] if a.previous else [])
    cells = [(f"{m} ao {r:.2f} n=200",
              ["--model", m, "--rate", str(r), "--size", "4", "--reps", str(a.reps),
               "--estimators", "robust", "--workers", str(a.workers)]) for m, r in CONTAMINATED]
    cells += [(f"{m} clean n=2000",
               ["--model", m, "--kind", "none", "--n", "2000", "--reps", str(a.clean_reps),
                "--estimators", "mle,robust", "--workers", str(a.workers)]) for m in CLEAN]
    for label, args in cells:
        print(f"== {label}")
        for name, site in builds:
            row = robust_row(args, site)
            lines = row.splitlines()
            if len(lines) == 2 and name == builds[0][0]:
                print(f"{'':<8}{lines[0]}")
            print(f"{name:<8}{lines[-1]}", flush=True)


if __name__ == "__main__":
    main()
