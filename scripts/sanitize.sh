#!/usr/bin/env bash
# Everything once more under AddressSanitizer and UndefinedBehaviorSanitizer:
#   1. one sanitized build (build/asan) of the library, the GoogleTest
#      executables and the extension module, installed with `pip --target`
#      into build/asan-site, never into .venv; incremental and skipped when no
#      build input changed, as in scripts/setup.sh;
#   2. the C++ tests (ctest) with leak detection;
#   3. the whole pytest suite (the bad-input table included) in .venv's
#      interpreter with the sanitized module first on the path;
#   4. the fuzz targets (tests/fuzz) over their corpus and a few mutations.
# Any sanitizer report fails the run, and every report is printed. Called by
# scripts/test.sh after the normal tests; safe to run by hand.
#
#   bash scripts/sanitize.sh           all four
#   bash scripts/sanitize.sh --build   step 1 only (scripts/test.sh runs it in
#                                      the background beside the normal checks)
#
# The tests run one process per usable core: ctest -j, pytest -n (pytest-xdist)
# and the fuzz targets side by side; QUORVEX_TEST_JOBS overrides the count.
#
# Optimisation: -Og, the cheapest level to both compile and run here. The
# sanitizers check the same at every level; what differs is time. Processor
# time to compile src/estimators/mle.cpp (Ceres' automatic differentiation):
# 9 s at -O3 without sanitizers; with them 14 s at -O0, 22 s at -Og, 62 s at
# -O1. Run time under the sanitizers, -Og against -O0: simulate's root test at
# order 300 takes 4.5 s against 26 s, the six estimators on an ARMA(2, 2)
# series of 200 values 1.0 s against 7.4 s (0.05 s and 0.01 s without
# sanitizers). Line tables only (-g1): reports keep file and line.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

build_only=0
case "${1:-}" in
  --build) build_only=1 ;;
  "") ;;
  *) echo "usage: $0 [--build]" >&2; exit 2 ;;
esac
# Test processes: one per core this process may run on (nproc reads the
# affinity mask; the OpenMP variables, which it would also obey, are for BLAS).
jobs=${QUORVEX_TEST_JOBS:-$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)}

bash scripts/setup.sh

venv="$repo/.venv"
python="$venv/bin/python"
build_dir="$repo/build/asan"
site_dir="$repo/build/asan-site"
log_dir="$repo/build/asan-logs"
# Inputs per fuzz target: the corpus and mutations of it, about half a minute in all.
fuzz_runs=300

say() { printf '[sanitize] %s\n' "$*" >&2; }

# --- the runtime recipe ------------------------------------------------------------------
# The interpreter is not sanitized, so the ASan runtime must be loaded before
# anything else (LD_PRELOAD). libstdc++ is preloaded with it: otherwise ASan's
# interceptor of __cxa_throw resolves to nothing at start-up and the first C++
# exception aborts the process. PYTHONMALLOC=malloc sends Python's own
# allocations through ASan's allocator, so overruns of Python objects are seen
# too. Leak detection is off for Python (the interpreter keeps its arenas and
# interned objects until exit); allocator_may_return_null lets an impossible
# malloc come back as NULL (a MemoryError) instead of ending the process.
runtime_library() {
  local path
  path=$(g++ -print-file-name="$1")
  [ -e "$path" ] || { say "no $1 next to g++"; exit 1; }
  readlink -f "$path"
}
libasan=$(runtime_library libasan.so)
libstdcxx=$(runtime_library libstdc++.so)

sanitizer_env=(
  LD_PRELOAD="$libasan $libstdcxx"
  PYTHONMALLOC=malloc
  PYTHONPATH="$site_dir${PYTHONPATH:+:$PYTHONPATH}"
  QUORVEX_SANITIZED=1
  ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:log_path=$log_dir/asan"
  UBSAN_OPTIONS="print_stacktrace=1:log_path=$log_dir/ubsan"
)
sanitized_python() { env "${sanitizer_env[@]}" "$python" "$@"; }

# --- 1. the sanitized build --------------------------------------------------------------
cmake_defines=(
  -Ccmake.build-type=Debug
  "-Ccmake.define.CMAKE_CXX_FLAGS_DEBUG=-Og -g1"
  -Ccmake.define.QUORVEX_SANITIZE=ON
  -Ccmake.define.QUORVEX_BUILD_TESTS=ON
)
build_inputs() {
  { find CMakeLists.txt pyproject.toml include src python tests/cpp -type f 2>/dev/null || true; } | LC_ALL=C sort
}
# Key: the build inputs, the interpreter and requirements (setup.sh's stamp),
# the flags and the directories.
requirements_key=$(cat "$venv/.quorvex-requirements" 2>/dev/null || true)
build_key=$( { printf '%s\n' "$requirements_key" "$build_dir" "$site_dir" "${cmake_defines[@]}"
               build_inputs | xargs -r sha256sum; } | sha256sum | cut -d' ' -f1)
build_stamp="$build_dir/.quorvex-build"

if [ -f "$build_stamp" ] && [ "$(cat "$build_stamp")" = "$build_key" ] \
   && (cd / && sanitized_python -c 'import _quorvex' >/dev/null 2>&1); then
  say "sanitized build is up to date"
