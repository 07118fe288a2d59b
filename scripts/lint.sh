#!/usr/bin/env bash
# Style checks of the sources: ruff on the Python side (settings in
# pyproject.toml) and clang-format on the C++ side (.clang-format). Reports
# every file that does not conform and exits non-zero if any.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

status=0
"$repo/.venv/bin/ruff" check --quiet python tests bench examples scripts docs || status=1
mapfile -t cpp_files < <(git ls-files '*.cpp' '*.hpp' 2>/dev/null || find include src python tests bench -name '*.[ch]pp')
clang-format --dry-run -Werror "${cpp_files[@]}" || status=1
exit "$status"
