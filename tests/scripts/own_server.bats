#!/usr/bin/env bats
# tests/wine/own_server.sh, which runs a Windows program round after round in
# a Wine server of its own: bad calls say what is wrong; with a stand-in Wine
# and server, a server that spins (CPU without a system call) is told, killed
# and counted, and the rounds left run on; a round that stalls with the
# server quiet, a failed program and a program left running fail the run; a
# probe ends at its first spin or its bound and says which, with its rounds
# and time.

load helpers

setup() {
    make_tree
    script="$KZ_SOURCE/tests/wine/own_server.sh"
    prefix="$BATS_TEST_TMPDIR/prefix"
    mkdir -p "$prefix/drive_c/users/me/Temp/kz-busy" "$prefix/drive_c/windows"
    echo profile >"$prefix/drive_c/users/me/profile.txt"
    echo registry >"$prefix/system.reg"
    echo stamp >"$prefix/.update-timestamp"
    state="$BATS_TEST_TMPDIR/state"
    mkdir -p "$state"
    # The leftover's name is this run's alone: other test runs on the machine
    # leave theirs at the same moment.
    left="left-$$.exe"
    # A stand-in server: with -pN it serves in the folder named after the
    # prefix's device and inode, as Wine's does, until told to spin (then it
    # loops without a system call) or killed; -k ends it. Run by bash itself,
    # so that its process is named after it.
    stub wineserver '
state="'"$state"'"
case "$1" in
-p*)
    read -r dev ino < <(stat -L -c "%d %i" "$WINEPREFIX")
    folder="$state/$(printf "server-%x-%x" "$dev" "$ino")"
    mkdir -p "$folder"
    cd "$folder"
    nohup "$0" serve >/dev/null 2>&1 &
    echo $! >"$state/server.pid" ;;
serve)
    while [ ! -e "$state/spin" ]; do sleep 0.1; done
    rm -f "$state/spin"
    while :; do :; done ;;
-k)
    [ -f "$state/server.pid" ] && kill "$(cat "$state/server.pid")" 2>/dev/null
    exit 0 ;;
esac'
    sed -i '1s|.*|#!/bin/bash|' "$stubs/wineserver"
    # A stand-in Wine: runs the "program" named by its first argument.
    stub wine '
state="'"$state"'"
case "$1" in
--version) echo "wine-stand-in" ;;
rounds)
    users="$WINEPREFIX/drive_c/users/me"
    [ -f "$users/profile.txt" ] && [ -d "$users/Temp" ] && [ ! -e "$users/Temp/kz-busy" ] &&
        [ -L "$WINEPREFIX/drive_c/windows" ] && echo "shadow as expected"
    for ((i = 1; i <= KZ_ROUNDS; i++)); do echo "round $i done"; done ;;
spin-once)
    echo "round 1 done"
    if [ ! -e "$state/spun" ]; then
        touch "$state/spun" "$state/spin"
        sleep 60
    fi
    for ((i = 2; i <= KZ_ROUNDS; i++)); do echo "round $i done"; done ;;
slow)
    # As window_end_probe: no round begun once KZ_SECONDS have passed.
    for ((i = 1; i <= KZ_ROUNDS; i++)); do
        if [ -n "${KZ_SECONDS:-}" ] && [ "$i" -gt 1 ] && [ "$SECONDS" -ge "$KZ_SECONDS" ]; then
            echo "time is up after round $((i - 1))"
            break
        fi
        sleep 0.2
        echo "round $i done"
    done ;;
spin-first)
    touch "$state/spin"
    sleep 60 ;;
stall) echo "round 1 done"; sleep 60 ;;
fail) echo "round 1 done"; exit 3 ;;
leave)
    (exec -a "Z:\\tmp\\'"$left"'" sleep 60) &
    # Under its Windows name before the program ends, on a busy machine too.
    for _ in $(seq 200); do pgrep -f "Z:.tmp.'"$left"'" >/dev/null && break; sleep 0.05; done
    for ((i = 1; i <= KZ_ROUNDS; i++)); do echo "round $i done"; done ;;
esac'
}

teardown() {
    local pid
    for pid in $(pgrep -f "$stubs/wineserver serve" || true) $(pgrep -f "Z:.tmp.$left" || true); do
        kill -KILL "$pid" 2>/dev/null || true
    done
    return 0
}

run_own() {
    clean 60 env WINEPREFIX="$prefix" DISPLAY=:99 KZ_STALL_SECONDS=3 bash "$script" "$@"
}

# A probe, its stall far off: a loaded machine can take seconds to sample a
# server that spins.
run_probe() {
    clean 60 env WINEPREFIX="$prefix" DISPLAY=:99 KZ_STALL_SECONDS=30 bash "$script" probe "$@"
}

