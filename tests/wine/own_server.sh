#!/usr/bin/env bash
# Runs a Windows program, round after round, in a Wine server of its own, and
# watches that server. Wine 10's server can fall into a loop that never ends
# (a window destroyed while another program walks its controls from one of
# them: docs/platforms.md); every program of its session then waits for ever,
# the caller included, and no wait inside Wine can notice it. Apart, a spin
# stalls this run alone: it is told from a quiet server here, on the unix
# side, by the server's CPU time without one system call; that server is
# killed (it alone, by its pid), the spin counted, and the program run again
# for the rounds left on a fresh server.
#
# The program takes the number of rounds from KZ_ROUNDS and prints a line
# "round N done" after each; any line it prints shows it alive. Its prefix is a
# shadow of the suite's (WINEPREFIX): a copy of its registry and users folder,
# the rest of drive C linked, so that it costs no Wine set-up.
#
# Usage: own_server.sh fail|report|probe NAME ROUNDS PROGRAM [ARGS...]
#   fail: a spin fails the run. report: spins are counted and reported only.
#   probe: the program looks for Wine's flaw; the run ends at the first spin,
#   after ROUNDS rounds, or once KZ_PROBE_SECONDS (default 5) have passed
#   (the program, given them as KZ_SECONDS, begins no round after that and
#   says "time is up after round N"), and never fails for a spin.
#   Any way a failed program, a round that stalls with the server quiet,
#   a server still busy after the last round, or a program left running in
#   the prefix fail it. Prints a line "NAME: rounds R, spins S, ..." at the
#   end (a probe's "NAME: shown (N rounds, T s)" or "NAME: not shown in this
#   run (N rounds, T s)", then the rest), appended to the file
#   KZ_SUMMARY_FILE too when that is set. With KZ_MARGINS_DIR set, a test
#   program writes its margins into a file there (as under run_test.sh).
# Exit: 0 passed, 1 failed, 2 a bad call.
set -euo pipefail

usage="usage: own_server.sh fail|report|probe NAME ROUNDS PROGRAM [ARGS...]"
[ $# -ge 4 ] || { echo "$usage" >&2; exit 2; }
mode=$1 name=$2 rounds=$3
shift 3
case "$mode" in fail | report | probe) ;; *) echo "own_server.sh: no mode $mode; $usage" >&2; exit 2 ;; esac
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "own_server.sh: ROUNDS must be a positive number, not '$rounds'" >&2; exit 2; }
[ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ] ||
    { echo "own_server.sh: WINEPREFIX names no Wine prefix to shadow ('${WINEPREFIX:-}')" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "own_server.sh: no DISPLAY: run inside the suite's Wine session" >&2; exit 2; }

# lib.sh knows where each Debian puts Wine's server.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
source "$KZ_ROOT/scripts/wine_server.sh"
kz_need_wineserver || exit 1
export LC_ALL=C.UTF-8 WINEDEBUG=-all
main=$WINEPREFIX
prefix="$main.own/$name"
export WINEPREFIX=$prefix
ticks=$(getconf CLK_TCK)
# A program quiet this long has its server looked at.
quiet_s=1
# A round quiet this long with the server quiet is a stall: longer than the
# tests' own bound on a wait (60 s), so that a test's own failed check is
# printed before its server is killed.
stall_s=${KZ_STALL_SECONDS:-90}
probe_s=${KZ_PROBE_SECONDS:-5}
[[ "$probe_s" =~ ^[1-9][0-9]*$ ]] ||
    { echo "own_server.sh: KZ_PROBE_SECONDS must be a positive number of seconds, not '$probe_s'" >&2; exit 2; }
if [ -n "${KZ_MARGINS_DIR:-}" ]; then
    margins="$KZ_MARGINS_DIR/$(basename "$1" .exe).$$"
    export KZ_MARGINS_FILE="Z:${margins//\//\\}"
fi
# A server idle after the last round uses less than this share.
idle_percent=10

work=$(mktemp -d "${TMPDIR:-/tmp}/kz-own-server.XXXXXX")
program_pid=""

