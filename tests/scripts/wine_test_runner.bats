#!/usr/bin/env bats
# run_test.sh, which ctest runs each Windows test program through: the
# program's output and exit code pass through; what the program left holding
# its output is named soon after the program's end; unless it is Wine's own,
# it is ended and fails the test.

load helpers

setup() {
    make_tree
    runner="$KZ_SOURCE/tests/wine/run_test.sh"
    # What holds the output is named a second after the program's end, not 10 s.
    grace=1
    started="$BATS_TEST_TMPDIR/started"
    : >"$started"
    # A stand-in "wine": prints, leaves a process with the given command line
    # holding its output (when one is given), then exits with the given code.
    stub wine '
printf "program output\n"
if [ -n "$2" ]; then
    (exec -a "$2" sleep 120) &
    echo $! >>"'"$started"'"
fi
exit "$1"'
}

teardown() {
    local pid
    while read -r pid; do
        [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    done <"$started"
    return 0
}

running() { kill -0 "$1" 2>/dev/null; }

@test "output and exit code pass through when nothing is left" {
    for code in 0 3; do
        SECONDS=0
        clean 60 env KZ_OUTPUT_GRACE=$grace "$runner" "$code" ""
        echo "$code: $status: $output"
        [ "$status" -eq "$code" ]
        [ "$output" = "program output" ]
        [ "$SECONDS" -lt 5 ]
    done
}

# holder's command line | exit code of the program | expected exit code | the holder: ended, kept,
# unlisted (the Wine server keeps a copy of every handle's file: never named, never ended) or
# cut (still named by Wine's loader: a start Wine never got through, ended and said so).
holder_cases=(
    'C:\windows\system32\conhost.exe --headless --server 0x10|0|0|kept'
    'Z:\tmp\package\Kestrune Zorizu.exe|0|1|ended'
    'Z:\tmp\package\game\game.exe|3|1|ended'
    'C:\windows\system32\explorer.exe /desktop|0|0|kept'
    '/usr/lib/wine/wineserver64 -p0|0|0|unlisted'
    '/usr/lib/wine/wine64 C:\windows\system32\conhost.exe --server 0x30 --headless|0|0|cut'
    '/usr/lib/wine/wine Z:\tmp\package\setup\python\python.exe -I -u|0|0|cut'
)

@test "what the program left holding its output is named in seconds; ours is ended and fails, a start Wine never finished is ended" {
    local entry command code expected fate holder
    for entry in "${holder_cases[@]}"; do
        IFS='|' read -r command code expected fate <<<"$entry"
        : >"$started"
        clean 60 env KZ_OUTPUT_GRACE=$grace "$runner" "$code" "$command"
        echo "$command: $status: $output"
        [ "$status" -eq "$expected" ]
        [ "${lines[0]}" = "program output" ]
        holder=$(cat "$started")
        if [ "$fate" = unlisted ]; then
            [ "${#lines[@]}" -eq 1 ]
        else
            # The setting's grace, not the default's 10 s: the runner names
            # the wait it made. (By the clock, a busy machine makes a run of
            # 1 s take longer than 10.)
            [[ $output == *"still hold its output $grace s later:"* ]]
            [[ $output == *"$command"* ]]
        fi
        if [ "$fate" = cut ]; then
            [[ $output == *"ended a process Wine never finished starting"* ]]
        fi
        if [ "$fate" = ended ] || [ "$fate" = cut ]; then
            wait_until 5 bash -c '! kill -0 "$1" 2>/dev/null' bash "$holder"
        else
            running "$holder"
            kill -KILL "$holder"
        fi
        if [ "$expected" -ne 0 ]; then
            [[ $output == *"the test left $command"*"running: a failure"* ]]
        fi
    done
}

@test "a wait that is not a whole number of seconds is refused before the program runs" {
    local grace
    for grace in 1.5 -1 ten; do
        clean 30 env KZ_OUTPUT_GRACE="$grace" "$runner" 0 ""
        echo "\"$grace\": $status: $output"
        [ "$status" -eq 2 ]
        [ "$output" = "run_test.sh: KZ_OUTPUT_GRACE=\"$grace\" is not a whole number of seconds" ]
    done
}

@test "a stop of the runner ends the program it runs" {
    stub wine 'echo $$ >"'"$started"'"; exec sleep 120'
    env -i PATH="$stubs:$PATH" HOME="$HOME" "$runner" >"$BATS_TEST_TMPDIR/out" 2>&1 &
    local runner_pid=$!
    wait_until 10 test -s "$started"
    local program
    program=$(cat "$started")
    running "$program"
    kill -TERM "$runner_pid"
    wait_until 10 bash -c '! kill -0 "$1" 2>/dev/null' bash "$program"
    wait_until 15 bash -c '! kill -0 "$1" 2>/dev/null' bash "$runner_pid"
}
