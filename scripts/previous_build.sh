#!/usr/bin/env bash
# Builds a frozen earlier commit of quorvex once, into a directory of its own
# that bench/honest_numbers.py puts first on sys.path for its "previous robust"
# column. One compile job, compiles through ccache, no C++ tests.
#   bash scripts/previous_build.sh [COMMIT] [TARGET]   (defaults: 6d96877, /work/prev-site)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
commit=${1:-6d96877}
target=${2:-/work/prev-site}
tree=/work/wt-prev
python=${PYTHON:-/work/main/.venv/bin/python}

if [ ! -d "$tree" ]; then
  git -C "$repo" worktree add --detach "$tree" "$commit"
fi
[ "$(git -C "$tree" rev-parse --short=7 HEAD)" = "${commit:0:7}" ] || {
  echo "$tree is not at $commit" >&2
  exit 1
}

# shellcheck source=scripts/compiler_cache.sh
repo=$tree
source "$tree/scripts/compiler_cache.sh"
export CMAKE_BUILD_PARALLEL_LEVEL=1
cd "$tree"
"$python" -m pip install --disable-pip-version-check -v --no-deps --no-build-isolation \
  --target "$target" --upgrade \
  -Cbuild-dir="$tree/build/prev" \
  -Ccmake.define.QUORVEX_BUILD_TESTS=OFF \
  "${compiler_launcher[@]}" .
