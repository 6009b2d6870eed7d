#!/usr/bin/env bats
# What a killed run leaves in build/ (its Wine server, its display, the
# free-space tests' volume) is ended by the next run, which goes on.

load helpers

# The Wine servers of prefix $1 (other runs on this machine have their own), one a line.
prefix_servers() {
    local pid
    for pid in $(pgrep wineserver); do
        { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$1" && echo "$pid"
    done
    return 0
}

setup() {
    make_tree
    prefix="$tree/build/wineprefix"
    mkdir -p "$prefix"
    # A prefix already made, and a Wine that only answers.
    touch "$prefix/.kz-ready"
    stub wine 'exit 0'
}

teardown() {
    WINEPREFIX=$prefix timeout 30 wineserver -k 2>/dev/null || true
    end_tree_processes
}

@test "the Wine server a killed run left is ended, and the next run starts its own" {
    WINEPREFIX=$prefix wineserver -p
    local stale
    stale=$(prefix_servers "$prefix")
    [ -n "$stale" ]
    clean 120 bash -c "$(declare -f prefix_servers)"'
        set -e; source "$1/scripts/lib.sh"; kz_start_wine; echo "server: $(prefix_servers "$WINEPREFIX")"; kz_stop_wine' bash "$tree"
    echo "$status: $output"
    [ "$status" -eq 0 ]
    [[ ${lines[-1]} =~ ^server:\ [0-9]+$ ]]
    [ "${lines[-1]}" != "server: $stale" ]
    run kill -0 "$stale"
    [ "$status" -ne 0 ]
}

@test "the display goes with a run that is killed" {
    bash -c 'source "$1/scripts/lib.sh"; kz_start_display; echo "$KZ_XVFB_PID"; exec sleep 60' bash "$tree" \
        >"$BATS_TEST_TMPDIR/display" &
    local run=$!
    wait_until 30 test -s "$BATS_TEST_TMPDIR/display"
    local xvfb
    xvfb=$(cat "$BATS_TEST_TMPDIR/display")
    kill -0 "$xvfb"
    kill -KILL "$run"
    wait_until 10 bash -c '! kill -0 "$1" 2>/dev/null' bash "$xvfb"
}

@test "the free-space volume a killed run left mounted is unmounted by the next run" {
    need_root
    local volume="$tree/build/windows/small_volume"
    mkdir -p "$volume"
    clean 120 unshare --mount --propagation private bash -c '
        mount -t tmpfs -o size=1m tmpfs "$2"
        source "$1/scripts/lib.sh"
        kz_lock_tree
        mountpoint -q "$2" && echo "still mounted" || echo "unmounted"' bash "$tree" "$volume"
    echo "$status: $output"
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = unmounted ]
}

@test "a run stopped while the free-space volume is mounted leaves it unmounted" {
    need_root
    local volume="$tree/build/windows/small_volume"
    mkdir -p "$volume"
    clean 120 unshare --mount --propagation private bash -c '
        bash -c "
            source \"\$1/scripts/lib.sh\"
            kz_lock_tree
            mount -t tmpfs -o size=1m tmpfs \"\$2\"
            kz_trap_stop
            kill -TERM \$\$
            sleep 30 & wait \$!
        " bash "$1" "$2"
        echo "exit $?"
        mountpoint -q "$2" && echo "still mounted" || echo "unmounted"' bash "$tree" "$volume"
    echo "$status: $output"
    [ "$status" -eq 0 ]
    [ "${lines[-2]}" = "exit 143" ]
    [ "${lines[-1]}" = unmounted ]
}
