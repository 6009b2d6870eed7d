#!/usr/bin/env bats
# scripts/test.sh: its settings, its lock, its stop, its last line.

load helpers

setup() {
    make_tree
    # Every build stands in: a record of the call, then a failure. So does
    # Wine, which the run's first steps prepare a prefix with.
    stub cmake 'echo "$*" >>"'"$BATS_TEST_TMPDIR"'/cmake.calls"; exit 1'
    stub ctest 'exit 1'
    local program
    for program in wine wineboot wineserver; do
        stub "$program" 'exit 0'
    done
}

teardown() {
    end_tree_processes
}

@test "a generation list that names nothing known stops before anything runs, saying what is known" {
    local asked
    for asked in " " "14" "12 14" "thirteen"; do
        clean 30 env KZ_GENERATIONS="$asked" "$tree/scripts/test.sh"
        echo "KZ_GENERATIONS=\"$asked\": $status: $output"
        [ "$status" -ne 0 ]
        [[ $output == *"12 and 13"* ]]
        [[ $output != *"All tests passed"* ]]
        [ ! -e "$BATS_TEST_TMPDIR/cmake.calls" ]
    done
}

@test "a host that is not a Debian these scripts know is named and refused before anything runs" {
    need_root
    local system
    for system in 'ID=ubuntu\nVERSION_ID="24.04"\nPRETTY_NAME="Ubuntu 24.04 LTS"' \
        'ID=debian\nVERSION_ID="11"\nPRETTY_NAME="Debian GNU/Linux 11 (bullseye)"'; do
        printf "$system\n" >"$BATS_TEST_TMPDIR/os-release"
        clean 60 unshare --mount bash -c \
            'mount --bind "$1" /etc/os-release && KZ_GENERATIONS=12 "$2/scripts/test.sh"' \
            bash "$BATS_TEST_TMPDIR/os-release" "$tree"
        echo "$system: $status: $output"
        [ "$status" -ne 0 ]
        [[ $output == *"$(sed -n 's/^PRETTY_NAME="\(.*\)"/\1/p' "$BATS_TEST_TMPDIR/os-release")"* ]]
        [[ $output == *"Debian 12 and 13"* ]]
        [ ! -e "$BATS_TEST_TMPDIR/cmake.calls" ]
    done
}

@test "a machine that cannot make namespaces is told so, with the way to run the host generation alone" {
    need_root
    # What unshare says in a chroot whose / is no mount point.
    stub unshare 'echo "unshare: cannot change root filesystem propagation: Invalid argument" >&2; exit 1'
    clean 60 env KZ_GENERATIONS="$(other_release)" "$tree/scripts/test.sh"
    echo "$status: $output"
    [ "$status" -ne 0 ]
    [[ $output == *"cannot make the mount and PID namespaces"* ]]
    [[ $output == *"Invalid argument"* ]]
    [[ $output == *"KZ_GENERATIONS=$(host_release)"* ]]
    [ ! -e "$BATS_TEST_TMPDIR/cmake.calls" ]
}

@test "a second run in the same tree says that a run is going, with its PID, and fails at once" {
    bash -c 'source "$1/scripts/lib.sh" && kz_lock_tree && echo locked && exec sleep 60' bash "$tree" \
        >"$BATS_TEST_TMPDIR/first" 2>&1 &
    local first=$!
    wait_until 20 grep -qx locked "$BATS_TEST_TMPDIR/first"
    clean 30 env KZ_GENERATIONS="$(host_release)" "$tree/scripts/test.sh"
    kill "$first"
    echo "$status: $output"
    [ "$status" -ne 0 ]
    [ "$(grep -c . <<<"$output")" -eq 1 ]
    [[ $output == "Another run is going in this tree (PID $first,"* ]]
    [ ! -e "$BATS_TEST_TMPDIR/cmake.calls" ]
}

@test "the lock goes with the run, even a killed one" {
    bash -c 'source "$1/scripts/lib.sh" && kz_lock_tree && echo locked && exec sleep 60' bash "$tree" \
        >"$BATS_TEST_TMPDIR/first" 2>&1 &
    local first=$!
    wait_until 20 grep -qx locked "$BATS_TEST_TMPDIR/first"
    kill -KILL "$first"
    clean 30 bash -c 'source "$1/scripts/lib.sh" && kz_lock_tree && echo "second locked"' bash "$tree"
    echo "$status: $output"
    [ "$status" -eq 0 ]
    [[ $output == *"second locked"* ]]
}

