#!/usr/bin/env bash
# Builds and runs every test, on two generations of Debian's toolchain and
# Wine: this host's, and the other one's in a root of that release (made once
# under build/debian<N>/root). On the host: the native unit tests of the
# platform-free core, the signing check, and the Windows side (build,
# reproducibility, tests under Wine). In the root: the Windows side with that
# release's toolchain and Wine, and the host's build under that Wine too.
# Usage: scripts/test.sh
#        KZ_GENERATIONS=12 scripts/test.sh   (one generation: 12 or 13)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KZ_ROOT"

host=$(kz_host_release)
generations=${KZ_GENERATIONS:-"12 13"}
for generation in $generations; do
    kz_codename "$generation" >/dev/null
done

kz_install_packages
status=0
for generation in $generations; do
    started=$SECONDS
    if [ "$generation" = "$host" ]; then
        echo "==== Debian $generation (this host) ===="
        kz_build native
        ctest --preset native || status=1
        scripts/windows_suite.sh || status=1
        # Signed with a throwaway certificate: verified, the signature removed
        # gives the unsigned bytes, bad input refused, the signed exe starts
        # the game (its own Wine session).
        scripts/check_signing.sh || status=1
    else
        echo "==== Debian $generation (a root of that release) ===="
        kz_build windows
        kz_make_root "$generation"
        kz_in_root "$generation" scripts/windows_suite.sh "$KZ_ROOT/build/windows" || status=1
    fi
    echo "==== Debian $generation: $((SECONDS - started)) s ===="
done

[ $status -eq 0 ] && echo "All tests passed." || echo "Some tests failed." >&2
exit $status
