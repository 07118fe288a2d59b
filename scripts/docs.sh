#!/usr/bin/env bash
# Builds the documentation site into build/docs/html with Sphinx, warnings as
# errors (-W --keep-going: every warning is reported, then the build fails),
# using .venv's Python, so the API reference documents the installed package
# (run scripts/setup.sh first; scripts/test.sh does). The example figures are
# drawn by running examples/plot_*.py during the build. Then checks that every
# public name of quorvex and _quorvex is in the API reference.
#
#   bash scripts/docs.sh            # then open build/docs/html/index.html
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
python="$repo/.venv/bin/python"
out="$repo/build/docs"

# A fresh build each time: Sphinx's incremental builds can keep a warning of a
# page they do not reread from being reported again.
rm -rf "$out/html" "$out/doctrees"
# A non-interactive matplotlib backend for the figures.
MPLBACKEND=Agg "$python" -m sphinx -b html -W --keep-going -q -d "$out/doctrees" docs "$out/html"
"$python" "$repo/docs/check_reference.py" "$out/html"
