#!/bin/bash
# Runs a Windows test program under Wine for ctest: run_test.sh PROGRAM [ARGS...]
#
# Wine hands every process it starts the starter's standard error, so
# whatever a test program starts (a launcher, what that launcher starts, a
# console host Wine makes for a console child) writes to the test's output.
# ctest waits for that output to close, not only for the program to end: one
# of them still running would hold the test until its time limit and say
# nothing of why. Here the program writes into a pipe of our own, copied on
# to ctest; once the program has ended, what still holds that pipe 10 s later
# (KZ_OUTPUT_GRACE seconds: the runner's own tests wait less) is named, and
# ctest is let go. Wine's own programs (under C:\windows) are
# the session's and end with it; anything else was left running by the test:
# it is ended, and fails the test. With KZ_MARGINS_DIR set (wine_tests.sh
# sets it), the program writes its tests' margins, how close each bounded
# wait came to its limit, into a file of its own there.
set -u
grace=${KZ_OUTPUT_GRACE:-10}
case $grace in
    *[!0-9]*) echo "run_test.sh: KZ_OUTPUT_GRACE=\"$grace\" is not a whole number of seconds" >&2; exit 2 ;;
esac

if [ -n "${KZ_MARGINS_DIR:-}" ]; then
    margins="$KZ_MARGINS_DIR/$(basename "$1" .exe).$$"
    export KZ_MARGINS_FILE="Z:${margins//\//\\}"  # drive Z: is the unix root
fi
folder=$(mktemp -d "${TMPDIR:-/tmp}/kz-test-output.XXXXXX") || exit 1
output="$folder/output"
mkfifo "$output" || exit 1
cat "$output" &
relay=$!
wine "$@" </dev/null >"$output" 2>&1 &
program=$!
# ctest ends a test at its limit by killing this script's whole tree; a
# signal sent to this script alone ends the program too.
trap 'kill -KILL $program 2>/dev/null' TERM INT HUP
wait $program
status=$?
while kill -0 $program 2>/dev/null; do  # a trapped signal cut the wait short
    wait $program
    status=$?
done

# Processes (other than the copy) that have the pipe open, one "PID COMMAND" a line.
holders() {
    local fd pid command
    find /proc/[0-9]*/fd -maxdepth 1 -lname "$output" 2>/dev/null | while read -r fd; do
        pid=${fd#/proc/}
        pid=${pid%%/*}
        [ "$pid" = "$relay" ] && continue
        command=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)
        command=${command%"${command##*[! ]}"}  # Wine pads a Windows program's arguments with spaces
        # The server keeps a copy for each Windows handle to the output:
        # those handles' processes are listed themselves.
        case "${command%% *}" in
            */wineserver* | wineserver*) continue ;;
        esac
        echo "$pid $command"
    done | sort -u -n -k1,1
}

for _ in $(seq $((grace * 10))); do
    kill -0 $relay 2>/dev/null || break
    sleep 0.1
done
if kill -0 $relay 2>/dev/null; then
    left=$(holders)
    if [ -n "$left" ]; then
        echo "run_test.sh: the test program has ended (exit code $status), but these still hold its output $grace s later:"
        echo "$left" | sed 's/^/    /'
    fi
    while read -r pid command; do
        [ -n "$pid" ] || continue
        case "${command%% *}" in
            */wine | */wine64 | */wine-preloader | */wine64-preloader)
                # Still named by Wine's loader: a start that never got through
                # Wine's own set-up, none of its code run. Wine leaves one
                # waiting for ever when a job is ended while a process in it
                # starts (a console host, most often).
                kill -KILL "$pid" 2>/dev/null
                echo "run_test.sh: ended a process Wine never finished starting (not a failure of the test)"
                continue
                ;;
        esac
        case "${command,,}" in
            'c:\windows\'*) ;;  # the session's (its desktop, its services): they end with it
            *)
                kill -KILL "$pid" 2>/dev/null
                echo "run_test.sh: the test left $command running: a failure"
                status=1
                ;;
        esac
    done <<<"$left"
    kill $relay 2>/dev/null
fi
wait $relay 2>/dev/null
rm -rf "$folder"
exit $status
