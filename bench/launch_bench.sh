#!/usr/bin/env bash
# Times the launcher's launch path against a bare CreateProcess under Wine.
# Usage: bench/launch_bench.sh [runs] [pairs beside a leftover setup folder]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
cd "$KZ_ROOT"
kz_run_wine_bench launch_bench "${1:-40}" "${2:-5}"
