#!/usr/bin/env bash
# Builds both builds and runs every test: the native unit tests of the
# platform-free core, the release build's reproducibility and signing, then
# the Windows-side tests under Wine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KZ_ROOT"

kz_install_packages
kz_build native
kz_build windows

status=0
ctest --preset native || status=1
# Two builds of the release launcher, from two places, clocks, locales, users
# and host names, give the same bytes.
scripts/check_reproducible.sh || status=1
# Signed with a throwaway certificate: verified, the signature removed gives
# the unsigned bytes, bad input refused, the signed exe starts the game (its
# own Wine session).
scripts/check_signing.sh || status=1
# Always a virtual display of our own: the window tests compare pixels and
# must not meet the caller's windows.
unset DISPLAY
kz_start_wine
ctest --preset windows -j 2 || status=1
kz_check_no_leftovers || status=1
kz_stop_wine

[ $status -eq 0 ] && echo "All tests passed." || echo "Some tests failed." >&2
exit $status
