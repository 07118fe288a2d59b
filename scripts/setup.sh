#!/usr/bin/env bash
# Brings a fresh Debian machine and a fresh clone to the point where the demo
# and the tests can run, and does nothing that is already done:
#   1. Debian packages (apt-get update only when something is missing);
#   2. a virtual environment .venv made from CPython 3.13;
#   3. the PyPI packages below, reinstalled only when this list changes;
#   4. the build: `pip install --no-build-isolation .` into .venv, with the
#      GoogleTest executables in the same persistent CMake build directory, redone
#      only when a build input changed.
# Called by scripts/demo.sh and scripts/test.sh; safe to run by hand.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

venv="$repo/.venv"
# The CMake build directory shared by the extension module and the C++ tests.
# (Plain `pip install .` uses build/<wheel tag> instead, so the two never mix.)
build_dir="$repo/build/venv"

python_requirements=(
  "pybind11>=3.1,<4"
  "numpy>=2,<3"
  "pytest>=8,<10"
  "scikit-build-core>=0.10"
  "scipy>=1.13,<2"
  "statsmodels>=0.14,<1"
  "ninja>=1.11"
  "cmake>=3.18,<5"
  "atheris>=3.1,<4"
)

debian_packages=(libceres-dev libeigen3-dev libgoogle-glog-dev libgtest-dev libbenchmark-dev ninja-build)

say() { printf '[setup] %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_updated=0
apt_install() {
  if [ "$apt_updated" -eq 0 ]; then
    say "apt-get update"
    as_root apt-get update -qq
    apt_updated=1
  fi
  say "apt-get install $*"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# --- 1. Debian packages --------------------------------------------------------
is_installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = "installed" ]
}
missing=()
for pkg in "${debian_packages[@]}"; do
  is_installed "$pkg" || missing+=("$pkg")
done
# A working cmake and C++ compiler usually come with the machine; add them only if absent.
cmake --version >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
if [ "${#missing[@]}" -gt 0 ]; then
  apt_install "${missing[@]}"
fi

# --- 2. CPython 3.13 and the virtual environment ---------------------------------
is_python313() {
  "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' >/dev/null 2>&1
}

find_python313() {
  # A pyenv shim on PATH may exist and still refuse to run (version not selected),
  # so every candidate is tried, not just located.
  local candidate
  if is_python313 python3.13; then
    python3.13 -c 'import sys; print(sys.executable)'
    return 0
  fi
  for candidate in $(ls -d /root/.pyenv/versions/3.13*/bin/python3.13 2>/dev/null | sort -rV) \
                   /usr/bin/python3.13 /usr/local/bin/python3.13; do
    if is_python313 "$candidate"; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

if ! is_python313 "$venv/bin/python"; then
  if ! base_python=$(find_python313); then
    apt_install python3.13 python3.13-venv python3.13-dev
    base_python=$(find_python313) || { say "no CPython 3.13 could be found or installed"; exit 1; }
  fi
  say "creating .venv from $base_python"
  rm -rf "$venv"
  "$base_python" -m venv "$venv"
fi
python="$venv/bin/python"

# --- 3. PyPI packages ---------------------------------------------------------------
# The stamp holds the requirement list and the interpreter: any change reinstalls.
requirements_key=$(printf '%s\n' "$("$python" -c 'import sys; print(sys.version)')" "${python_requirements[@]}")
requirements_stamp="$venv/.quorvex-requirements"
if [ ! -f "$requirements_stamp" ] || [ "$(cat "$requirements_stamp")" != "$requirements_key" ]; then
  say "installing Python packages into .venv"
  "$python" -m pip install -q --disable-pip-version-check "${python_requirements[@]}"
  printf '%s' "$requirements_key" > "$requirements_stamp"
fi

# --- 4. The build ---------------------------------------------------------------------
# Key: every file that feeds the build (the tests included, since they are built
# too), plus the interpreter and the requirements. Unchanged key and an importable
# module mean there is nothing to do.
build_inputs() {
  { find CMakeLists.txt pyproject.toml include src python tests/cpp -type f 2>/dev/null || true; } | LC_ALL=C sort
}
build_key=$( { printf '%s\n' "$requirements_key" "$build_dir"; build_inputs | xargs -r sha256sum; } | sha256sum | cut -d' ' -f1)
build_stamp="$build_dir/.quorvex-build"

if [ -f "$build_stamp" ] && [ "$(cat "$build_stamp")" = "$build_key" ] \
   && (cd "$venv" && "$python" -c 'import _quorvex' >/dev/null 2>&1); then
  exit 0
fi

say "building and installing _quorvex (build directory build/venv)"
# At most two compile jobs: the machines this runs on have two cores, and the
# Ceres/Jet translation units are heavy.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
rm -f "$build_stamp"
# Quiet locally; in CI show the compiler's progress so a slow or failing step is visible.
verbosity=-q
[ "${CI:-}" = "true" ] && verbosity=-v
"$python" -m pip install "$verbosity" --disable-pip-version-check --no-build-isolation --no-deps --force-reinstall \
  -Cbuild-dir="$build_dir" \
  -Ccmake.define.QUORVEX_BUILD_TESTS=ON \
  "$repo"
printf '%s' "$build_key" > "$build_stamp"
say "build done"
