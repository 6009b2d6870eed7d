#!/usr/bin/env bash
# Times the launcher's launch path against a bare CreateProcess under Wine.
# Usage: bench/launch_bench.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
cd "$KZ_ROOT"
kz_install_packages
kz_build windows >/dev/null
kz_start_wine
wine build/windows/bench/launch_bench.exe "${1:-40}"
