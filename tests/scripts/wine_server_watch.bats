#!/usr/bin/env bats
# scripts/wine_server_watch.sh, with stand-in servers: the one of its prefix
# that spins (CPU without a system call) is killed and said; one that waits,
# and one of another prefix that spins, are left alone.

load helpers

setup() {
    make_tree
    state="$BATS_TEST_TMPDIR/state"
    mkdir -p "$state" "$BATS_TEST_TMPDIR/watched" "$BATS_TEST_TMPDIR/other"
    # A stand-in server for PREFIX, in the folder Wine's would serve in, named
    # wineserver: "spin" loops without a system call, "wait" sleeps.
    stub wineserver '
read -r dev ino < <(stat -L -c "%d %i" "$1")
mkdir -p "'"$state"'/$2" && cd "'"$state"'/$2" && mkdir -p "$(printf "server-%x-%x" "$dev" "$ino")" &&
    cd "$(printf "server-%x-%x" "$dev" "$ino")"
echo $$ >>"'"$state"'/pids"
if [ "$3" = spin ]; then while :; do :; done; else while :; do sleep 0.2; done; fi'
    sed -i '1s|.*|#!/bin/bash|' "$stubs/wineserver"
}

teardown() {
    local pid
    for pid in $(cat "$state/pids" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null || true
    done
    return 0
}

@test "the prefix's spinning server is killed and said; a waiting one and another prefix's are left" {
    "$stubs/wineserver" "$BATS_TEST_TMPDIR/watched" a spin &
    local spinning=$!
    "$stubs/wineserver" "$BATS_TEST_TMPDIR/other" b spin &
    local other=$!
    # The watcher ends with the shell that started it: one that lives until
    # the watcher has said the kill (a look takes two seconds, many more on a
    # busy machine), at most a minute, then a second more for a wrong kill.
    local said="$BATS_TEST_TMPDIR/said"
    clean 90 bash -c '
        bash "$1/scripts/wine_server_watch.sh" "$2" 1 >"$3" 2>&1 &
        for _ in $(seq 600); do grep -q "killed" "$3" && break; sleep 0.1; done
        sleep 1' bash "$tree" "$BATS_TEST_TMPDIR/watched" "$said"
    output=$(cat "$said")
    echo "$output"
    [[ $output == *"The Wine server of $BATS_TEST_TMPDIR/watched (pid $spinning) spun for 1 s without a system call: killed"* ]]
    ! kill -0 "$spinning" 2>/dev/null
    kill -0 "$other"
    [[ $output != *"pid $other"* ]]

    "$stubs/wineserver" "$BATS_TEST_TMPDIR/watched" c wait &
    local waiting=$!
    clean 30 bash -c 'bash "$1/scripts/wine_server_watch.sh" "$2" 1 & sleep 5' bash "$tree" "$BATS_TEST_TMPDIR/watched"
    echo "$output"
    [ -z "$output" ]
    kill -0 "$waiting"
}
