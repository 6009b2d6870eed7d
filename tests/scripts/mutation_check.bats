#!/usr/bin/env bats
# scripts/mutation_check.sh on a small tree of its own, with stand-ins for
# the build and the test runner: bad tables are refused before anything is
# built, each result is told apart, the copy is put back after each
# mutation and after a stop, and the tree itself is never changed.

load helpers

setup() {
    make_tree
    mkdir -p "$tree/src" "$tree/tests/mutations"
    printf 'int f() { return 1; }\nint g() { return 2; }\n' >"$tree/src/code.cpp"
    calls="$BATS_TEST_TMPDIR/calls"
    : >"$calls"
    stub cmake 'echo "cmake $*" >>"'"$calls"'"'
    stub wine 'echo "wine-0.0 (stand-in)"'
    # The stand-in test runner: says what the file held when it ran, then
    # does what $tree/verdict says (pass, fail, or sleep).
    stub ctest '
echo "ctest $GTEST_FILTER $(tr "\n" " " <"'"$tree"'/build/mutants/tree/src/code.cpp")" >>"'"$calls"'"
# A gtest report that ran as many tests as $tree/selected says (1 without it).
echo "<testsuites tests=\"$(cat "'"$tree"'/selected" 2>/dev/null || echo 1)\"/>" >"${GTEST_OUTPUT#xml:}"
case $(cat "'"$tree"'/verdict" 2>/dev/null) in
    fail) exit 1 ;;
    sleep) exec sleep 60 ;;
    *) exit 0 ;;
esac'
}

teardown() {
    end_tree_processes
}

# row NAME FIND REPLACE TESTS: a line of the table.
row() {
    printf '%s\tthe behaviour\tsrc/code.cpp\t%s\t%s\t%s\n' "$@"
}

# check [VAR=VALUE...] [ARGUMENT...]: the script from a bare environment,
# with those variables.
check() {
    local settings=()
    while [[ ${1:-} == KZ_*=* ]]; do
        settings+=("$1")
        shift
    done
    clean 60 env "${settings[@]}" "$tree/scripts/mutation_check.sh" "$@"
    echo "$status: $output"
}

