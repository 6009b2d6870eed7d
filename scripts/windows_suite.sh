#!/usr/bin/env bash
# The Windows side of one generation, on the Debian it runs on (the host, or a
# root that test.sh made): builds the launcher and its tests with this
# release's toolchain, checks that the release build is reproducible, and runs
# the Windows-side tests under this release's Wine (scripts/wine_tests.sh:
# several Wine sessions at once), and at the same time those of each build
# folder given (another generation's build). The reproducibility check and
# the Wine prefix go beside the build. Stopped (INT, TERM, HUP), it ends its
# builds, tests, Wine servers and displays before it exits.
# Usage: scripts/windows_suite.sh [BUILD_FOLDER...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KZ_ROOT"

kz_lock_tree
kz_trap_stop
kz_install_packages "${KZ_WINDOWS_PACKAGES[@]}"
kz_step build "build" "" kz_build windows
kz_step prefix "Wine prefix" "" kz_prepare_prefix
# Two builds of the release launcher, from two places, clocks, locales, users
# and host names, give the same bytes.
kz_step reproducibility "reproducibility" "" scripts/check_reproducible.sh
kz_step tests "tests under Wine" "build prefix" scripts/wine_tests.sh build/windows
number=0
for build in "$@"; do
    number=$((number + 1))
    kz_step "other-$number" "$build's tests under Wine" prefix scripts/wine_tests.sh "$build"
done
status=0
kz_steps_run || status=1
kz_steps_table
exit $status
