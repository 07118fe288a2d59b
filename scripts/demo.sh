#!/usr/bin/env bash
# The main job: set up what the package needs (scripts/setup.sh --demo: no C++
# tests, no test tools), then run examples/demo.py: a daily
# sensor series with faulty readings through quorvex.fit (summary, flagged dates,
# forecast, every estimator side by side, pictures written under build/demo).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

bash scripts/setup.sh --demo
exec "$repo/.venv/bin/python" examples/demo.py "$@"
