#!/usr/bin/env bats
# What the Wine suites say of their margins and of what they forgave
# (scripts/margins.sh): the waits past half their limit from a margins file,
# what a test's output shows was forgiven, the test command's end table; the
# place run_test.sh gives a test program for its margins.

load helpers

setup() {
    make_tree
    # As the test programs write them: program, test, milliseconds, then each wait.
    margins="$BATS_TEST_TMPDIR/margins.txt"
    printf '%s\n' \
        $'removal_e2e_tests\tCutRemoval.KilledLauncher\t41000\trecorded_process::ends_within=7400/10000\twait_for_dialog=900/60000' \
        $'setup_child_tests\tSetupEnd.NotItsJob\t800\tthe setup\'s end, not its job\'s=1250/2500' \
        $'stress_e2e_tests\tFlood.Lines\t12000\tnotice_answerer: the dialog=9900/10000\tchild_process::wait=5000/10000' \
        $'resource_tests\tLauncherVersion.EachText\t3' >"$margins"
}

in_lib() {
    clean 30 bash -c 'source "$1/scripts/margins.sh" && shift && "$@"' bash "$tree" "$@"
}

@test "the waits past half their limit are named, the closest first; at half or below, none" {
    in_lib kz_margins_past_half "$margins"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 2 ]
    [ "${lines[0]}" = "past half: stress_e2e_tests Flood.Lines: notice_answerer: the dialog took 9900 ms of its 10000 ms (99%)" ]
    [ "${lines[1]}" = "past half: removal_e2e_tests CutRemoval.KilledLauncher: recorded_process::ends_within took 7400 ms of its 10000 ms (74%)" ]
    # Exactly half (5000 of 10000, 1250 of 2500) is not past it.
    [[ $output != *"child_process::wait"* ]]
    [[ $output != *"wait_for_dialog"* ]]
    [[ $output != *"the setup's end"* ]]
}

@test "the summary counts the tests and waits, and lists those past half" {
    in_lib kz_margins_summary "$margins"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "Margins: 4 tests, 5 kinds of wait in them ($margins); past half their limit: 2" ]
    [ "${lines[1]}" = "  past half: stress_e2e_tests Flood.Lines: notice_answerer: the dialog took 9900 ms of its 10000 ms (99%)" ]
    [ "${#lines[@]}" -eq 3 ]
    : >"$BATS_TEST_TMPDIR/none.txt"
    in_lib kz_margins_summary "$BATS_TEST_TMPDIR/none.txt"
    [ "$status" -eq 0 ]
    [ "$output" = "Margins: 0 tests, 0 kinds of wait in them ($BATS_TEST_TMPDIR/none.txt); past half their limit: 0" ]
}

# exit status | output lines | what is forgiven (| between lines)
forgiven_cases=(
    "0|run_test.sh: ended a process Wine never finished starting (not a failure of the test)|x: ended a process Wine never finished starting (1)"
    "1|run_test.sh: ended a process Wine never finished starting (not a failure of the test)|x: ended a process Wine never finished starting (1)"
    "0|own_server.sh: x: SPIN in round 3: the Wine server (pid 9) used a core without a system call; killed|x: a spin of the Wine server, counted as Wine's (1)"
    "1|own_server.sh: x: SPIN in round 3: the Wine server (pid 9) used a core without a system call; killed|"
    "0|[  PASSED  ] 4 tests.|"
)

@test "what a test's output shows was forgiven: a start Wine never finished, a spin in a run that passed" {
    local case status_given text expected
    for case in "${forgiven_cases[@]}"; do
        IFS='|' read -r status_given text expected <<<"$case"
        printf '1: noise\n1: %s\n1: more\n' "$text" >"$BATS_TEST_TMPDIR/output"
        in_lib kz_forgiven_in x "$BATS_TEST_TMPDIR/output" "$status_given"
        echo "$case => $status: $output"
        [ "$status" -eq 0 ]
        if [ -n "$expected" ]; then
            [ "$output" = "forgiven: $expected" ]
        else
            [ -z "$output" ]
        fi
    done
    # Two in one run are counted as two.
    printf '%s\n' "run_test.sh: ended a process Wine never finished starting (not a failure of the test)" \
        "run_test.sh: ended a process Wine never finished starting (not a failure of the test)" >"$BATS_TEST_TMPDIR/output"
    in_lib kz_forgiven_in x "$BATS_TEST_TMPDIR/output" 0
    [ "$output" = "forgiven: x: ended a process Wine never finished starting (2)" ]
}

