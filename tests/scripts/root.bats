#!/usr/bin/env bats
# The other generation's root (lib.sh's kz_make_root): never removed across a
# mount, a half-made one removed, and mmdebstrap's own reason shown.

load helpers

setup() {
    make_tree
    need_root
    root="$tree/build/debian13/root"
    # mmdebstrap as it fails on an unreachable mirror: with --quiet only the
    # line that says apt failed.
    stub mmdebstrap '
echo "$*" >"'"$BATS_TEST_TMPDIR"'/mmdebstrap.args"
case " $* " in
*" --quiet "*) ;;
*) echo "Err:1 http://mirror.invalid/debian trixie InRelease"
   echo "E: Failed to fetch http://mirror.invalid/debian/dists/trixie/InRelease  Could not resolve mirror.invalid" >&2 ;;
esac
echo "E: apt-get update --error-on=any -oAPT::Status-Fd=<\$fd> -oDpkg::Use-Pty=false failed" >&2
echo "E: mmdebstrap failed to run" >&2
exit 25'
}

teardown() {
    end_tree_processes
}

@test "a half-made root with a folder bound inside it is left alone, with a line that says what is mounted" {
    mkdir -p "$root/dev/shm" "$BATS_TEST_TMPDIR/host-folder"
    echo "the host's" >"$BATS_TEST_TMPDIR/host-folder/file"
    # A private mount namespace: the bind is gone with the test.
    clean 60 unshare --mount --propagation private bash -c \
        'mount --bind "$1/host-folder" "$2/dev/shm" && source "$3/scripts/lib.sh" && kz_make_root 13' \
        bash "$BATS_TEST_TMPDIR" "$root" "$tree"
    echo "$status: $output"
    [ "$status" -ne 0 ]
    [ "$(cat "$BATS_TEST_TMPDIR/host-folder/file")" = "the host's" ]
    [ -d "$root/dev/shm" ]
    [[ $output == *"has mounts below it ($root/dev/shm)"* ]]
    [ ! -e "$BATS_TEST_TMPDIR/mmdebstrap.args" ]
}

@test "a half-made root is removed, mmdebstrap runs in namespaces of its own, and its real cause is shown" {
    mkdir -p "$root/usr/bin"
    touch "$root/usr/bin/half-made"
    clean 60 bash -c 'source "$1/scripts/lib.sh" && kz_make_root 13' bash "$tree"
    echo "$status: $output"
    [ "$status" -ne 0 ]
    [ ! -e "$root/usr/bin/half-made" ]
    [ -e "$BATS_TEST_TMPDIR/mmdebstrap.args" ]
    [[ $output == *"Could not resolve mirror.invalid"* ]]
    [[ $output == *"$tree/build/debian13/mmdebstrap.log"* ]]
    [ ! -e "$root/.kz-ready" ]
}

@test "a stop while the root is made ends mmdebstrap and its namespace; nothing stays mounted" {
    # As mmdebstrap does: the root's proc mounted, then a long wait.
    stub mmdebstrap 'target=${@: -2:1}
case $target in "'"$root"'") ;; *) exit 2 ;; esac
mkdir -p "$target/proc" && mount -t tmpfs tmpfs "$target/proc" && echo $$ >"'"$BATS_TEST_TMPDIR"'/mmdebstrap.pid" &&
    exec -a "mmdebstrap stand-in for $target" sleep 300'
    env -i PATH="$stubs:$PATH" HOME="$HOME" bash -c 'source "$1/scripts/lib.sh" && kz_make_root 13' bash "$tree" \
        >"$BATS_TEST_TMPDIR/make" 2>&1 &
    local maker=$!
    wait_until 30 test -s "$BATS_TEST_TMPDIR/mmdebstrap.pid"
    kill -KILL "$maker"
    # The stand-in (named for the root it makes) and all that ran it.
    wait_until 10 tree_is_quiet || {
        echo "left: $(processes_of_tree)"
        false
    }
    ! grep -qF "$root" /proc/self/mountinfo
}

@test "an expired Release file is said in a line and accepted as apt allows; the root's apt keeps accepting it" {
    # As mmdebstrap fails on sid's Release file past its Valid-Until; told to
    # accept it, makes the root.
    stub mmdebstrap '
echo "$*" >>"'"$BATS_TEST_TMPDIR"'/mmdebstrap.args"
target=${@: -2:1}
case " $* " in
*" --aptopt=Acquire::Check-Valid-Until \"false\" "*)
    mkdir -p "$target/etc/apt/apt.conf.d" && echo "Acquire::Check-Valid-Until \"false\";" >"$target/etc/apt/apt.conf.d/99mmdebstrap"
    exit 0 ;;
esac
mkdir -p "$target/var/lib/apt/lists" && touch "$target/var/lib/apt/lists/partial-list"
echo "E: Release file for http://deb.debian.org/debian/dists/sid/InRelease is expired (invalid since 59d 17h 48min 3s). Updates for this repository will not be applied." >&2
echo "E: apt-get update --error-on=any -oAPT::Status-Fd=<\$fd> -oDpkg::Use-Pty=false failed" >&2
exit 25'
    root="$tree/build/debiansid/root"
    clean 60 bash -c 'source "$1/scripts/lib.sh" && kz_make_root sid' bash "$tree"
    echo "$status: $output"
    [ "$status" -eq 0 ]
    [[ $output == *"The Debian sid Release file at "*" has expired (apt: Release file for http://deb.debian.org/debian/dists/sid/InRelease is expired (invalid since 59d 17h 48min 3s)."*"): making the root again with Acquire::Check-Valid-Until false, as apt allows"* ]]
    [ "$(grep -c . "$BATS_TEST_TMPDIR/mmdebstrap.args")" -eq 2 ]
    # Made afresh the second time: nothing of the first try is left.
    [ ! -e "$root/var/lib/apt/lists/partial-list" ]
    grep -qx 'Acquire::Check-Valid-Until "false";' "$root/etc/apt/apt.conf.d/99mmdebstrap"
    [ "$(cat "$root/.kz-ready")" = "Debian sid (sid)" ]
    # A Release file that is not expired is not tried again.
    rm -rf "$tree/build/debiansid" "$BATS_TEST_TMPDIR/mmdebstrap.args"
    stub mmdebstrap 'echo "$*" >>"'"$BATS_TEST_TMPDIR"'/mmdebstrap.args"; echo "E: Failed to fetch http://deb.debian.org/debian/dists/sid/InRelease" >&2; exit 25'
    clean 60 bash -c 'source "$1/scripts/lib.sh" && kz_make_root sid' bash "$tree"
    echo "$status: $output"
    [ "$status" -ne 0 ]
    [ "$(grep -c . "$BATS_TEST_TMPDIR/mmdebstrap.args")" -eq 1 ]
    [[ $output != *"has expired"* ]]
}
