#!/usr/bin/env bash
# Regenerates every table of validation/results/ (about 50 minutes of OpenMC on 1 thread).
#   validation/run_all.sh [--scale 0.2] [--threads 1] [--data DIR]
# Needs Python >= 3.12 with corvane_core[openmc] installed (PYTHON, default python3).
set -euo pipefail
cd "$(dirname "$0")"
python="${PYTHON:-python3}"
for case in case1_uncollided case2_buildup case3_neutrons case4_weight_windows; do
    echo "== $case"
    start=$(date +%s)
    "$python" "$case.py" "$@"
    echo "== $case: $(( $(date +%s) - start )) s"
done
