#!/usr/bin/env bash
# Watches the Wine server of a prefix and kills it (that one, by its pid) when
# it spins: using the CPU for a while without one system call. Wine
# 10's server can fall into such a loop when a window is destroyed while
# another program walks its controls from one of them; every
# program of the prefix then waits for ever, and a test suite would take each
# test's time limit, one after the other. Killed, the server's programs fail
# at once instead. A server that is merely busy reads requests and writes
# replies, and is left alone.
# Usage: wine_server_watch.sh PREFIX [SECONDS_PER_LOOK]
# Runs until killed or until the shell that started it is gone; says on
# stderr when it kills a server.
set -uo pipefail

prefix=$1
look=${2:-10}
ticks=$(getconf CLK_TCK)

# The server of the prefix: the wineserver whose working folder is the one
# named after the prefix's device and inode.
server_of_prefix() {
    local dev ino name pid
    read -r dev ino < <(stat -L -c '%d %i' "$prefix" 2>/dev/null) || return 0
    name=$(printf 'server-%x-%x' "$dev" "$ino")
    for pid in $(pgrep -u "$(id -u)" wineserver); do
        [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$name" ] && { echo "$pid"; return 0; }
    done
    return 0
}

# CPU ticks, then what shows system calls: voluntary context switches (a
# blocking call) and read and write calls (every request and reply).
sample() {
    local fields calls
    fields=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
    calls=$({ awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status" &&
        awk '/^sysc[rw]:/ { printf "%s ", $2 }' "/proc/$1/io"; } 2>/dev/null | tr '\n' ' ') || return 1
    set -- $fields
    echo "$((${12} + ${13})) $calls"
}

owner=$PPID
nap_pid=""
trap 'kill "$nap_pid" 2>/dev/null; exit 0' TERM INT HUP
nap() {
    sleep "$1" &
    nap_pid=$!
    wait "$nap_pid"
}

while kill -0 "$owner" 2>/dev/null; do
    nap "$look"
    pid=$(server_of_prefix)
    [ -n "$pid" ] || continue
    first=$(sample "$pid") || continue
    nap "$look"
    second=$(sample "$pid") || continue
    read -r cpu_a calls_a <<<"$first"
    read -r cpu_b calls_b <<<"$second"
    # On a loaded machine a spinning process gets a small share of a core:
    # a tenth of the look is plenty for a server that makes no call at all.
    if [ "$calls_a" = "$calls_b" ] && [ $((cpu_b - cpu_a)) -ge $((look * ticks / 10)) ]; then
        echo "The Wine server of $prefix (pid $pid) spun for $look s without a system call: killed" >&2
        kill -KILL "$pid" 2>/dev/null
    fi
done
