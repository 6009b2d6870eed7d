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
#        KZ_GENERATIONS=sid scripts/test.sh  (the next Debian, in a root of sid)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$KZ_ROOT/scripts/margins.sh"
cd "$KZ_ROOT"

host=$(kz_host_release)

# The generations asked for, this host's first.
asked=${KZ_GENERATIONS:-"$KZ_KNOWN_RELEASES"}
read -r -a listed <<<"$asked"
if [ ${#listed[@]} -eq 0 ]; then
    echo "KZ_GENERATIONS=\"$asked\" names no generation: give one or more of $KZ_GENERATIONS_TOLD" >&2
    exit 2
fi
others=()
run_host=""
for generation in "${listed[@]}"; do
    if ! kz_codename "$generation" >/dev/null 2>&1; then
        echo "KZ_GENERATIONS: $generation is not a generation these scripts know ($KZ_GENERATIONS_TOLD)" >&2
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
to_make=()
for generation in "${others[@]}"; do
    [ -f "build/debian$generation/root/.kz-ready" ] || to_make+=("$generation")
done
# Before anything is installed or built: the roots still to make, the Wine
# prefixes and builds of each generation, and the launcher's 4 GB beside them
# (every setup its tests run asks for it).
space=()
if [ ${#to_make[@]} -gt 0 ]; then
    space+=("$((KZ_ROOT_MB * ${#to_make[@]})):the Debian ${to_make[*]} root$([ ${#to_make[@]} -eq 1 ] || echo s)")
fi
prefixes=0
[ -z "$run_host" ] || [ -f build/wineprefix/.kz-ready ] || prefixes=$((prefixes + 1))
for generation in "${others[@]}"; do
    [ -f "build/debian$generation/build/wineprefix/.kz-ready" ] || prefixes=$((prefixes + 1))
done
[ $prefixes -eq 0 ] || space+=("$((KZ_PREFIX_MB * prefixes)):the Wine prefixes")
space+=("$((KZ_BUILDS_MB * ${#generations[@]})):the builds"
    "$KZ_LAUNCHER_NEEDS_MB:the free space the launcher asks for in its tests")
kz_check_free_space "the test command" "$KZ_ROOT/build" "${space[@]}"

if [ ${#others[@]} -gt 0 ]; then
    kz_need_root "the Debian ${others[*]} root (making and entering it)"
    kz_check_namespaces
elif [ -n "$(kz_missing_packages "${packages[@]}")" ]; then
    kz_need_root "installing packages"
fi

# The steps, each started as soon as those it needs have passed: on two cores
# the builds, the Wine suites' sessions and the root's making share the
# machine instead of waiting for each other. kz_steps_table prints where the
# time went.
declare -A generation_of
step() {
    generation_of[$1]=$label
    kz_step "$@"
}
# Each test runs where it can find something. Every build's suite under its
# own Wine runs every test program, but for the window-end roads and the
# flaw probe under the other generation's Wine: those run there with this
# host's build, which runs there only the tests labelled by_wine (those
# whose answer is Wine's: tests/wine/CMakeLists.txt). Wine's window-end flaw
# is Wine 10's (Debian 13 and later; docs/wine-window-end.md): under Wine 8
# (Debian 12) the roads run 3 rounds, not 20, and the probe, which can show
# nothing there, does not run.
has_window_end_flaw() { [ "$1" != 12 ]; }
# window_end_under GENERATION: what a suite that runs the roads takes under
# that generation's Wine: its environment (the rounds) in suite_env, the
# ctest options that leave the probe out, where it shows nothing, in
# suite_probe.
window_end_under() {
    suite_env=(env) suite_probe=()
    has_window_end_flaw "$1" || { suite_env+=(KZ_WINDOW_END_ROUNDS=3); suite_probe=(-E '^window_end_flaw_'); }
}
# Builds give way a little (nice 3): the tests beside them wait on processes and clocks,
# and a test starved of the CPU fails where a slower build only ends later.
building=(nice -n 3 bash -c 'source scripts/lib.sh && "$@"' bash)
# The builds that no test waits for (the native build's tests are a few
# seconds; the reproducibility checks and the extras lead to nothing else)
# give way more: on two cores the Windows builds, which the Wine suites
# wait for, are what the run's length is made of.
spare=(nice -n 8 bash -c 'source scripts/lib.sh && "$@"' bash)
host_label="Debian $host (this host)"
first_label=$host_label
[ -n "$run_host" ] || first_label="Debian ${others[0]} (root)"
label=$first_label
# A root needs only mmdebstrap (and the mount and gpg it runs) to be made: it
# starts before the rest is installed. Entering a root mounts: no step enters
# one before mount is there.
ahead=""
if [ ${#to_make[@]} -gt 0 ] ||
    { [ ${#others[@]} -gt 0 ] && [ -n "$(kz_missing_packages "${KZ_ROOT_MAKER_PACKAGES[@]}")" ]; }; then
    step mmdebstrap "mmdebstrap" "" kz_install_packages "${KZ_ROOT_MAKER_PACKAGES[@]}"
    ahead=mmdebstrap
fi
step packages "packages" "$ahead" kz_install_packages "${packages[@]}"
# This host's Windows build: its tests run under this host's Wine and under
# the other generations' Wine.
step windows-build "Debian $host: Windows build" packages "${building[@]}" kz_build windows
if [ -n "$run_host" ]; then
    label=$host_label
    step prefix "Debian $host: Wine prefix" packages kz_prepare_prefix
    step native-build "Debian $host: native build" packages "${spare[@]}" kz_build native
    step native-tests "Debian $host: native tests" native-build ctest --preset native -j 4
    step script-tests "Debian $host: script tests" packages bats tests/scripts
    # The package trial runs the real launcher under Wine, from the tree's prefix;
    # after the scripts' tests, some of which bound a wait in seconds and fail
    # beside its build on two cores.
    step trial-tests "Debian $host: package trial" "prefix script-tests" bats tests/trial
    # Two builds of the release launcher give the same bytes; it is kept
    # for the signing check, whose one release build must give them too.
    step reproducibility "Debian $host: reproducibility" packages "${spare[@]}" scripts/check_reproducible.sh
    window_end_under "$host"
    step wine-tests "Debian $host: tests under Wine" "windows-build prefix" \
        "${suite_env[@]}" scripts/wine_tests.sh build/windows "${suite_probe[@]}"
    # Signed with a throwaway certificate: verified, the signature removed
    # gives the unsigned bytes, bad input refused, the signed exe starts
    # the game (a Wine session of its own).
    step signing "Debian $host: signing" "windows-build prefix reproducibility" \
        scripts/check_signing.sh "build/reproducible/Kestrune Zorizu.exe"
    # The benchmarks and the demo's driver, which no test runs, keep building
    # (after the signing check, the last step that builds in build/windows).
    step extras "Debian $host: benchmarks and demo build" signing "${spare[@]}" kz_build windows extras
fi
for generation in "${others[@]}"; do
    label="Debian $generation (root)"
    root=$ahead
    if [[ " ${to_make[*]} " == *" $generation "* ]]; then
        step "root-$generation" "Debian $generation: making the root" mmdebstrap kz_make_root "$generation"
        root="root-$generation"
    fi
    in_root=(kz_in_root "$generation" bash -c 'source scripts/lib.sh && "$@"' bash)
    step "build-$generation" "Debian $generation: Windows build" "$root" "${building[@]}" "${in_root[@]}" kz_build windows
    step "prefix-$generation" "Debian $generation: Wine prefix" "$root" "${in_root[@]}" kz_prepare_prefix
    step "reproducibility-$generation" "Debian $generation: reproducibility" "$root" \
        "${spare[@]}" kz_in_root "$generation" scripts/check_reproducible.sh
    # Both suites under this generation's Wine at once: the window-end roads
    # and the probe with this host's build alone.
    step "wine-tests-$generation" "Debian $generation: tests under Wine" "build-$generation prefix-$generation" \
        kz_in_root "$generation" scripts/wine_tests.sh /kz/src/build/windows -E '^window_end_'
    window_end_under "$generation"
    step "host-wine-tests-$generation" "Debian $generation: this host's build under Wine" \
        "windows-build prefix-$generation" kz_in_root "$generation" "${suite_env[@]}" \
        scripts/wine_tests.sh "$KZ_ROOT/build/windows" -L by_wine "${suite_probe[@]}"
done

kz_steps_run || true
kz_steps_table
# How close the Wine suites that ran came to their limits, and what they forgave.
suites=()
for id in "${KZ_STEP_IDS[@]}"; do
    case $id in
        wine-tests | wine-tests-* | host-wine-tests-*)
            [ -z "${KZ_STEP_STARTED[$id]:-}" ] || suites+=("${KZ_STEP_TITLE[$id]}=build/logs/$id.log") ;;
    esac
done
[ ${#suites[@]} -eq 0 ] || kz_end_table "${suites[@]}"

failed=()
for label in "$host_label" "${others[@]/#/Debian }"; do
    [ "$label" = "$host_label" ] || label="$label (root)"
    for id in $(kz_steps_not_passed); do
        if [ "${generation_of[$id]}" = "$label" ]; then
            failed+=("$label")
            break
        fi
    done
done
if [ ${#failed[@]} -eq 0 ]; then
    echo "All tests passed: $(printf 'Debian %s, ' "${generations[@]}" | sed 's/, $//')."
else
    echo "Some tests failed, in: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')." >&2
    exit 1
fi
