#!/usr/bin/env bash
# Runs job_end_probe in a Wine prefix of its own and tells a busy Wine server
# from a quiet one by the server's CPU time. When the probe stops answering
# and the server is busy (a spin: it answers nobody again), that prefix's
# server is killed (it alone, by its pid), the spin is counted and the rest
# of the rounds run on a fresh server. Every wait is bounded; nothing of the
# prefix is left running.
# Usage: job_end_probe.sh PROBE_EXE PREFIX [probe arguments...]
# Prints one summary line:
#   summary: ARGS | rounds R, ended E, spins S, stalls T, failed F | server cpu C s in W s
# Exit: 0 when every round ended and the server never spun or stalled, 1 otherwise, 2 on a bad run.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 PROBE_EXE PREFIX [probe arguments...]" >&2; exit 2; }
probe=$1
prefix=$2
shift 2
[ -f "$probe" ] || { echo "no probe at $probe" >&2; exit 2; }

export LC_ALL=C.UTF-8
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WINELOADER WINEARCH
# WINESERVER, when given, names the server binary (one built with symbols, say).
server_command=${WINESERVER:-wineserver}
# The probe opens no window; with a display given (DISPLAY), Wine can start
# its desktop process, which --desktop-in-job puts inside the job.

# Seconds without a new line from the probe after which the server is looked at.
stall_seconds=${KZ_PROBE_STALL_SECONDS:-12}
# Share of one core the server must use over the look, without one system
# call, for a spin: a spinning process gets little of a core on a loaded
# machine, and a quiet server uses none.
busy_percent=5
ticks=$(getconf CLK_TCK)

rounds=20
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    [ "${args[i]}" = --rounds ] && rounds=${args[i + 1]}
done

work=$(mktemp -d)
probe_pid=""

