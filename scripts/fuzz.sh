#!/usr/bin/env bash
# Fuzzes the Python surface with atheris (tests/fuzz/fuzz_quorvex.py), one
# target after the other:
#   bash scripts/fuzz.sh [SECONDS]     each target for SECONDS (default 600), random seed
#   bash scripts/fuzz.sh --runs N      each target for N inputs, fixed seed (the
#                                      bounded run of scripts/test.sh)
# FUZZ_TARGETS="model simulate" restricts the targets; extra libFuzzer options
# can follow (e.g. bash scripts/fuzz.sh 3600 -jobs=2).
#
# Each target starts from its corpus in tests/fuzz/corpus/<target> (read only)
# and writes the inputs it finds new into build/fuzz/corpus/<target>; findings
# (crash, timeout, out of memory, unexpected exception) go to
# build/fuzz/findings/. To keep what a long run found, merge it into the
# repository's corpus (only inputs that add coverage are copied):
#   .venv/bin/python tests/fuzz/fuzz_quorvex.py TARGET -merge=1 \
#       tests/fuzz/corpus/TARGET build/fuzz/corpus/TARGET
# Exits non-zero when any target has a finding.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

mode=time
budget=600
if [ "${1:-}" = "--runs" ]; then
  mode=runs
  budget=${2:?"--runs needs a number"}
  shift 2
elif [ -n "${1:-}" ] && [ "${1#-}" = "$1" ]; then
  budget=$1
  shift
fi

bash scripts/setup.sh

python="$repo/.venv/bin/python"
harness=tests/fuzz/fuzz_quorvex.py
read -r -a targets <<< "${FUZZ_TARGETS:-$("$python" -c '
import sys; sys.argv = ["x"]; sys.path.insert(0, "tests/fuzz")
import fuzz_quorvex; print(" ".join(fuzz_quorvex.TARGETS))')}"

# One input may take at most this long (a fit on MAX_LENGTH values takes
# milliseconds; simulate's root test at its order limit well under a second),
# and the process may hold at most this much memory.
input_seconds=20
rss_limit_mb=4096
options=(-timeout="$input_seconds" -rss_limit_mb="$rss_limit_mb" -max_len=4096 -len_control=0
         -print_final_stats=1)

status=0
for target in "${targets[@]}"; do
  seeds="tests/fuzz/corpus/$target"
  work="build/fuzz/corpus/$target"
  findings="build/fuzz/findings"
  mkdir -p "$seeds" "$work" "$findings"
  if [ "$mode" = runs ]; then
    # Fixed seed: the bounded run is the same every time. A bounded run of N
    # inputs also gets a wall-clock bound, in case an input hangs in a way
    # libFuzzer's alarm cannot end.
    run=(-runs="$budget" -seed=1)
    wall=$((60 + budget))
    # New inputs of a bounded run are not kept.
    work=$(mktemp -d)
  else
    run=(-max_total_time="$budget")
    wall=$((budget + 120))
  fi
  echo "== fuzz target $target ($mode $budget)"
  start=$SECONDS
  log=$(mktemp)
  if timeout --kill-after=10 "$wall" "$python" "$harness" "$target" "${options[@]}" "${run[@]}" \
       -artifact_prefix="$findings/$target-" "$@" "$work" "$seeds" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
  else
    code=$?
    status=1
    echo "fuzz target $target failed (exit $code); the last lines of its log:"
    tail -n 60 "$log"
  fi
  rm -f "$log"
  [ "$mode" = runs ] && rm -rf "$work"
  echo "(fuzz target $target: $((SECONDS - start)) s)"
done

if [ "$status" -ne 0 ]; then
  echo "findings in $findings:"
  ls -l "$findings"
fi
exit "$status"