else
  say "building the sanitized library, C++ tests and _quorvex (build directory build/asan)"
  # A compile job per usable core, at most four: a sanitized Ceres/Jet
  # translation unit takes up to about 1.5 GB, and the pytest workers may run
  # beside the build (scripts/test.sh).
  build_jobs=$(( jobs < 4 ? jobs : 4 ))
  [ "$build_jobs" -ge 1 ] || build_jobs=1
  export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$build_jobs}"
  # shellcheck source=scripts/compiler_cache.sh
  source "$repo/scripts/compiler_cache.sh"
  rm -f "$build_stamp"
  verbosity=-q
  [ "${CI:-}" = "true" ] && verbosity=-v
  start=$SECONDS
  "$python" -m pip install "$verbosity" --disable-pip-version-check --no-build-isolation --no-deps \
    --upgrade --target "$site_dir" -Cbuild-dir="$build_dir" "${cmake_defines[@]}" \
    "${compiler_launcher[@]}" "$repo"
  printf '%s' "$build_key" > "$build_stamp"
  say "sanitized build done in $((SECONDS - start)) s"
fi
[ "$build_only" -eq 1 ] && exit 0

# Run from the repository root: the installed module must be the one imported.
module=$(cd / && sanitized_python -c 'import _quorvex; print(_quorvex.__file__)')
case "$module" in
  "$site_dir"/*) ;;
  *) say "the sanitized run would import $module, not the build in $site_dir"; exit 1 ;;
esac

status=0

# --- 2. the C++ tests ----------------------------------------------------------------
ctest_bin=ctest
[ -x "$venv/bin/ctest" ] && ctest_bin="$venv/bin/ctest"
echo "== C++ tests under ASan and UBSan (ctest)"
start=$SECONDS
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$ctest_bin" --test-dir "$build_dir" --output-on-failure --no-tests=error --timeout 600 -j"$jobs" \
  || status=1
echo "(C++ tests under the sanitizers: $((SECONDS - start)) s)"

# --- 3. the Python tests -----------------------------------------------------------------
rm -rf "$log_dir"
mkdir -p "$log_dir"

reports() { find "$log_dir" -type f 2>/dev/null | LC_ALL=C sort; }

# The recipe must be able to see a fault at all: a heap overrun through libc's
# memmove (intercepted by ASan) has to leave a report, or a clean run below
# would prove nothing.
sanitized_python -c '
import ctypes
block = ctypes.create_string_buffer(16)
ctypes.memmove(block, b"x" * 64, 64)
' >/dev/null 2>&1 || true
if [ -z "$(reports)" ]; then
  say "a planted heap overrun left no ASan report in $log_dir: the recipe does not work here"
  exit 1
fi
rm -rf "$log_dir"
mkdir -p "$log_dir"

echo "== Python tests under ASan and UBSan (pytest, module from build/asan-site)"
start=$SECONDS
# The workers of pytest-xdist are started by this interpreter with its
# environment, so each runs with the sanitized module and the preloaded runtime.
# A sanitized worker holds up to about 1.5 GB (every allocation of the
# interpreter and of NumPy, pandas and statsmodels through ASan's allocator
# and its quarantine; three workers and their children peaked at 4.8 GB), so
# there are no more workers than 2 GB each of the memory available.
available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
pytest_jobs=$(( available_kb / (2 * 1024 * 1024) ))
[ "$pytest_jobs" -gt "$jobs" ] && pytest_jobs=$jobs
[ "$pytest_jobs" -ge 1 ] || pytest_jobs=1
parallel=()
[ "$pytest_jobs" -gt 1 ] && parallel=(-n "$pytest_jobs" --dist worksteal)
echo "($pytest_jobs pytest processes)"
sanitized_python -m pytest -q -p no:cacheprovider "${parallel[@]}" tests/python || status=1
echo "(Python tests under the sanitizers: $((SECONDS - start)) s)"

# --- 4. the fuzz corpus and a few mutations of it ------------------------------------------
# Under the preloaded ASan runtime libFuzzer gets no coverage feedback (ASan's
# own coverage hooks take the place of atheris'), so this replays the corpus
# and tries blind mutations of it: what it adds is that each input runs with
# every access checked.
echo "== Fuzz corpus under ASan and UBSan ($fuzz_runs inputs per target)"
start=$SECONDS
read -r -a fuzz_targets <<< "$(sanitized_python -c '
import sys; sys.argv = ["x"]; sys.path.insert(0, "tests/fuzz")
import fuzz_quorvex; print(" ".join(fuzz_quorvex.TARGETS))')"
# One target a process, at most $jobs at a time; each leaves its log and its
# exit code in its own files.
fuzz_log_dir=$(mktemp -d)
fuzz_target() {
  local target=$1 work code=0
  work=$(mktemp -d)
  timeout --kill-after=10 600 env "${sanitizer_env[@]}" "$python" tests/fuzz/fuzz_quorvex.py "$target" \
    -runs="$fuzz_runs" -seed=1 -timeout=120 -rss_limit_mb=8192 -max_len=4096 -len_control=0 \
    -artifact_prefix=build/fuzz/findings/sanitized-"$target"- "$work" "tests/fuzz/corpus/$target" \
    >"$fuzz_log_dir/$target.log" 2>&1 || code=$?
  rm -rf "$work"
  echo "$code" >"$fuzz_log_dir/$target.code"
}
mkdir -p build/fuzz/findings
for target in "${fuzz_targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_target "$target" &
done
wait
for target in "${fuzz_targets[@]}"; do
  if [ "$(cat "$fuzz_log_dir/$target.code" 2>/dev/null)" != 0 ]; then
    echo "fuzz target $target failed under the sanitizers; the last lines of its log:"
    tail -n 60 "$fuzz_log_dir/$target.log"
    status=1
  fi
done
rm -rf "$fuzz_log_dir"
echo "(fuzz corpus under the sanitizers: $((SECONDS - start)) s)"

if [ -n "$(reports)" ]; then
  say "sanitizer reports:"
  while IFS= read -r report; do
    printf '\n----- %s\n' "$report"
    cat "$report"
  done < <(reports)
  status=1
else
  say "no sanitizer report"
fi

exit "$status"
