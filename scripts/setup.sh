#!/usr/bin/env bash
# Brings a fresh Debian machine and a fresh clone to the point where the demo
# and the tests can run, and does nothing that is already done:
#   1. Debian packages (apt-get update only when something is missing);
#   2. a virtual environment .venv made from CPython 3.13;
#   3. the build tools that pyproject.toml lists (build-system.requires and the
#      dependency group build-tools);
#   4. the build: `pip install --no-build-isolation .` into .venv, in the
#      persistent CMake build directory build/venv, redone only when a build
#      input changed; compiles go through ccache when it is there
#      (scripts/compiler_cache.sh);
#   5. the other PyPI packages that pyproject.toml lists, installed while step 4
#      compiles (they are not needed to build), reinstalled only when that list
#      changes.
#
#   bash scripts/setup.sh          everything the test command needs: every extra
#                                  and dependency group, and the GoogleTest
#                                  executables in the same build directory;
#   bash scripts/setup.sh --demo   what the package needs (scripts/demo.sh): its
#                                  dependencies and the plot extra, the two
#                                  modules without the C++ tests. A full set-up
#                                  already done counts.
#
# One line per step; each step's own output goes to a log under build/logs,
# printed only when the step fails.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

mode=full
case "${1:-}" in
  --demo) mode=demo ;;
  "") ;;
  *) echo "usage: $0 [--demo]" >&2; exit 2 ;;
esac

venv="$repo/.venv"
# The CMake build directory shared by the extension module and the C++ tests.
# (Plain `pip install .` uses build/<wheel tag> instead, so the two never mix.)
build_dir="$repo/build/venv"
log_dir="$repo/build/logs"
mkdir -p "$log_dir"

debian_packages=(libceres-dev libeigen3-dev libgoogle-glog-dev libgtest-dev libbenchmark-dev ninja-build
                 clang-format ccache)

say() { printf '[setup] %s\n' "$*" >&2; }

# The log of a failed step, less the lines this machine's pip configuration
# adds to every run (an index location that does not exist).
show_log() {
  say "failed; the end of $1:"
  grep -v -E "^WARNING: Location '.*' is ignored" "$1" | tail -n 150 >&2 || true
}

# run LOG COMMAND...: the command's output into LOG, shown if it fails.
run() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    show_log "$log"
    exit 1
  fi
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_updated=0
apt_install() {
  local log="$log_dir/setup-apt.log"
  if [ "$apt_updated" -eq 0 ]; then
    run "$log" as_root apt-get update -qq
    apt_updated=1
  fi
  run "$log" as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
}

# --- 1. Debian packages --------------------------------------------------------
start=$SECONDS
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
  say "Debian packages: installed ${missing[*]} ($((SECONDS - start)) s)"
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
  start=$SECONDS
  if ! base_python=$(find_python313); then
    apt_install python3.13 python3.13-venv python3.13-dev
    base_python=$(find_python313) || { say "no CPython 3.13 could be found or installed"; exit 1; }
  fi
  rm -rf "$venv"
  run "$log_dir/setup-venv.log" "$base_python" -m venv "$venv"
  say ".venv: made from $base_python ($((SECONDS - start)) s)"
fi
python="$venv/bin/python"
interpreter=$("$python" -c 'import sys; print(sys.version)')

# --- the requirement lists ---------------------------------------------------------
# pyproject.toml is the one list of requirements. Three lists come from it:
#   tools: what the build needs (build-system.requires, the group build-tools);
#   demo:  what the package needs at run time, pictures included;
#   full:  besides, every optional extra and every dependency group (the test
#          command exercises them all and builds the wheels).
requirement_list() {
  "$python" - "$1" <<'PY'
import sys
import tomllib

with open("pyproject.toml", "rb") as f:
    pyproject = tomllib.load(f)
project = pyproject["project"]
extras = project.get("optional-dependencies", {})
groups = pyproject.get("dependency-groups", {})
which = sys.argv[1]
if which == "tools":
    requirements = pyproject["build-system"]["requires"] + groups.get("build-tools", [])
else:
    requirements = list(project.get("dependencies", []))
    chosen = ["plot"] if which == "demo" else list(extras)
    for name in chosen:
        requirements += [r for r in extras[name] if not r.startswith(project["name"])]
    if which == "full":
        for group in groups.values():
            requirements += [r for r in group if isinstance(r, str)]
print("\n".join(dict.fromkeys(requirements)))
PY
}
mapfile -t tool_requirements < <(requirement_list tools)
mapfile -t package_requirements < <(requirement_list "$mode")
# A stamp holds its list and the interpreter: any change reinstalls.
tools_key=$(printf '%s\n' "$interpreter" "${tool_requirements[@]}")
packages_key=$(printf '%s\n' "$interpreter" "${package_requirements[@]}")
tools_stamp="$venv/.quorvex-build-tools"
full_stamp="$venv/.quorvex-requirements"
if [ "$mode" = full ]; then
  packages_stamp=$full_stamp