# The server of this prefix: the wineserver whose working folder is the
# server folder named after the prefix's device and inode (under
# /tmp/.wine-UID upstream, a temporary folder in Debian's build).
server_pid() {
    local dev ino folder pid
    read -r dev ino < <(stat -L -c '%d %i' "$prefix")
    folder=$(printf 'server-%x-%x' "$dev" "$ino")
    for pid in $(pgrep -u "$(id -u)" wineserver || true); do
        [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$folder" ] && { echo "$pid"; return 0; }
    done
    return 0
}

# What shows system calls: voluntary context switches (a blocking call) and
# read and write calls (every request and reply).
calls() {
    { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status" &&
        awk '/^sysc[rw]:/ { print $2 }' "/proc/$1/io"; } 2>/dev/null | tr '\n' ' '
}

# utime + stime of a process, in clock ticks.
cpu_ticks() {
    local fields
    fields=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || { echo 0; return 0; }
    set -- $fields
    echo $((${12} + ${13}))
}

# Every process that runs in this prefix (the probe's parts, Wine's own).
prefix_processes() {
    local pid
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [ "$pid" = $$ ] && continue
        { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && echo "$pid"
    done
    return 0
}

kill_prefix() {
    local pid
    pid=$(server_pid)
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    for pid in $(prefix_processes); do
        kill -KILL "$pid" 2>/dev/null || true
    done
}

finish() {
    [ -n "$probe_pid" ] && kill -KILL "$probe_pid" 2>/dev/null || true
    if [ -n "$(server_pid)" ]; then
        timeout 20 "$server_command" -k >/dev/null 2>&1 || true
    fi
    kill_prefix
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' INT TERM HUP

if [ ! -f "$prefix/.kz-ready" ]; then
    echo "Preparing the probe's Wine prefix in $prefix"
    rm -rf "$prefix"
    mkdir -p "$prefix"
    timeout 300 wineboot -i >/dev/null 2>&1 || true
    timeout 120 "$server_command" -w || true
    touch "$prefix/.kz-ready"
fi
timeout 60 "$server_command" -k >/dev/null 2>&1 || true
kill_prefix

spins=0 stalls=0 done_rounds=0 ended=0 failed=0 cpu_total=0 wall_start=$SECONDS
left=$rounds
while [ "$left" -gt 0 ]; do
    "$server_command" -p
    server=""
    for _ in $(seq 50); do
        server=$(server_pid)
        [ -n "$server" ] && break
        sleep 0.1
    done
    [ -n "$server" ] || { echo "no Wine server came up for $prefix" >&2; exit 2; }
    cpu_before=$(cpu_ticks "$server")
    out="$work/out.$SECONDS"
    # The rounds left, with the caller's other arguments.
    run_args=()
    for ((i = 0; i < ${#args[@]}; i++)); do
        if [ "${args[i]}" = --rounds ]; then ((i++)) || true; continue; fi
        run_args+=("${args[i]}")
    done
    wine "$probe" --rounds "$left" "${run_args[@]}" >"$out" 2>&1 &
    probe_pid=$!
    last_lines=0 quiet_since=$SECONDS outcome=""
    while :; do
        sleep 1
        lines=$(grep -c '^round ' "$out" || true)
        if [ "$lines" != "$last_lines" ]; then
            last_lines=$lines
            quiet_since=$SECONDS
        fi
        if ! kill -0 "$probe_pid" 2>/dev/null; then
            outcome=exited
            break
        fi
        if [ $((SECONDS - quiet_since)) -ge "$stall_seconds" ] || grep -q 'no answer within' "$out"; then
            # Spinning or quiet: the server's CPU time and system calls over two seconds.
            a=$(cpu_ticks "$server") sa=$(calls "$server")
            sleep 2
            b=$(cpu_ticks "$server") sb=$(calls "$server")
            if [ $(((b - a) * 100 / (2 * ticks))) -ge "$busy_percent" ] && [ "$sa" = "$sb" ]; then
                outcome=spin
            elif [ $((SECONDS - quiet_since)) -ge $((stall_seconds * 3)) ]; then
                outcome=stall
            else
                continue
            fi
            break
        fi
    done
    cpu_after=$(cpu_ticks "$server")
    cpu_total=$((cpu_total + cpu_after - cpu_before))
    if [ "$outcome" = exited ]; then
        wait "$probe_pid" || true
        probe_pid=""
    else
        kill_prefix
        wait "$probe_pid" 2>/dev/null || true
        probe_pid=""
    fi
    cat "$out" >&2
    ok=$(grep -c '^round [0-9]*: ended' "$out" || true)
    finished=$(grep -cE '^round [0-9]+: (not ready, )?(ended|NOT ENDED)' "$out" || true)
    ended=$((ended + ok))
    failed=$((failed + finished - ok))
    case "$outcome" in
        spin)
            spins=$((spins + 1))
            echo "SPIN: the server used $(((cpu_after - cpu_before) / ticks)) s of CPU; killed after round $((finished + 1)) began" >&2
            finished=$((finished + 1)) ;;
        stall)
            stalls=$((stalls + 1))
            echo "STALL: no round ended in $((stall_seconds * 3)) s, the server quiet" >&2
            finished=$((finished + 1)) ;;
    esac
    [ "$finished" -gt 0 ] || { echo "the probe ended no round" >&2; exit 2; }
    left=$((left - finished))
    timeout 20 "$server_command" -k >/dev/null 2>&1 || true
    kill_prefix
done

echo "summary: ${args[*]} | rounds $rounds, ended $ended, spins $spins, stalls $stalls, failed $failed |" \
    "server cpu $(awk -v t="$cpu_total" -v h="$ticks" 'BEGIN { printf "%.2f", t / h }') s in $((SECONDS - wall_start)) s"
[ "$spins" -eq 0 ] && [ "$stalls" -eq 0 ] && [ "$failed" -eq 0 ] && [ "$ended" -eq "$rounds" ]
