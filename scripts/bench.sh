#!/usr/bin/env bash
# Benchmark: set up (scripts/setup.sh), then time every estimator against
# statsmodels' ARIMA. Arguments go to bench/bench_estimators.py (see --help).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

bash scripts/setup.sh
exec "$repo/.venv/bin/python" bench/bench_estimators.py "$@"
