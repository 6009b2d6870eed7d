#!/usr/bin/env bash
# Builds the native build and fuzzes every target in tests/fuzz/ for SECONDS
# each (default 60). Each target keeps its corpus in build/fuzz-corpus/<target>,
# so later runs go on from there; crash inputs land in build/fuzz-findings/.
# Prints per target the executions, executions per second, corpus size and the
# findings; exits non-zero when any target found a fault.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KZ_ROOT"

seconds="${1:-60}"
case "$seconds" in
    '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

kz_install_packages
kz_build native

bin="$KZ_ROOT/build/native"
corpora="$KZ_ROOT/build/fuzz-corpus"
findings="$KZ_ROOT/build/fuzz-findings"
logs="$KZ_ROOT/build/fuzz-logs"
mkdir -p "$corpora" "$findings" "$logs"

# The value of one of libFuzzer's final "stat::" lines, 0 when missing.
stat_of() {
    local value
    value=$(sed -n "s/^stat::$2: *\([0-9]*\).*/\1/p" "$1" | tail -n 1)
    echo "${value:-0}"
}

failed=0
rows=()
for source in tests/fuzz/*_fuzz.cpp; do
    target=$(basename "$source" .cpp)
    corpus="$corpora/$target"
    mkdir -p "$corpus"
    options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/$target-")
    dict="tests/fuzz/${target%_fuzz}.dict"
    [ -f "$dict" ] && options+=(-dict="$dict")
    log="$logs/$target.log"

    # A finding is a new file under findings/, whatever its kind (crash, leak,
    # timeout, out of memory).
    before=$(find "$findings" -maxdepth 1 -type f -name "$target-*" | sort)
    echo "Fuzzing $target for $seconds s (log: $log)"
    status=0
    "$bin/$target" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
    after=$(find "$findings" -maxdepth 1 -type f -name "$target-*" | sort)
    found=$(comm -13 <(echo "$before") <(echo "$after") | sed '/^$/d' | wc -l)

    # libFuzzer stops at the first fault; an exit without an input written
    # (a broken build, a bad option) is a failure too.
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        failed=1
        [ "$found" -eq 0 ] && found="? (exit $status)"
        comm -13 <(echo "$before") <(echo "$after") | sed '/^$/d; s/^/  input: /'
        grep -m 1 -E '^(SUMMARY|==[0-9]+==ERROR)' "$log" | sed 's/^/  /' || true
    fi
    files=$(find "$corpus" -type f | wc -l)
    bytes=$(du -sb "$corpus" | cut -f 1)
    rows+=("$(printf '%-12s %12s %10s %8s %10s  %s' "$target" \
        "$(stat_of "$log" number_of_executed_units)" "$(stat_of "$log" average_exec_per_sec)" \
        "$files" "$bytes" "$found")")
done

echo
printf '%-12s %12s %10s %8s %10s  %s\n' target executions exec/s inputs "bytes" findings
printf '%s\n' "${rows[@]}"

if [ $failed -ne 0 ]; then
    echo "Fuzzing found faults; inputs in $findings" >&2
    exit 1
fi
echo "No faults found."
