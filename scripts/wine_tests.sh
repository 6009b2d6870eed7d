#!/usr/bin/env bash
# Runs the Windows-side tests of a build under Wine, over several Wine
# sessions at once: each has a prefix of its own (made from this tree's in a
# moment: kz_shadow_prefix in lib.sh), its own Wine server, virtual display and
# desktop keeper. A session runs one test at a time, so what keeps tests
# apart within a session (the setup lock, RUN_SERIAL) holds there as under
# one ctest in one session; sessions share nothing a test changes. The tests
# go longest first (their COST, about their seconds; a test without one
# first of all), each to the next free session, its fixtures (the small
# volume, the DPI reset) with it.
# At the end it says how close the tests' bounded waits came to their limits
# (those past half, from the margins each test program writes: all of them
# kept in BUILD_FOLDER/margins-WINE.txt) and what run_test.sh and own_server.sh
# forgave, with the whole output of each test they forgave something.
# Stopped (INT, TERM, HUP), it ends its sessions before it exits.
# Usage: scripts/wine_tests.sh [BUILD_FOLDER] [CTEST_SELECTION...]
#   BUILD_FOLDER      a Windows build with its tests, run as it is; without
#                     one, this host's (build/windows), built first
#   CTEST_SELECTION   ctest's options that pick tests: -R REGEX, -E REGEX...
#   KZ_WINE_SESSIONS  how many sessions at once (default 6)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$KZ_ROOT/scripts/margins.sh"
cd "$KZ_ROOT"

# One session: takes the next test of the queue until none is left.
# Internal: wine_tests.sh --session N BUILD WORK
if [ "${1:-}" = --session ]; then
    number=$2 build=$3 work=$4
    trap 'exit 143' TERM
    trap 'exit 130' INT
    trap 'exit 129' HUP
    # Always a virtual display of our own: the window tests compare pixels and
    # must not meet the caller's windows.
    unset DISPLAY
    kz_start_wine "$(cat "$work/sessions")-$number"
    kz_keep_desktop "$build"
    status=0
    while :; do
        index=$(flock "$work/queue.lock" bash -c 'n=$(cat "$1"); echo $((n + 1)) >"$1"; echo "$n"' bash "$work/next")
        entry=$(sed -n "$((index + 1))p" "$work/queue")
        [ -n "$entry" ] || break
        IFS=$'\t' read -r name pattern <<<"$entry"
        started=$SECONDS test_status=0
        mkdir -p "$work/margins/$name"
        # A passing test's output is wanted too when something was forgiven in it.
        KZ_MARGINS_DIR="$work/margins/$name" ctest --test-dir "$build" -R "$pattern" --no-tests=error --timeout 300 \
            --output-on-failure --verbose >"$work/output/$name" 2>&1 || test_status=$?
        printf '%s\t%s\t%s\t%s\n' "$name" "$test_status" "$((SECONDS - started))" "$number" >>"$work/results"
        forgiven=$(kz_forgiven_in "$name" "$work/output/$name" "$test_status")
        [ -z "$forgiven" ] || flock "$work/print.lock" tee -a "$work/forgiven" <<<"$forgiven" >/dev/null
        {
            grep -E '^ *[0-9]+/[0-9]+ +Test +#' "$work/output/$name" | sed -E "s|^ *[0-9]+/[0-9]+ +|[session $number] |"
            [ "$test_status" -eq 0 ] && [ -z "$forgiven" ] || sed "s|^|[session $number] |" "$work/output/$name"
        } | flock "$work/print.lock" cat
    done
    kz_check_no_leftovers || status=1
    kz_stop_wine
    exit $status
fi

build=""
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
    build=$(realpath "$1")
    shift
fi
sessions=${KZ_WINE_SESSIONS:-6}
if ! [[ $sessions =~ ^[1-9][0-9]*$ ]]; then
    echo "KZ_WINE_SESSIONS=\"$sessions\": give the number of Wine sessions, 1 or more" >&2
    exit 2
fi

kz_lock_tree
kz_trap_stop
kz_install_packages "${KZ_WINDOWS_PACKAGES[@]}"
if [ -z "$build" ]; then
    kz_build windows
    build="$KZ_ROOT/build/windows"
