#!/usr/bin/env bash
# Builds and runs every test, on two generations of Debian's toolchain and
# Wine: this host's first, then the other one's in a root of that release
# (made once under build/debian<N>/root, in the background while the host's
# part runs). On the host: the native unit tests of the platform-free core,
# the tests of these scripts, the signing check, and the Windows side (build,
# reproducibility, tests under Wine). In the root: the Windows side with that
# release's toolchain and Wine, and the host's build under that Wine too.
#
# One run at a time in a tree. Stopped (INT, TERM, HUP), it ends all it
# started, the root's namespaces included; killed, the next run ends what it
# left. Root, or sudo (asked for once, up front), only when packages are
# missing or a root is made or entered.
# Usage: scripts/test.sh
#        KZ_GENERATIONS=12 scripts/test.sh   (one generation: 12 or 13)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KZ_ROOT"

host=$(kz_host_release)

# The generations asked for, this host's first.
asked=${KZ_GENERATIONS:-"$KZ_KNOWN_RELEASES"}
read -r -a listed <<<"$asked"
if [ ${#listed[@]} -eq 0 ]; then
    echo "KZ_GENERATIONS=\"$asked\" names no generation: give one or more of ${KZ_KNOWN_RELEASES// / and }" >&2
    exit 2
fi
others=()
run_host=""
for generation in "${listed[@]}"; do
    if ! kz_codename "$generation" >/dev/null 2>&1; then
        echo "KZ_GENERATIONS: $generation is not a generation these scripts know (${KZ_KNOWN_RELEASES// / and })" >&2
        exit 2
    fi
    if [ "$generation" = "$host" ]; then
        run_host=1
    elif [[ " ${others[*]} " != *" $generation "* ]]; then
        others+=("$generation")
    fi
done
generations=(${run_host:+"$host"} "${others[@]}")

kz_lock_tree
packages=("${KZ_PACKAGES[@]}")
for generation in "${others[@]}"; do
    [ -f "build/debian$generation/root/.kz-ready" ] || packages+=(mmdebstrap)
done
if [ ${#others[@]} -gt 0 ]; then
    kz_need_root "the Debian ${others[*]} root (making and entering it)"
    kz_check_namespaces
elif [ -n "$(kz_missing_packages "${packages[@]}")" ]; then
    kz_need_root "installing packages"
fi
kz_install_packages "${packages[@]}"

# Each root is made beside the host's part: that mostly waits on the network.
declare -A making
for generation in "${others[@]}"; do
    if [ ! -f "build/debian$generation/root/.kz-ready" ]; then
        mkdir -p "build/debian$generation"
        echo "Making the Debian $generation root in the background (log: build/debian$generation/make-root.log)"
        kz_start_step bash -c 'source scripts/lib.sh && kz_make_root "$1" >"build/debian$1/make-root.log" 2>&1' \
            bash "$generation"
        making[$generation]=$KZ_STEP_PID
    fi
done

failed=()
for generation in "${generations[@]}"; do
    started=$SECONDS
    status=0
    if [ "$generation" = "$host" ]; then
        echo "==== Debian $generation (this host) ===="
        kz_timed_step "native build" kz_build native || status=1
        [ $status -ne 0 ] || kz_timed_step "native tests" ctest --preset native || status=1
        kz_timed_step "script tests" bats tests/scripts || status=1
        kz_timed_step "Windows side" scripts/windows_suite.sh || status=1
        # Signed with a throwaway certificate: verified, the signature removed
        # gives the unsigned bytes, bad input refused, the signed exe starts
        # the game (its own Wine session).
        kz_timed_step "signing" scripts/check_signing.sh || status=1
        label="Debian $generation (this host)"
    else
        echo "==== Debian $generation (a root of that release) ===="
        label="Debian $generation (root)"
        if [ -n "${making[$generation]:-}" ]; then
            if ! kz_wait_step "${making[$generation]}"; then
                tail -n 1 "build/debian$generation/make-root.log" >&2
                status=1
            fi
            echo "---- waiting for the root: $((SECONDS - started)) s ($(grep -h '^Ran mmdebstrap' "build/debian$generation/make-root.log" || true))"
        fi
        if [ $status -eq 0 ]; then
            kz_timed_step "Windows build" kz_build windows || status=1
            [ $status -ne 0 ] ||
                kz_timed_step "Windows side in the root" kz_in_root "$generation" scripts/windows_suite.sh "$KZ_ROOT/build/windows" || status=1
        fi
    fi
    echo "==== Debian $generation: $((SECONDS - started)) s ===="
    [ $status -eq 0 ] || failed+=("$label")
done

if [ ${#failed[@]} -eq 0 ]; then
    echo "All tests passed: $(printf 'Debian %s, ' "${generations[@]}" | sed 's/, $//')."
else
    echo "Some tests failed, in: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')." >&2
    exit 1
fi
