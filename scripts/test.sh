#!/usr/bin/env bash
# Every test: the style checks (scripts/lint.sh), the GoogleTest executables
# (through ctest), the check that the type stubs are current (scripts/stubs.sh),
# mypy --strict on the package, the pytest suite against the installed modules,
# the documentation site with warnings as errors (scripts/docs.sh), then a
# bounded fuzz run (scripts/fuzz.sh) and everything once more under ASan and
# UBSan (scripts/sanitize.sh). Sets everything up first (scripts/setup.sh). Exits
# non-zero if anything fails.
#
# QUORVEX_SKIP_SANITIZE=1 leaves out the sanitizer step (a local shortcut: it
# compiles the library a second time on its first run; CI always runs it).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

# Inputs per fuzz target in the bounded run: a few seconds each.
fuzz_runs=3000

began=$SECONDS
bash scripts/setup.sh
echo "(set-up: $((SECONDS - began)) s)"

build_dir="$repo/build/venv"
ctest=ctest
[ -x "$repo/.venv/bin/ctest" ] && ctest="$repo/.venv/bin/ctest"

status=0

echo "== style (ruff, clang-format)"
bash scripts/lint.sh || status=1

echo "== C++ tests (ctest)"
start=$SECONDS
"$ctest" --test-dir "$build_dir" --output-on-failure --no-tests=error --timeout 300 -j2 || status=1
echo "(C++ tests: $((SECONDS - start)) s)"

echo "== type stubs (scripts/stubs.sh --check)"
bash scripts/stubs.sh --check || status=1

echo "== types (mypy --strict)"
# Settings in pyproject.toml; the package's own sources with the stub of
# quorvex._core beside them, the installed _quorvex, NumPy, pandas (its stubs),
# matplotlib and Dask.
"$repo/.venv/bin/python" -m mypy --strict python/quorvex || status=1

echo "== Python tests (pytest)"
# From the repo root the source tree cannot shadow the installed module: _quorvex
# is a top-level extension module and no file of that name lives here.
start=$SECONDS
if compgen -G "tests/python/test_*.py" >/dev/null; then
  "$repo/.venv/bin/python" -m pytest -q tests/python || status=1
else
  echo "no Python test files in tests/python"
fi
echo "(Python tests: $((SECONDS - start)) s)"

echo "== docs (scripts/docs.sh)"
start=$SECONDS
bash scripts/docs.sh || status=1
echo "(docs: $((SECONDS - start)) s)"

echo "== Fuzz, bounded run ($fuzz_runs inputs per target)"
start=$SECONDS
bash scripts/fuzz.sh --runs "$fuzz_runs" || status=1
echo "(fuzz: $((SECONDS - start)) s)"

# Self-contained wheels for the oldest and the newest CPython supported (every
# version: bash scripts/wheel.sh), installed in clean environments and tried.
echo "== Wheels for CPython 3.10 and 3.13 (scripts/wheel.sh, scripts/wheel_check.sh)"
start=$SECONDS
{ bash scripts/wheel.sh 3.10 3.13 && bash scripts/wheel_check.sh 3.10 3.13; } || status=1
echo "(wheels: $((SECONDS - start)) s)"

if [ "${QUORVEX_SKIP_SANITIZE:-0}" = 1 ]; then
  echo "== Sanitizers: skipped (QUORVEX_SKIP_SANITIZE=1)"
else
  echo "== Sanitizers (scripts/sanitize.sh)"
  start=$SECONDS
  bash scripts/sanitize.sh || status=1
  echo "(sanitizer step: $((SECONDS - start)) s)"
fi

echo "(whole test command: $((SECONDS - began)) s)"
exit "$status"