fi
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "$build holds no tests (no CTestTestfile.cmake): name a Windows build made with its tests" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kz-wine-tests.XXXXXX")
trap 'kz_stop_steps; rm -rf "$work"' EXIT
mkdir -p "$work/output"
: >"$work/results"
echo 0 >"$work/next"
# The sessions' prefixes, apart from those of another build's run at the same time.
echo "$KZ_ROOT/build/wine-sessions/$(basename "$build")-$(printf '%s' "$build" | cksum | cut -d ' ' -f 1)" \
    >"$work/sessions"

# The queue: a line "NAME<TAB>PATTERN" per test. A fixture's setup or cleanup
# that a listed test needs runs with that test (ctest adds it).
ctest --test-dir "$build" --show-only=json-v1 "$@" >"$work/tests.json"
python3 - "$work/tests.json" >"$work/queue" <<'END'
import json, re, sys

tests = json.load(open(sys.argv[1]))["tests"]
properties = [{p["name"]: p["value"] for p in test.get("properties", [])} for test in tests]
needed = {fixture for p in properties for fixture in p.get("FIXTURES_REQUIRED", [])}
queue = []
for index, (test, p) in enumerate(zip(tests, properties)):
    if needed & set(p.get("FIXTURES_SETUP", []) + p.get("FIXTURES_CLEANUP", [])):
        continue
    cost = p.get("COST")
    queue.append((cost is not None, -(cost or 0), index, test["name"]))
for _, _, _, name in sorted(queue):
    print(f"{name}\t^{re.escape(name)}$")
END
count=$(grep -c . "$work/queue" || true)
if [ "$count" -eq 0 ]; then
    echo "No test of $build is selected${*:+ by $*}" >&2
    exit 1
fi
[ "$sessions" -le "$count" ] || sessions=$count

kz_prepare_prefix
wine_version=$(wine --version)
# What the suite's window end probe found of Wine's flaw (docs/platforms.md):
# said, never a failure. The same build's suite under another Wine may be
# writing its own lines at the same time.
found="$build/window_end_flaw.txt"
flaw_lines() {
    [ -f "$found" ] || return 0
    flock "$found.lock" bash -c 'grep -F "$2: " "$1" || true; grep -v -F "$2: " "$1" >"$1.rest" || true; mv "$1.rest" "$1"' \
        bash "$found" "$wine_version"
}
flaw_lines >/dev/null
echo "== $count tests of $build under $wine_version, over $sessions Wine sessions =="
started=$SECONDS
workers=()
for ((number = 1; number <= sessions; number++)); do
    kz_start_step "$KZ_ROOT/scripts/wine_tests.sh" --session "$number" "$build" "$work"
    workers+=("$KZ_STEP_PID")
done
status=0
for pid in "${workers[@]}"; do
    kz_wait_step "$pid" || status=1
done

# What ran where, how long, and what failed.
failed=() skipped=() missing=()
while IFS=$'\t' read -r name _; do
    line=$(awk -F '\t' -v name="$name" '$1 == name' "$work/results")
    if [ -z "$line" ]; then
        missing+=("$name")
    elif [ "$(cut -f 2 <<<"$line")" != 0 ]; then
        failed+=("$name")
    elif grep -qE 'Test +#[0-9]+: .*\*\*\*Skipped' "$work/output/$name"; then
        skipped+=("$name")
    fi
done <"$work/queue"
for ((number = 1; number <= sessions; number++)); do
    echo "session $number: $(awk -F '\t' -v n="$number" '$4 == n { s += $3; names = names " " $1 "(" $3 ")" }
        END { printf "%d s:%s", s, names }' "$work/results")"
done
summary="$count tests in $((SECONDS - started)) s over $sessions sessions"
[ ${#skipped[@]} -eq 0 ] || summary+=", with skipped ones: ${skipped[*]}"
if [ ${#failed[@]} -gt 0 ] || [ ${#missing[@]} -gt 0 ]; then
    [ ${#failed[@]} -eq 0 ] || summary+="; FAILED: ${failed[*]}"
    [ ${#missing[@]} -eq 0 ] || summary+="; NOT RUN (no session took them): ${missing[*]}"
    status=1
fi
flaw_lines | sed 's/^/Wine flaw probe: /'
margins="$build/margins-${wine_version%% *}.txt"
cat "$work"/margins/*/* >"$margins" 2>/dev/null || true
kz_margins_summary "$margins"
if [ -s "$work/forgiven" ]; then
    echo "Forgiven (the whole output of each test is above): $(grep -c . "$work/forgiven")"
    sed 's/^/  /' "$work/forgiven"
    summary+=", $(grep -c . "$work/forgiven") forgiven"
fi
echo "$summary"
exit $status