@test "a stop (TERM, HUP, INT) ends the run and all it started, at once" {
    # A build that would last five minutes.
    stub cmake 'echo $$ >>"'"$BATS_TEST_TMPDIR"'/builds"; exec sleep 300'
    local signal code run
    for signal in TERM:143 HUP:129 INT:130; do
        code=${signal#*:}
        signal=${signal%:*}
        rm -f "$BATS_TEST_TMPDIR/builds"
        # A background job of a script ignores INT, and one started under
        # nohup ignores HUP: the run gets both back.
        perl -e '$SIG{INT} = $SIG{HUP} = "DEFAULT"; exec @ARGV' env -i PATH="$stubs:$PATH" HOME="$HOME" \
            KZ_GENERATIONS="$(host_release)" "$tree/scripts/test.sh" >"$BATS_TEST_TMPDIR/run" 2>&1 &
        run=$!
        wait_until 60 test -s "$BATS_TEST_TMPDIR/builds"
        kill -s "$signal" "$run"
        local status=0
        wait_until 20 bash -c '! kill -0 "$1" 2>/dev/null' bash "$run" || {
            echo "$signal: the run goes on"
            false
        }
        wait "$run" || status=$?
        echo "$signal: $status: $(cat "$BATS_TEST_TMPDIR/run")"
        [ "$status" -eq "$code" ]
        # Builds run at once: every one of them ends.
        wait_until 10 bash -c 'for build; do ! kill -0 "$build" 2>/dev/null || exit 1; done' bash \
            $(cat "$BATS_TEST_TMPDIR/builds") || {
            echo "$signal: a build goes on"
            false
        }
        # Nothing of the run is left: its lock keeper neither.
        wait_until 10 tree_is_quiet || {
            echo "$signal: left: $(processes_of_tree)"
            false
        }
    done
}

@test "the last line names the generations that failed; nothing failed is never all passed" {
    stub bats 'exit 0'
    printf '#!/bin/bash\nexit 0\n' >"$tree/scripts/check_signing.sh"
    clean 120 env KZ_GENERATIONS="$(host_release)" "$tree/scripts/test.sh"
    echo "$status: $output"
    [ "$status" -ne 0 ]
    [ "${lines[-1]}" = "Some tests failed, in: Debian $(host_release) (this host)." ]
}

@test "a root made before is entered only after mount is installed: the first step installs mmdebstrap, mount and gpg" {
    need_root
    local other
    other=$(other_release)
    mkdir -p "$tree/build/debian$other/root"
    echo "Debian $other ($(bash -c 'source "$1/scripts/lib.sh" && kz_codename "$2"' bash "$tree" "$other"))" \
        >"$tree/build/debian$other/root/.kz-ready"
    # mount and gpg missing, the rest there; installing fails.
    stub dpkg-query 'case "${@: -1}" in mount | gpg) exit 1 ;; *) printf "install ok installed" ;; esac'
    stub apt-get 'echo "apt-get $*" >>"'"$BATS_TEST_TMPDIR"'/apt.calls"; exit 1'
    stub unshare 'case "$*" in *in_root.sh*) echo "entered" >>"'"$BATS_TEST_TMPDIR"'/entered" ;; esac; exec /usr/bin/unshare "$@"'
    clean 60 env KZ_GENERATIONS="$other" "$tree/scripts/test.sh"
    echo "$status: $output"
    [ "$status" -ne 0 ]
    grep -q -- "install -y -qq --no-install-recommends mount gpg$" "$BATS_TEST_TMPDIR/apt.calls"
    [[ $output == *"---- mmdebstrap: "*", failed"* ]]
    [[ $output == *"---- Debian $other: Wine prefix: not run (mmdebstrap did not pass)"* ]]
    [[ $output == *"---- Debian $other: Windows build: not run (mmdebstrap did not pass)"* ]]
    [ ! -e "$BATS_TEST_TMPDIR/entered" ]
}
