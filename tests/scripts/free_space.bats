#!/usr/bin/env bats
# The free space the test command and the demo need on the build folder's
# disk, checked before they install or build anything: said in one line,
# what for and what is free, and refused when short (a small tmpfs as the
# build folder, in a mount namespace of the test's own).

load helpers

setup() {
    make_tree
    need_root
    cp -r "$KZ_SOURCE/demo" "$KZ_SOURCE/CMakePresets.json" "$tree/"
    calls="$BATS_TEST_TMPDIR/calls"
    stub cmake 'echo "cmake $*" >>"'"$calls"'"; exit 1'
    stub apt-get 'echo "apt-get $*" >>"'"$calls"'"; exit 1'
    local program
    for program in wine wineboot wineserver Xvfb; do
        stub "$program" 'echo "'"$program"' $*" >>"'"$calls"'"; exit 1'
    done
}

teardown() {
    end_tree_processes
}

# on_volume SIZE COMMAND...: COMMAND from a bare environment with a tmpfs of
# SIZE as the tree's build folder; the volume goes with the namespace.
on_volume() {
    local size=$1
    shift
    mkdir -p "$tree/build"
    clean 60 unshare --mount --propagation private bash -c \
        'mount -t tmpfs -o size="$1" tmpfs "$2/build" && shift 2 && "$@"' bash "$size" "$tree" "$@"
}

@test "the check passes at what is needed and refuses below it, in one line: what for, and what is free" {
    local case size want
    for case in "3584m:fail" "5g:pass"; do
        IFS=: read -r size want <<<"$case"
        on_volume "$size" bash -c 'source "$1/scripts/lib.sh" &&
            kz_check_free_space "the run" "$1/build/sub/folder" 2048:"a root" 1024:"the prefixes" 1024:"the rest"' \
            bash "$tree"
        echo "$size: $status: $output"
        [ "${#lines[@]}" -eq 1 ]
        if [ "$want" = pass ]; then
            [ "$status" -eq 0 ]
            [ "$output" = "Free space: 5.0 GB on the disk of build/sub/folder/; the run needs about 4.0 GB (a root 2.0 GB, the prefixes 1.0 GB, the rest 1.0 GB)" ]
        else
            [ "$status" -ne 0 ]
            [ "$output" = "Not enough free space: the run needs about 4.0 GB free on the disk of build/sub/folder/ (a root 2.0 GB, the prefixes 1.0 GB, the rest 1.0 GB); 3.5 GB are free there" ]
        fi
    done
}

@test "on a small volume the test command and the demo refuse before anything is installed, built or started" {
    local case script want
    for case in "test.sh:the test command needs about 5.1 GB free on the disk of build/ (the Wine prefixes 0.8 GB, the builds 0.3 GB, the free space the launcher asks for in its tests 4.0 GB); 3.5 GB are free there" \
        "demo.sh:the demo needs about 5.1 GB free on the disk of build/ (the Wine prefix 0.8 GB, the build 0.3 GB, the free space the launcher asks for 4.0 GB); 3.5 GB are free there"; do
        script=${case%%:*} want=${case#*:}
        rm -f "$calls"
        on_volume 3584m env KZ_GENERATIONS="$(host_release)" "$tree/scripts/$script"
        echo "$script: $status: $output"
        [ "$status" -ne 0 ]
        [[ $output == *"Not enough free space: $want"* ]]
        [ ! -e "$calls" ]
        wait_until 5 tree_is_quiet
    done
}
