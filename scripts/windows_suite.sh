#!/usr/bin/env bash
# The Windows side of one generation, on the Debian it runs on (the host, or a
# root that test.sh made): builds the launcher and its tests with this
# release's toolchain, checks that the release build is reproducible, and runs
# the Windows-side tests under this release's Wine, then those of each build
# folder given (another generation's build). Stopped (INT, TERM, HUP), it ends
# its builds, tests, Wine server and display before it exits.
# Usage: scripts/windows_suite.sh [BUILD_FOLDER...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KZ_ROOT"

kz_lock_tree
kz_trap_stop
kz_install_packages "${KZ_WINDOWS_PACKAGES[@]}"
kz_timed_step "build" kz_build windows

status=0
# Two builds of the release launcher, from two places, clocks, locales, users
# and host names, give the same bytes.
kz_timed_step "reproducibility" scripts/check_reproducible.sh || status=1
# Always a virtual display of our own: the window tests compare pixels and
# must not meet the caller's windows.
unset DISPLAY
kz_start_wine
kz_keep_desktop build/windows
# What the suite's window end probe found of Wine's flaw (docs/platforms.md):
# said, never a failure.
window_end_flaw() {
    local found="$1/window_end_flaw.txt"
    [ -f "$found" ] && sed 's/^/Wine flaw probe: /' "$found"
    rm -f "$found"
}
echo "== $(x86_64-w64-mingw32-ld --version | head -n 1) build under $(wine --version) =="
rm -f build/windows/window_end_flaw.txt
kz_timed_step "tests under Wine" ctest --preset windows -j 2 || status=1
window_end_flaw build/windows
for build in "$@"; do
    echo "== $build under $(wine --version) =="
    rm -f "$build/window_end_flaw.txt"
    kz_timed_step "$build's tests under Wine" ctest --test-dir "$build" -j 2 --timeout 300 --output-on-failure || status=1
    window_end_flaw "$build"
done
kz_check_no_leftovers || status=1
kz_stop_wine
exit $status
