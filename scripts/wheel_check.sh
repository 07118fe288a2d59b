#!/usr/bin/env bash
# Installs the wheels of scripts/wheel.sh as a user would and tries them:
#   bash scripts/wheel_check.sh [VERSION...]     default: 3.10 3.11 3.12 3.13
# For each version, in a new virtual environment build/wheel-check/cpXY made
# from that CPython, with an environment emptied of everything but HOME and a
# PATH holding only the virtual environment's bin (no compiler, no cmake: the
# script checks):
#   1. pip installs dist/quorvex-*-cpXY-*.whl, binary packages only;
#   2. ldd of both extension modules resolves every library either inside the
#      installed wheel or to the C and C++ runtime of the system (libc, libm,
#      libstdc++, libgcc_s, the loader): nothing from a -dev package or any
#      other system library;
#   3. tests/wheel/smoke.py, from a directory outside the repository: fit,
#      forecast and summary;
#   4. the surface of both modules, as pybind11-stubgen writes it, is the
#      checked-in stub (python/_quorvex.pyi, python/quorvex/_core.pyi).
# One line per version; the log of a failure is printed
# (build/logs/wheel-check-cpXY.log).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

versions=("$@")
[ "${#versions[@]}" -gt 0 ] || versions=(3.10 3.11 3.12 3.13)
log_dir="$repo/build/logs"
mkdir -p "$log_dir"

say() { printf '[wheel-check] %s\n' "$*" >&2; }

# The system's C and C++ runtime: the libraries a manylinux wheel may take
# from the system.
runtime='^(linux-vdso\.so\.1|libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-x86-64\.so\.2|/lib64/ld-linux-x86-64\.so\.2)$'

stubgen_requirement=$("$repo/.venv/bin/python" - <<'PY'
import tomllib

with open("pyproject.toml", "rb") as f:
    extras = tomllib.load(f)["project"]["optional-dependencies"]
print(next(r for r in extras["test"] if r.startswith("pybind11-stubgen")))
PY
)

check_version() {
  local version=$1 tag="cp${1/./}"
  local wheel base_python venv work module lib path name status=0
  wheel=$(ls "$repo"/dist/quorvex-*-"$tag"-"$tag"-*manylinux*.whl 2>/dev/null | head -n 1)
  [ -n "$wheel" ] || { echo "no wheel for $tag in dist/ (bash scripts/wheel.sh $version)"; return 1; }
  base_python=$(ls -d /root/.pyenv/versions/"$version".*/bin/python"$version" 2>/dev/null | sort -rV | head -n 1)
  [ -n "$base_python" ] || base_python=$(command -v "python$version") \
    || { echo "no CPython $version"; return 1; }
  venv="$repo/build/wheel-check/$tag"
  rm -rf "$venv"
  "$base_python" -m venv "$venv"
  # The emptied environment: no compiler, no build tool, no library path; only
  # the settings that pip needs to reach the package index are kept.
  clean=(env -i HOME="$HOME" PATH="$venv/bin" LANG=C.UTF-8)
  local variable tool
  for variable in $(compgen -e | grep -E '^(PIP_|SSL_CERT_|REQUESTS_CA_BUNDLE$|(https?|no)_proxy$|(HTTPS?|NO)_PROXY$)'); do
    clean+=("$variable=${!variable}")
  done
  for tool in cc gcc g++ c++ clang cmake ninja make ld; do
    if ! "${clean[@]}" "$venv/bin/python" -c "import shutil, sys; sys.exit(shutil.which('$tool') is not None)"; then
      echo "$tool is on the clean PATH"
      return 1
    fi
  done

  # 1. the install
  "${clean[@]}" "$venv/bin/python" -m pip install --disable-pip-version-check --only-binary=:all: "$wheel"

  # 2. the libraries the modules load
  for module in _quorvex quorvex._core; do
    lib=$(cd / && "${clean[@]}" "$venv/bin/python" -c "import $module; print($module.__file__)")
    echo "ldd $lib"
    "${clean[@]}" /usr/bin/ldd "$lib"
    while read -r name _ path _; do
      [ -n "$name" ] || continue
      if [ "$path" = "not" ]; then
        echo "$module: $name is not found"
        status=1
      elif [[ "$name" =~ $runtime ]]; then
        :
      elif [[ "$path" != "$venv"/* ]]; then
        echo "$module: $name resolves outside the wheel, to $path"
        status=1
      fi
    done < <("${clean[@]}" /usr/bin/ldd "$lib" | sed -e 's/^[[:space:]]*//' -e 's/ (0x[0-9a-f]*)$//')
  done

  # 3. the smoke test, away from the source tree
  work=$(mktemp -d)
  cp "$repo/tests/wheel/smoke.py" "$work/"
  (cd "$work" && "${clean[@]}" "$venv/bin/python" smoke.py) || status=1
  rm -rf "$work"

  # 4. the surface: the stubs pybind11-stubgen writes from the installed modules
  "${clean[@]}" "$venv/bin/python" -m pip install --disable-pip-version-check --only-binary=:all: \
    "$stubgen_requirement"
  work=$(mktemp -d)
  (cd "$work" && "${clean[@]}" "$venv/bin/pybind11-stubgen" --exit-code -o "$work/out" _quorvex quorvex._core) \
    || status=1
  # and the Literal of the method names that scripts/stubs.sh adds from the registry
  (cd "$work" && "${clean[@]}" "$venv/bin/python" "$repo/scripts/stub_method_literal.py" \
    "$work/out/quorvex/_core.pyi") || status=1
  diff -u "$repo/python/_quorvex.pyi" "$work/out/_quorvex.pyi" || status=1
  diff -u "$repo/python/quorvex/_core.pyi" "$work/out/quorvex/_core.pyi" || status=1
  rm -rf "$work"
  return "$status"
}

overall=0
for version in "${versions[@]}"; do
  start=$SECONDS
  log="$log_dir/wheel-check-cp${version/./}.log"
  if check_version "$version" >"$log" 2>&1; then
    say "CPython $version: installed in a clean environment; libraries, smoke test and surface ok ($((SECONDS - start)) s)"
  else
    say "CPython $version: failed; its log:"
    grep -v -E "^WARNING: Location '.*' is ignored" "$log" | tail -n 150 >&2 || true
    overall=1
  fi
done
exit "$overall"
