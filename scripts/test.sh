#!/usr/bin/env bash
# Every test: the style checks (scripts/lint.sh), the GoogleTest executables
# (through ctest), the check that the type stubs are current (scripts/stubs.sh),
# mypy --strict on the package, the pytest suite against the installed modules,
# the documentation site with warnings as errors (scripts/docs.sh), a bounded
# fuzz run (scripts/fuzz.sh), the wheels of the oldest and the newest CPython
# tried in clean environments, and everything once more under ASan and UBSan
# (scripts/sanitize.sh). Sets everything up first (scripts/setup.sh). Exits
# non-zero if anything fails.
#
# Time: the sanitized build (build/asan) compiles in the background while the
# normal checks run, so the processor time those leave unused (the one-core
# steps: style, stubs, mypy, the docs, the fuzz run, the wheels' installs)
# goes to it; pytest spreads its tests over one process per usable core
# (pytest-xdist), here and in the sanitizer step. Each step prints its
# seconds, and a table of them closes the run.
#
# QUORVEX_SKIP_SANITIZE=1 leaves out the sanitizer step (a local shortcut: it
# compiles the library a second time on its first run; CI always runs it).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

# Inputs per fuzz target in the bounded run: a few seconds each.
fuzz_runs=3000

# Test processes (pytest's, ctest's): one per core this process may run on
# (nproc counts the affinity mask, so a run pinned with taskset to two cores
# gets two; the OpenMP variables, which nproc would also obey, are for BLAS).
# QUORVEX_TEST_JOBS overrides it; 1 runs pytest in this process.
jobs=${QUORVEX_TEST_JOBS:-$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)}
export QUORVEX_TEST_JOBS=$jobs

began=$SECONDS
bash scripts/setup.sh
echo "(set-up: $((SECONDS - began)) s)"
timings=("set-up: $((SECONDS - began)) s")

build_dir="$repo/build/venv"
ctest=ctest
[ -x "$repo/.venv/bin/ctest" ] && ctest="$repo/.venv/bin/ctest"

status=0

# step NAME COMMAND...: one check, its time printed and kept for the table; a
# failure is noted and the run goes on.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@" || status=1
  echo "($name: $((SECONDS - start)) s)"
  timings+=("$name: $((SECONDS - start)) s")
}

# The sanitized build, started now in the background (its output in a log,
# shown if it fails); scripts/sanitize.sh below finds it up to date.
sanitize=1
[ "${QUORVEX_SKIP_SANITIZE:-0}" = 1 ] && sanitize=0
sanitize_build_pid=""
sanitize_build_log="$repo/build/logs/sanitize-build.log"
sanitize_build_began=$SECONDS
sanitize_build_seconds="$repo/build/logs/sanitize-build.seconds"
if [ "$sanitize" = 1 ]; then
  rm -f "$sanitize_build_seconds"
  (
    bash scripts/sanitize.sh --build >"$sanitize_build_log" 2>&1 || exit 1
    echo "$((SECONDS - sanitize_build_began))" >"$sanitize_build_seconds"
  ) &
  sanitize_build_pid=$!
  # Stopped with its processes, should the run end before it.
  kill_tree() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$child"; done
    kill "$1" 2>/dev/null || true
  }
  trap 'kill_tree "$sanitize_build_pid"' EXIT
  echo "(the sanitized build runs in the background; its log: build/logs/sanitize-build.log)"
fi

ctest_run() {
  "$ctest" --test-dir "$build_dir" --output-on-failure --no-tests=error --timeout 300 -j"$jobs"
}

# From the repo root the source tree cannot shadow the installed module: _quorvex
# is a top-level extension module and no file of that name lives here.
pytest_run() {
  if ! compgen -G "tests/python/test_*.py" >/dev/null; then
    echo "no Python test files in tests/python"
    return 0
  fi
  local parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-n "$jobs" --dist worksteal)
  "$repo/.venv/bin/python" -m pytest -q "${parallel[@]}" tests/python
}

# Self-contained wheels for the oldest and the newest CPython supported (every
# version: bash scripts/wheel.sh), installed in clean environments and tried.
wheels_run() {
  bash scripts/wheel.sh 3.10 3.13 && bash scripts/wheel_check.sh 3.10 3.13
}

step "style (ruff, clang-format)" bash scripts/lint.sh
step "C++ tests (ctest)" ctest_run
step "type stubs (scripts/stubs.sh --check)" bash scripts/stubs.sh --check
# Settings in pyproject.toml; the package's own sources with the stub of
# quorvex._core beside them, the installed _quorvex, NumPy, pandas (its stubs),
# matplotlib and Dask.
step "types (mypy --strict)" "$repo/.venv/bin/python" -m mypy --strict python/quorvex
step "Python tests (pytest, $jobs processes)" pytest_run
step "docs (scripts/docs.sh)" bash scripts/docs.sh
step "fuzz, bounded run ($fuzz_runs inputs per target)" bash scripts/fuzz.sh --runs "$fuzz_runs"
step "wheels for CPython 3.10 and 3.13" wheels_run

if [ "$sanitize" = 1 ]; then
  echo "== the sanitized build (in the background since the set-up)"
  build_status=0
  wait "$sanitize_build_pid" || build_status=$?
  trap - EXIT
  if [ "$build_status" -eq 0 ]; then
    grep '^\[sanitize\]' "$sanitize_build_log" || true
    echo "(the sanitized build: finished $(cat "$sanitize_build_seconds") s after the set-up)"
    timings+=("the sanitized build, beside the steps above: $(cat "$sanitize_build_seconds") s")
    step "sanitizers (scripts/sanitize.sh)" bash scripts/sanitize.sh
  else
    echo "the sanitized build failed; the end of build/logs/sanitize-build.log:"
    grep -v -E "^WARNING: Location '.*' is ignored" "$sanitize_build_log" | tail -n 150 || true
    status=1
  fi
else
  echo "== Sanitizers: skipped (QUORVEX_SKIP_SANITIZE=1)"
fi

echo "== time by step (s)"
printf '  %s\n' "${timings[@]}"
echo "(whole test command: $((SECONDS - began)) s)"
exit "$status"