server_pid() { kz_server_of_prefix "$prefix"; }
# The server's "CPU_TICKS CALLS" (scripts/wine_server.sh); "0 gone" once it is gone.
sample() { kz_server_sample "$1" || echo "0 gone"; }

# Every process of the prefix, "PID COMMAND" a line. One grep reads every
# environment: a loaded machine runs hundreds of processes, and two programs
# started for each took 40 s of a 70 s road there. The grep goes without the
# prefix in its own environment, so that it does not find itself.
prefix_processes() {
    local file pid
    while IFS= read -r file; do
        pid=${file#/proc/} pid=${pid%/environ}
        [ "$pid" = $$ ] && continue
        echo "$pid $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
    done < <(WINEPREFIX='' grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null || true)
    return 0
}

end_prefix() {
    local pid rest
    pid=$(server_pid)
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    while read -r pid rest; do
        [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    done < <(prefix_processes)
}

finish() {
    [ -z "$program_pid" ] || kill -KILL "$program_pid" 2>/dev/null || true
    end_prefix
    rm -rf "$work" "$prefix"
    rmdir "$main.own" 2>/dev/null || true
}
trap finish EXIT
trap 'exit 143' INT TERM HUP

# The shadow: the registry and the users folder copied (a program may write
# them), drive C's other folders linked. The temporary folders are copied
# empty: other tests of the suite fill and empty them meanwhile.
rm -rf "$prefix"
mkdir -p "$prefix/dosdevices" "$prefix/drive_c"
cp -p "$main"/*.reg "$main/.update-timestamp" "$prefix/"
ln -s ../drive_c "$prefix/dosdevices/c:"
ln -s / "$prefix/dosdevices/z:"
for entry in "$main/drive_c"/*; do
    case "${entry##*/}" in
        users)
            copied=0
            # tar's 1: a file changed while read, which a later run reads anew.
            { tar -C "$main/drive_c" --exclude='users/*/Temp/*' --exclude='users/*/AppData/Local/Temp/*' \
                -cf - users 2>/dev/null || [ $? -eq 1 ]; } | tar -C "$prefix/drive_c" -xf - || copied=$?
            [ "$copied" -eq 0 ] || { echo "own_server.sh: could not copy $entry" >&2; exit 1; } ;;
        *) ln -s "$entry" "$prefix/drive_c/" ;;
    esac
done