@test "bad calls say what is wrong" {
    clean 10 bash "$script"
    [ "$status" -eq 2 ]
    [[ $output == *usage* ]]
    clean 10 env WINEPREFIX="$prefix" DISPLAY=:99 bash "$script" watch name 3 prog
    [ "$status" -eq 2 ]
    [[ $output == *"no mode watch"* ]]
    for rounds in 0 -1 x 2x; do
        clean 10 env WINEPREFIX="$prefix" DISPLAY=:99 bash "$script" fail name "$rounds" prog
        [ "$status" -eq 2 ]
        [[ $output == *"ROUNDS must be a positive number"* ]]
    done
    clean 10 env DISPLAY=:99 bash "$script" fail name 3 prog
    [ "$status" -eq 2 ]
    [[ $output == *"WINEPREFIX names no Wine prefix"* ]]
    clean 10 env WINEPREFIX="$BATS_TEST_TMPDIR" DISPLAY=:99 bash "$script" fail name 3 prog
    [ "$status" -eq 2 ]
    [[ $output == *"WINEPREFIX names no Wine prefix"* ]]
    clean 10 env WINEPREFIX="$prefix" bash "$script" fail name 3 prog
    [ "$status" -eq 2 ]
    [[ $output == *"no DISPLAY"* ]]
}

@test "every round done: passes; the shadow has the users folder without the temporary files, and is gone after" {
    run_own fail quiet 4 rounds
    echo "$output"
    [ "$status" -eq 0 ]
    [[ $output == *"shadow as expected"* ]]
    [[ $output == *"quiet: rounds 4, spins 0, stalls 0, failed runs 0,"* ]]
    [ ! -e "$prefix.own" ]
    [ -f "$prefix/system.reg" ]
}

@test "a spin is told, killed and counted; the rounds left run on; fail fails, report reports" {
    run_own fail spinning 5 spin-once
    echo "$output"
    [ "$status" -eq 1 ]
    [[ $output == *"SPIN in round 2"* ]]
    [[ $output == *"spinning: rounds 5, spins 1, stalls 0, failed runs 0,"* ]]
    # Round 1 before the spin, rounds 3 to 5 after it, as rounds 1 to 3 of the second run.
    [ "$(grep -c '^round [0-9]* done' <<<"$output")" -eq 4 ]
    [ -z "$(pgrep -f "$stubs/wineserver serve" || true)" ]
    rm -f "$state/spun"
    run_own report spinning 5 spin-once
    echo "$output"
    [ "$status" -eq 0 ]
    [[ $output == *"spins 1"* ]]
}

@test "a stall with a quiet server, a failed program, a program left running: each fails" {
    run_own report stalled 3 stall
    echo "$output"
    [ "$status" -eq 1 ]
    [[ $output == *"STALL in round 2"* ]]
    run_own report failing 3 fail
    echo "$output"
    [ "$status" -eq 1 ]
    [[ $output == *"ended with 3 after 1 of 3 rounds"* ]]
    run_own report leaving 2 leave
    echo "$output"
    [ "$status" -eq 1 ]
    [[ $output == *'left running: '*"Z:\\tmp\\$left"* ]]
}

@test "a probe says shown at its first spin, or not shown in this run with its rounds and time; never fails for a spin" {
    run_probe flaw 20 spin-once
    echo "$output"
    [ "$status" -eq 0 ]
    [[ $output =~ "flaw: shown (2 rounds, "[0-9]+\.[0-9]" s), stalls 0, failed runs 0," ]]
    # It stopped looking once it had shown the flaw.
    [ "$(grep -c '^round [0-9]* done' <<<"$output")" -eq 1 ]
    # A spin in the first round is one round.
    run_probe early 20 spin-first
    echo "$output"
    [[ $output =~ "early: shown (1 round, "[0-9]+\.[0-9]" s)," ]]
    run_probe quiet 4 rounds
    echo "$output"
    [ "$status" -eq 0 ]
    [[ $output =~ "quiet: not shown in this run (4 rounds, "[0-9]+\.[0-9]" s), stalls 0, failed runs 0," ]]
    [[ $output != *"spins 0"* ]]
}

@test "a probe's time bound ends its rounds early without failing it; elsewhere a program that ends early fails" {
    clean 60 env WINEPREFIX="$prefix" DISPLAY=:99 KZ_PROBE_SECONDS=1 bash "$script" probe bounded 100 slow
    echo "$output"
    [ "$status" -eq 0 ]
    [[ $output == *"time is up after round"* ]]
    [[ $output =~ "bounded: not shown in this run ("([0-9]+)" round"s?", " ]]
    [ "${BASH_REMATCH[1]}" -ge 1 ]
    [ "${BASH_REMATCH[1]}" -lt 100 ]
    clean 60 env WINEPREFIX="$prefix" DISPLAY=:99 KZ_SECONDS=1 bash "$script" report bounded 100 slow
    echo "$output"
    [ "$status" -eq 1 ]
    [[ $output == *"ended with 0 after"* ]]
    for seconds in 0 x; do
        clean 10 env WINEPREFIX="$prefix" DISPLAY=:99 KZ_PROBE_SECONDS=$seconds bash "$script" probe name 3 prog
        [ "$status" -eq 2 ]
        [[ $output == *"KZ_PROBE_SECONDS must be a positive number"* ]]
    done
}
