#!/usr/bin/env bash
# The main job: set up (scripts/setup.sh), then fit one simulated ARMA(1,1) series
# with outliers by every estimator and compare them (examples/demo.py).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

bash scripts/setup.sh
exec "$repo/.venv/bin/python" examples/demo.py "$@"