spins=0 stalls=0 failures=0 done_rounds=0 left=$rounds busy_after="" leftovers="" server_cpu=0 started=$SECONDS
begun_ns=$(date +%s%N)
# A probe's program gives up at its time bound itself (KZ_SECONDS).
timed=()
[ "$mode" != probe ] || timed=(KZ_SECONDS="$probe_s")
while [ "$left" -gt 0 ]; do
    # Kept up between the rounds' programs, yet not for ever: if this script
    # is killed (a test's time limit), the server and the session's own
    # programs end a minute after the last program of ours.
    wineserver -p60
    server=""
    for _ in $(seq 50); do
        server=$(server_pid)
        [ -n "$server" ] && break
        sleep 0.1
    done
    [ -n "$server" ] || { echo "own_server.sh: no Wine server came up for $prefix" >&2; exit 1; }
    read -r cpu_before _ < <(sample "$server")
    out="$work/run.$SECONDS"
    env KZ_ROUNDS="$left" "${timed[@]}" wine "$@" </dev/null >"$out" 2>&1 &
    program_pid=$!
    lines=0 quiet_since=$SECONDS outcome=""
    while :; do
        sleep 0.2
        now=$(wc -l <"$out")
        if [ "$now" != "$lines" ]; then
            lines=$now
            quiet_since=$SECONDS
        fi
        if ! kill -0 "$program_pid" 2>/dev/null; then
            outcome=ended
            break
        fi
        [ $((SECONDS - quiet_since)) -ge "$quiet_s" ] || continue
        first=$(sample "$server")
        sleep 0.5
        if kz_server_spun "$first" "$(sample "$server")" 500; then
            outcome=spin
            break
        fi
        if [ $((SECONDS - quiet_since)) -ge "$stall_s" ]; then
            outcome=stall
            break
        fi
    done
    read -r cpu_after _ < <(sample "$server")
    [ "$cpu_after" = 0 ] || server_cpu=$((server_cpu + cpu_after - cpu_before))
    status=0
    if [ "$outcome" = ended ]; then
        wait "$program_pid" || status=$?
    fi
    program_pid_ended=$program_pid
    program_pid=""
    cat "$out"
    finished=$(grep -cE '^round [0-9]+ done' "$out" || true)
    done_rounds=$((done_rounds + finished))
    case "$outcome" in
        ended)
            if [ "$status" -ne 0 ] ||
                { [ "$finished" -lt "$left" ] && ! { [ "$mode" = probe ] && grep -q '^time is up after round' "$out"; }; }; then
                failures=$((failures + 1))
                echo "own_server.sh: $name: the program ended with $status after $finished of $left rounds"
            fi
            # What ended with the program has a moment to go; then the server
            # must be idle and nothing of ours left.
            sleep 0.5
            read -r a _ < <(sample "$server")
            sleep 1
            read -r b _ < <(sample "$server")
            if [ $(((b - a) * 100)) -ge $((idle_percent * ticks)) ]; then
                busy_after="$busy_after $(((b - a) * 100 / ticks))%"
            fi
            # Windows programs only (Wine gives them their Windows command
            # line), other than Wine's own.
            left_running=$(prefix_processes | grep -E '^[0-9]+ [A-Za-z]:\\' | grep -viE '^[0-9]+ c:\\windows\\' |
                grep -v "^$program_pid_ended " || true)
            if [ -n "$left_running" ]; then
                leftovers="$leftovers${left_running//$'\n'/; }; "
            fi
            left=0 ;;
        spin)
            end_prefix
            spins=$((spins + 1))
            echo "own_server.sh: $name: SPIN in round $((done_rounds + 1)): the Wine server (pid $server) used a core" \
                "without a system call; killed"
            done_rounds=$((done_rounds + 1))
            left=$((left - finished - 1))
            # A probe has shown what it looks for.
            [ "$mode" != probe ] || left=0 ;;
        stall)
            stalls=$((stalls + 1))
            echo "own_server.sh: $name: STALL in round $((done_rounds + 1)): nothing for $stall_s s, the server quiet"
            left=0 ;;
    esac
    timeout 20 wineserver -k >/dev/null 2>&1 || true
    end_prefix
done

cpu=$(awk -v t="$server_cpu" -v h="$ticks" 'BEGIN { printf "%.2f", t / h }')
took=$(awk -v a="$begun_ns" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
if [ "$mode" = probe ]; then
    # Never a bare count: a probe that did not show the flaw says how far it looked.
    looked="$done_rounds round$([ "$done_rounds" -eq 1 ] || echo s), $took s"
    if [ "$spins" -gt 0 ]; then
        summary="$name: shown ($looked), stalls $stalls, failed runs $failures,"
    else
        summary="$name: not shown in this run ($looked), stalls $stalls, failed runs $failures,"
    fi
else
    summary="$name: rounds $rounds, spins $spins, stalls $stalls, failed runs $failures,"
fi
summary+=" server busy afterwards:${busy_after:- no}, left running: ${leftovers:-nothing}"
summary+=" | server cpu $cpu s in $((SECONDS - started)) s"
echo "$summary"
# KZ_SUMMARY_FILE, when given, collects the summaries with the Wine they are of.
[ -z "${KZ_SUMMARY_FILE:-}" ] || echo "$(wine --version): $summary" >>"$KZ_SUMMARY_FILE"
[ "$stalls" -eq 0 ] && [ "$failures" -eq 0 ] && [ -z "$busy_after" ] && [ -z "$leftovers" ] || exit 1
[ "$mode" != fail ] || [ "$spins" -eq 0 ] || exit 1
exit 0