@test "a bad table or option is refused in a line before anything is built" {
    local cases=(
        "$(printf 'one\tsrc/code.cpp\treturn 1;\treturn 0;\tnative:A.*')|5 fields, not 6"
        "$(row one 'return 1;' 'return 0;' 'gtest:A.*')|\"gtest:A.*\" is not native:FILTER"
        "$(printf 'one\tb\t../code.cpp\treturn 1;\treturn 0;\tnative:A.*')|the file \"../code.cpp\" is not one of src/"
        "$(printf 'one\tb\tscripts/lib.sh\treturn 1;\treturn 0;\tnative:A.*')|the file \"scripts/lib.sh\" is not one of src/"
        "$(printf 'one\tb\tsrc/../scripts/lib.sh\treturn 1;\treturn 0;\tnative:A.*')|is not one of src/"
        "$(row one 'return 1;' 'return 1;' 'native:A.*')|the replacement is the text itself"
        "$(row one 'return 1;' 'return 0;' '')|no tests named"
        "$(row One 'return 1;' 'return 0;' 'native:A.*')|the name \"One\" is not lower-case"
        "$(row one 'return 1;' 'return 0;' 'native:A.*')"$'\n'"$(row one 'return 2;' 'return 0;' 'native:A.*')|the name one is given twice"
        "# only a comment|no rows"
    )
    local entry table expected
    for entry in "${cases[@]}"; do
        table=${entry%|*} expected=${entry##*|}
        printf '%s\n' "$table" >"$tree/tests/mutations/mutations.tsv"
        check
        [ "$status" -eq 2 ]
        [[ $output == *"$expected"* ]]
        [ ! -s "$calls" ]
    done

    row one 'return 1;' 'return 0;' 'native:A.*' >"$tree/tests/mutations/mutations.tsv"
    check other
    [ "$status" -eq 2 ] && [[ $output == *"no row named other"* ]]
    check --table "$tree/none.tsv"
    [ "$status" -eq 2 ] && [[ $output == *"No table of mutations at $tree/none.tsv"* ]]
    # A relative table is the caller's, not the tree's.
    (cd "$BATS_TEST_TMPDIR" && check --table tests/mutations/mutations.tsv && [ "$status" -eq 2 ] &&
        [[ $output == *"No table of mutations at $BATS_TEST_TMPDIR/tests/mutations/mutations.tsv"* ]])
    check --quick
    [ "$status" -eq 2 ] && [[ $output == *"Unknown option --quick"* ]]
    check KZ_MUTATION_LIMIT=soon
    [ "$status" -eq 2 ] && [[ $output == *'KZ_MUTATION_LIMIT="soon"'* ]]
    [ ! -s "$calls" ]
}

@test "caught, missed and stale are told apart, and the copy is put back after each" {
    {
        row caught-one 'return 1;' 'return 7;' 'native:Caught.*'
        row stale-one 'return 3;' 'return 0;' 'native:Stale.*'
        row twice-one 'return' 'give' 'native:Twice.*'
    } >"$tree/tests/mutations/mutations.tsv"
    cp "$tree/src/code.cpp" "$BATS_TEST_TMPDIR/before"
    echo fail >"$tree/verdict"
    check --no-baseline
    [ "$status" -eq 1 ]
    grep -E '^caught-one +caught .*native:Caught\.\*' <<<"$output"
    grep -E '^stale-one +stale .*found 0 times' <<<"$output"
    grep -E '^twice-one +stale .*found 2 times' <<<"$output"
    # The test ran on the mutated text; the stale rows ran nothing.
    [ "$(grep -c '^ctest' "$calls")" -eq 1 ]
    grep -F 'ctest Caught.* int f() { return 7; } int g() { return 2; }' "$calls"
    cmp "$tree/src/code.cpp" "$BATS_TEST_TMPDIR/before"
    cmp "$tree/build/mutants/tree/src/code.cpp" "$BATS_TEST_TMPDIR/before"

    row caught-one 'return 1;' 'return 7;' 'native:Caught.*' >"$tree/tests/mutations/mutations.tsv"
    echo pass >"$tree/verdict"
    check --no-baseline
    [ "$status" -eq 1 ]
    grep -E '^caught-one +missed .*passed: native:Caught\.\*' <<<"$output"
    cmp "$tree/build/mutants/tree/src/code.cpp" "$BATS_TEST_TMPDIR/before"
    # Its work folder goes; the copy and the tree stay whole.
    [ -z "$(ls -d "$tree"/build/mutants/work.* 2>/dev/null)" ]
    cmp "$tree/src/code.cpp" "$BATS_TEST_TMPDIR/before"
    [ -x "$tree/scripts/mutation_check.sh" ]
}

@test "a row whose tests show its fault only under Wine 10 is not run under an older Wine" {
    {
        row wine10-one 'return 1;' 'return 7;' 'wine10:window_end_Stop'
        row native-one 'return 2;' 'return 8;' 'native:A.*'
    } >"$tree/tests/mutations/mutations.tsv"
    stub wine 'echo "wine-8.0 (stand-in)"'
    echo fail >"$tree/verdict"
    check --no-baseline
    [ "$status" -eq 0 ]
    grep -E '^wine10-one +not-here .*only under Wine 10 \(--wine10\)' <<<"$output"
    grep -E '^native-one +caught ' <<<"$output"
    [ "$(grep -c '^ctest' "$calls")" -eq 1 ]
    cmp "$tree/build/mutants/tree/src/code.cpp" "$tree/src/code.cpp"
}

@test "a test that already fails without the mutation stops the run before any mutation" {
    row one 'return 1;' 'return 7;' 'native:A.*' >"$tree/tests/mutations/mutations.tsv"
    echo fail >"$tree/verdict"
    check
    [ "$status" -eq 1 ]
    [[ $output == *"Without any mutation these tests fail already: native:A.*"* ]]
    # Only the baseline ran, on the unchanged text.
    [ "$(grep -c '^ctest' "$calls")" -eq 1 ]
    grep -F 'ctest A.* int f() { return 1; }' "$calls"
}

@test "a filter that selects no test stops the run before any mutation" {
    row one 'return 1;' 'return 7;' 'native:None.*' >"$tree/tests/mutations/mutations.tsv"
    echo 0 >"$tree/selected"
    check
    [ "$status" -eq 1 ]
    [[ $output == *"These select no test (no gtest report, or 0 tests in it): native:None.*"* ]]
    [ "$(grep -c '^ctest' "$calls")" -eq 1 ]
    echo 3 >"$tree/selected"
    check
    [ "$status" -eq 1 ]
    grep -E '^one +missed ' <<<"$output"
}

@test "a test run past its limit is timed out and ended, and the copy is put back" {
    row slow-one 'return 1;' 'return 7;' 'native:Slow.*' >"$tree/tests/mutations/mutations.tsv"
    echo sleep >"$tree/verdict"
    check KZ_MUTATION_LIMIT=1 --no-baseline
    [ "$status" -eq 1 ]
    grep -E '^slow-one +timed-out .*past 1 s' <<<"$output"
    cmp "$tree/build/mutants/tree/src/code.cpp" "$tree/src/code.cpp"
    wait_until 5 tree_is_quiet
}

@test "INT while a test runs ends it, puts the copy back and leaves nothing running" {
    row slow-one 'return 1;' 'return 7;' 'native:Slow.*' >"$tree/tests/mutations/mutations.tsv"
    echo sleep >"$tree/verdict"
    # A group of its own, signalled as a terminal does; a background job
    # ignores INT, so it gets it back.
    setsid perl -e '$SIG{INT} = $SIG{HUP} = "DEFAULT"; exec @ARGV' env -i PATH="$stubs:$PATH" HOME="$HOME" \
        "$tree/scripts/mutation_check.sh" --no-baseline >"$BATS_TEST_TMPDIR/out" 2>&1 &
    local pid=$!
    wait_until 20 grep -q '^ctest' "$calls"
    grep -F 'return 7;' "$tree/build/mutants/tree/src/code.cpp"
    kill -INT -- "-$pid"
    local ended=0
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || { ended=1; break; }
        sleep 0.1
    done
    cat "$BATS_TEST_TMPDIR/out"
    [ "$ended" -eq 1 ]
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 130 ]
    grep -F 'Stopped (INT)' "$BATS_TEST_TMPDIR/out"
    cmp "$tree/build/mutants/tree/src/code.cpp" "$tree/src/code.cpp"
    [ -z "$(ls -d "$tree"/build/mutants/work.* 2>/dev/null)" ]
    wait_until 5 tree_is_quiet
}
