#!/usr/bin/env bash
# Under Wine: the launcher's removal of a setup folder of 5,000 files against
# a plain delete walk of the same folder. Prints both times and the ratio.
# Usage: bench/removal_bench.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
cd "$KZ_ROOT"
kz_run_wine_bench removal_bench "${1:-3}"