else
  packages_stamp="$venv/.quorvex-requirements-demo"
fi
stamp_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }

pip_install() {
  "$python" -m pip install --disable-pip-version-check "$@"
}

# --- 3. the build tools -----------------------------------------------------------------
if ! stamp_is "$tools_stamp" "$tools_key"; then
  start=$SECONDS
  run "$log_dir/setup-build-tools.log" pip_install "${tool_requirements[@]}"
  printf '%s' "$tools_key" > "$tools_stamp"
  say "build tools: installed ($((SECONDS - start)) s)"
fi

# --- 5, started first: the other Python packages, while the build compiles --------------
packages_pid=""
packages_log="$log_dir/setup-python-packages.log"
packages_started=$SECONDS
if ! stamp_is "$packages_stamp" "$packages_key"; then
  if [ "$mode" = demo ] && stamp_is "$full_stamp" "$(printf '%s\n' "$interpreter" \
       "$(requirement_list full)")"; then
    :  # the full set is there, the demo's among it
  else
    pip_install "${package_requirements[@]}" >"$packages_log" 2>&1 &
    packages_pid=$!
  fi
fi

# --- 4. the build ---------------------------------------------------------------------
# Key: every file that feeds the build (the C++ tests included), the
# interpreter, the build tools, and whether the C++ tests are built. A demo
# set-up also accepts a build with the tests. Unchanged key and importable
# modules mean there is nothing to do.
build_inputs() {
  { find CMakeLists.txt pyproject.toml include src python tests/cpp -type f 2>/dev/null || true; } | LC_ALL=C sort
}
inputs_hash=$(build_inputs | xargs -r sha256sum | sha256sum | cut -d' ' -f1)
build_key() {
  printf '%s\n' "$tools_key" "$build_dir" "$inputs_hash" "tests=$1" | sha256sum | cut -d' ' -f1
}
with_tests=ON
[ "$mode" = demo ] && with_tests=OFF
build_stamp="$build_dir/.quorvex-build"

built=0
if stamp_is "$build_stamp" "$(build_key "$with_tests")"; then
  built=1
elif [ "$mode" = demo ] && stamp_is "$build_stamp" "$(build_key ON)"; then
  built=1
fi
if [ "$built" -eq 1 ] && ! (cd "$venv" && "$python" -c 'import _quorvex, quorvex._core' >/dev/null 2>&1); then
  built=0
fi

if [ "$built" -eq 0 ]; then
  start=$SECONDS
  # shellcheck source=scripts/compiler_cache.sh
  source "$repo/scripts/compiler_cache.sh"
  # At most two compile jobs: the machines this runs on have two cores, and the
  # Ceres/Jet translation units are heavy.
  export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
  rm -f "$build_stamp"
  build_log="$log_dir/setup-build.log"
  if ! pip_install -v --no-build-isolation --no-deps --force-reinstall \
         -Cbuild-dir="$build_dir" \
         -Ccmake.define.QUORVEX_BUILD_TESTS="$with_tests" \
         "${compiler_launcher[@]}" \
         "$repo" >"$build_log" 2>&1; then
    show_log "$build_log"
    [ -n "$packages_pid" ] && wait "$packages_pid" || true
    exit 1
  fi
  printf '%s' "$(build_key "$with_tests")" > "$build_stamp"
  what="_quorvex and quorvex._core"
  [ "$with_tests" = ON ] && what="$what, the C++ tests"
  say "build: $what compiled and installed ($((SECONDS - start)) s)"
fi

# --- 5. the other Python packages ------------------------------------------------------
if [ -n "$packages_pid" ]; then
  if ! wait "$packages_pid"; then
    show_log "$packages_log"
    exit 1
  fi
  printf '%s' "$packages_key" > "$packages_stamp"
  say "Python packages ($mode): installed ($((SECONDS - packages_started)) s, beside the build)"
fi
