#!/usr/bin/env bats
# The Wine sessions' own prefixes (lib.sh's kz_shadow_prefix): made from the
# tree's prefix, what a session writes stays its own, and removing a session
# (its end, or the next run after a killed one) removes nothing of the prefix
# it was made from; what the tests leave running in a session is named.

load helpers

setup() {
    make_tree
    base="$tree/build/wineprefix"
    # A prefix as wineboot leaves it, in small.
    mkdir -p "$base/drive_c/windows/system32" "$base/drive_c/users/me/Temp" "$base/dosdevices"
    echo "wine's own" >"$base/drive_c/windows/system32/kernel32.dll"
    echo "a user's file" >"$base/drive_c/users/me/Temp/kept.txt"
    echo "registry" >"$base/system.reg"
    echo "user registry" >"$base/user.reg"
    echo 1234 >"$base/.update-timestamp"
    ln -s ../drive_c "$base/dosdevices/c:"
    ln -s / "$base/dosdevices/z:"
    touch "$base/.kz-ready"
}

# Ends what a test started with start_named.
teardown() {
    local pid
    for pid in $(cat "$BATS_TEST_TMPDIR/started" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null || true
    done
    return 0
}

# Every file of the base prefix with its contents, one a line.
base_state() {
    (cd "$base" && find . -type f -o -type l | sort | while read -r entry; do
        echo "$entry $(readlink "$entry" || cat "$entry")"
    done)
}

@test "a session writes its own registry and users folder, reads Wine's files, and goes without touching the prefix" {
    local before session="$tree/build/wine-sessions/one"
    before=$(base_state)
    clean 60 bash -c '
        set -e
        source "$1/scripts/lib.sh"
        kz_shadow_prefix "$2" "$3"
        echo changed >>"$3/system.reg"
        echo new >"$3/drive_c/users/me/Temp/new.txt"
        rm "$3/drive_c/users/me/Temp/kept.txt"
        cat "$3/drive_c/windows/system32/kernel32.dll"
        readlink "$3/dosdevices/c:"
        KZ_WINE_SESSION=$3 kz_stop_wine' bash "$tree" "$base" "$session"
    echo "$status: $output"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "wine's own" ]
    [ "${lines[1]}" = "../drive_c" ]
    [ ! -e "$session" ]
    [ "$(base_state)" = "$before" ]
}

@test "the sessions a killed run left are removed by the next run, the prefix they were made from kept" {
    local before
    before=$(base_state)
    clean 60 bash -c 'source "$1/scripts/lib.sh" && kz_shadow_prefix "$2" "$1/build/wine-sessions/left-1"' \
        bash "$tree" "$base"
    [ "$status" -eq 0 ]
    [ -L "$tree/build/wine-sessions/left-1/drive_c/windows" ]
    stub wineserver 'exit 1'
    clean 60 bash -c 'source "$1/scripts/lib.sh" && kz_lock_tree && echo locked' bash "$tree"
    echo "$status: $output"
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = locked ]
    [ ! -e "$tree/build/wine-sessions" ]
    [ "$(base_state)" = "$before" ]
}

# Starts `sleep 60` named $2, as Wine names a Windows program, with
# WINEPREFIX=$1, and waits until it has that name; prints its PID, which it
# adds to those teardown ends.
start_named() {
    local pid
    (WINEPREFIX=$1 exec -a "$2" sleep 60) </dev/null >/dev/null 2>&1 &
    pid=$!
    echo "$pid" >>"$BATS_TEST_TMPDIR/started"
    for _ in $(seq 200); do
        [ "$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -n 1)" = "$2" ] && break
        sleep 0.05
    done
    echo "$pid"
}

@test "the programs a session's tests left are named; Wine's own, the desktop keeper and other prefixes' are not" {
    # The other prefix's name begins with this one's.
    local session="$tree/build/wine-sessions/one" other="$tree/build/wine-sessions/one-2" left
    left=$(start_named "$session" 'Z:\tmp\left.exe')
    start_named "$session" 'C:\windows\system32\services.exe'
    start_named "$session" 'Z:\tmp\desktop_keeper.exe'
    start_named "$session" 'a unix program'
    start_named "$other" 'Z:\tmp\theirs.exe'
    clean 60 bash -c 'source "$1/scripts/lib.sh" && WINEPREFIX=$2 && kz_leftover_processes' bash "$tree" "$session"
    echo "$status: $output"
    [ "$status" -eq 0 ]
    [ "$output" = "$left "'Z:\tmp\left.exe 60 ' ]
    clean 60 bash -c 'source "$1/scripts/lib.sh" && WINEPREFIX=$2 && kz_check_no_leftovers' bash "$tree" "$session"
    echo "$status: $output"
    [ "$status" -eq 1 ]
    [[ $output == *"Programs left running by the tests:"*'Z:\tmp\left.exe'* ]]
    kill -KILL "$left"
    clean 60 bash -c 'source "$1/scripts/lib.sh" && WINEPREFIX=$2 && kz_check_no_leftovers' bash "$tree" "$session"
    [ "$status" -eq 0 ]
}
