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
source "$(dirname "${BASH_SOURCE[0]}")/wine_server.sh"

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
    pid=$(kz_server_of_prefix "$prefix")
    [ -n "$pid" ] || continue
    first=$(kz_server_sample "$pid") || continue
    nap "$look"
    second=$(kz_server_sample "$pid") || continue
    if kz_server_spun "$first" "$second" $((look * 1000)); then
        echo "The Wine server of $prefix (pid $pid) spun for $look s without a system call: killed" >&2
        kill -KILL "$pid" 2>/dev/null
    fi
done
