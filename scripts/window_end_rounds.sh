#!/usr/bin/env bash
# Every window end road of the launcher (the window_end_* tests), ROUNDS
# rounds each, each in a Wine server of its own (tests/wine/own_server.sh),
# under each Wine the test command runs: Wine 8 with this host's build, and
# the Debian 13 root's Wine 10 with this host's build and with the root's
# own. Prints each road's line (its rounds, spins, stalls, what was left) by
# Wine and build, and fails when a road fails. The test command runs the
# same roads, the newer ones with three rounds, under Wine 8 all with three,
# and under Wine 10 with this host's build only; this is the longer run
# (measured: 2.5 minutes with the builds up to date, about 45 s a Wine).
# Usage: scripts/window_end_rounds.sh [ROUNDS] [wine8 | wine10-debian12 | wine10-debian13]...
#   ROUNDS  rounds a road (default 20); the runs named, or all three
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KZ_ROOT"

rounds=20
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
    rounds=$1
    shift
fi
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "ROUNDS must be a positive number, not '$rounds'" >&2; exit 2; }
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(wine8 wine10-debian12 wine10-debian13)
for run in "${runs[@]}"; do
    case "$run" in wine8 | wine10-debian12 | wine10-debian13) ;;
        *) echo "No run '$run': wine8, wine10-debian12 or wine10-debian13" >&2; exit 2 ;;
    esac
done

kz_lock_tree
kz_trap_stop
kz_install_packages "${KZ_WINDOWS_PACKAGES[@]}"
kz_build windows
if [[ " ${runs[*]} " == *" wine10-"* ]]; then
    kz_make_root 13
    if [[ " ${runs[*]} " == *" wine10-debian13 "* ]]; then
        kz_in_root 13 bash -c 'source scripts/lib.sh && kz_build windows'
    fi
fi

out="$KZ_ROOT/build/window-end-rounds"
rm -rf "$out"
mkdir -p "$out"
selection='^window_end_[A-Z]'
status=0
declare -A took
for run in "${runs[@]}"; do
    summary="$out/$run.txt" started=$SECONDS
    echo "== $run: every window end road, $rounds rounds each =="
    case "$run" in
        wine8)
            env KZ_WINDOW_END_ROUNDS="$rounds" KZ_SUMMARY_FILE="$summary" \
                scripts/wine_tests.sh build/windows -R "$selection" || status=1 ;;
        wine10-debian12)
            kz_in_root 13 env KZ_WINDOW_END_ROUNDS="$rounds" KZ_SUMMARY_FILE="$summary" \
                scripts/wine_tests.sh "$KZ_ROOT/build/windows" -R "$selection" || status=1 ;;
        wine10-debian13)
            kz_in_root 13 env KZ_WINDOW_END_ROUNDS="$rounds" KZ_SUMMARY_FILE="$summary" \
                scripts/wine_tests.sh /kz/src/build/windows -R "$selection" || status=1 ;;
    esac
    took[$run]=$((SECONDS - started))
done
echo "== each road's rounds =="
for run in "${runs[@]}"; do
    [ -f "$out/$run.txt" ] || { echo "$run: no road reported"; status=1; continue; }
    sort "$out/$run.txt" | sed "s/^/$run: /"
    echo "$run: the roads took ${took[$run]} s"
done
exit $status
