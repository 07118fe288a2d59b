#!/usr/bin/env bash
# Type stubs of the two extension modules, generated with pybind11-stubgen from
# the installed modules so that an IDE shows their real signatures:
#   python/_quorvex.pyi        installed next to the top-level module _quorvex
#   python/quorvex/_core.pyi   installed inside the package, next to quorvex._core
# `bash scripts/stubs.sh` regenerates both files; `bash scripts/stubs.sh --check`
# regenerates them into a temporary directory and fails, showing the diff, when
# a checked-in stub is not current (the test command runs the check).
# Expects the modules installed in .venv (scripts/setup.sh).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# From the venv's directory, so the installed modules are imported, not sources.
(cd "$repo/.venv" && "$repo/.venv/bin/pybind11-stubgen" --exit-code -o "$out" _quorvex quorvex._core)
# The type of every `method` argument of the package, a Literal of the names in
# the method registry, which a stub generator cannot write.
(cd "$repo/.venv" && "$repo/.venv/bin/python" "$repo/scripts/stub_method_literal.py" \
  "$out/quorvex/_core.pyi")

declare -A stubs=(
  ["$out/_quorvex.pyi"]="python/_quorvex.pyi"
  ["$out/quorvex/_core.pyi"]="python/quorvex/_core.pyi"
)
status=0
for generated in "${!stubs[@]}"; do
  target=${stubs[$generated]}
  if [ "$check" -eq 1 ]; then
    if ! diff -u "$target" "$generated" --label "$target (checked in)" --label "$target (generated)"; then
      echo "stubs: $target is not current; run: bash scripts/stubs.sh" >&2
      status=1
    fi
  else
    cp "$generated" "$target"
    echo "wrote $target"
  fi
done
exit "$status"
