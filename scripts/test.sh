#!/usr/bin/env bash
# Every test: the style checks (scripts/lint.sh), the GoogleTest executables
# (through ctest), the check that the type stubs are current (scripts/stubs.sh)
# and the pytest suite against the installed modules. Sets
# everything up first (scripts/setup.sh).
# Exits non-zero if anything fails.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

bash scripts/setup.sh

build_dir="$repo/build/venv"
ctest=ctest
[ -x "$repo/.venv/bin/ctest" ] && ctest="$repo/.venv/bin/ctest"

status=0

echo "== style (ruff, clang-format)"
bash scripts/lint.sh || status=1

echo "== C++ tests (ctest)"
"$ctest" --test-dir "$build_dir" --output-on-failure --no-tests=error --timeout 300 -j2 || status=1

echo "== type stubs (scripts/stubs.sh --check)"
bash scripts/stubs.sh --check || status=1

echo "== Python tests (pytest)"
# From the repo root the source tree cannot shadow the installed module: _quorvex
# is a top-level extension module and no file of that name lives here.
if compgen -G "tests/python/test_*.py" >/dev/null; then
  "$repo/.venv/bin/python" -m pytest -q tests/python || status=1
else
  echo "no Python test files in tests/python"
fi

exit "$status"
