#!/usr/bin/env bash
# Under Wine: the real launcher through a flood of 1,000,000 progress lines
# (flood time, window lag, peak working set), and the launcher's size stripped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
cd "$KZ_ROOT"
kz_install_packages
kz_build windows >/dev/null
kz_build windows extras >/dev/null
stripped=$(mktemp)
x86_64-w64-mingw32-strip -o "$stripped" "build/windows/Kestrune Zorizu.exe"
echo "launcher size: $(stat -c %s "build/windows/Kestrune Zorizu.exe") bytes as built, $(stat -c %s "$stripped") bytes stripped (icon included)"
rm -f "$stripped"
kz_start_wine
wine build/windows/bench/setup_bench.exe