@test "the end table names each suite's waits past half, what it forgave and what the probe showed" {
    local log12="$BATS_TEST_TMPDIR/wine-tests.log" log13="$BATS_TEST_TMPDIR/wine-tests-13.log"
    {
        echo "[session 1] Test #3: removal_e2e_tests ....   Passed   41.00 sec"
        echo "Wine flaw probe: wine-8.0: window_end_flaw_getdlgitem: not shown in this run (100 rounds, 5.2 s), stalls 0"
        in_lib kz_margins_summary "$margins"
        echo "$output"
        echo "Forgiven (the whole output of each test is above): 1"
        echo "  forgiven: stress_stop_tests: ended a process Wine never finished starting (1)"
    } >"$log12"
    echo "Wine flaw probe: wine-10.0: window_end_flaw_getdlgitem: shown (7 rounds, 3.1 s), stalls 0" >"$log13"
    in_lib kz_end_table "Debian 12: tests under Wine=$log12" "Debian 13: tests under Wine=$log13" \
        "Debian 13: this host's build under Wine=$BATS_TEST_TMPDIR/absent.log"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ ${lines[0]} == "Margins (waits past half their limit), what was forgiven, what the flaw probe showed:" ]]
    [ "${lines[1]}" = "  Debian 12: tests under Wine: wine-8.0: window_end_flaw_getdlgitem: not shown in this run (100 rounds, 5.2 s), stalls 0" ]
    [ "${lines[2]}" = "  Debian 12: tests under Wine: past half: stress_e2e_tests Flood.Lines: notice_answerer: the dialog took 9900 ms of its 10000 ms (99%)" ]
    [ "${lines[3]}" = "  Debian 12: tests under Wine: past half: removal_e2e_tests CutRemoval.KilledLauncher: recorded_process::ends_within took 7400 ms of its 10000 ms (74%)" ]
    [ "${lines[4]}" = "  Debian 12: tests under Wine: forgiven: stress_stop_tests: ended a process Wine never finished starting (1)" ]
    [ "${lines[5]}" = "  Debian 13: tests under Wine: wine-10.0: window_end_flaw_getdlgitem: shown (7 rounds, 3.1 s), stalls 0" ]
    [ "${#lines[@]}" -eq 6 ]
    # A run with nothing to name says so, also as the test command calls it
    # (set -e, pipefail), beside a suite that names something.
    echo "Margins: 3 tests, 2 kinds of wait in them (m); past half their limit: 0" >"$log12"
    in_lib kz_end_table "Debian 12: tests under Wine=$log12"
    [ "${lines[1]}" = "  nothing: no wait used more than half its limit, nothing was forgiven" ]
    clean 30 bash -c 'set -euo pipefail; source "$1/scripts/margins.sh"; shift; kz_end_table "$@"; echo end' bash \
        "$tree" "Debian 12: tests under Wine=$log12" "Debian 13: tests under Wine=$log13"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "${lines[1]}" = "  Debian 13: tests under Wine: wine-10.0: window_end_flaw_getdlgitem: shown (7 rounds, 3.1 s), stalls 0" ]
    [ "${lines[2]}" = "end" ]
}

@test "run_test.sh names the program a margins file of its own below KZ_MARGINS_DIR, as a Windows path" {
    stub wine 'echo "file=$KZ_MARGINS_FILE"'
    mkdir -p "$BATS_TEST_TMPDIR/m"
    clean 30 env KZ_OUTPUT_GRACE=1 KZ_MARGINS_DIR="$BATS_TEST_TMPDIR/m" "$KZ_SOURCE/tests/wine/run_test.sh" \
        /some/build/tests/wine/startup_tests.exe
    echo "$output"
    [ "$status" -eq 0 ]
    local windows="Z:${BATS_TEST_TMPDIR//\//\\}\\m\\startup_tests."
    [ "${output:0:$((${#windows} + 5))}" = "file=$windows" ]
    [[ ${output:$((${#windows} + 5))} =~ ^[0-9]+$ ]]
    clean 30 env KZ_OUTPUT_GRACE=1 "$KZ_SOURCE/tests/wine/run_test.sh" /some/startup_tests.exe
    [ "$output" = "file=" ]
}
