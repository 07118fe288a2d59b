#!/usr/bin/env bash
# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer (a Debug
# build in build/asan). Not part of the test command, since it compiles the
# library a second time; run it after changes to the kernels.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

bash scripts/setup.sh

cmake_bin=cmake
ctest_bin=ctest
[ -x .venv/bin/cmake ] && cmake_bin=.venv/bin/cmake
[ -x .venv/bin/ctest ] && ctest_bin=.venv/bin/ctest
generator=(-G Ninja)
[ -x .venv/bin/ninja ] && generator+=(-DCMAKE_MAKE_PROGRAM="$repo/.venv/bin/ninja")

"$cmake_bin" -S . -B build/asan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_SANITIZE=ON \
  -DQUORVEX_BUILD_TESTS=ON -DQUORVEX_BUILD_PYTHON=OFF >/dev/null
"$cmake_bin" --build build/asan -j 2
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$ctest_bin" --test-dir build/asan --output-on-failure --no-tests=error -j2
