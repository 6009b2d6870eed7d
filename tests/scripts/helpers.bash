# Shared by the tests of the scripts: a copy of the scripts in a tree of its
# own (its own build/, lock and Wine prefix), stand-in commands first on
# PATH, and runs from a bare environment as the scripts promise.

KZ_SOURCE=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)

make_tree() {
    tree="$BATS_TEST_TMPDIR/tree"
    stubs="$BATS_TEST_TMPDIR/bin"
    mkdir -p "$tree" "$stubs"
    cp -r "$KZ_SOURCE/scripts" "$tree/"
}

# The whole source tree, for a real build.
copy_sources() {
    tree="$BATS_TEST_TMPDIR/tree"
    stubs="$BATS_TEST_TMPDIR/bin"
    mkdir -p "$tree" "$stubs"
    tar -C "$KZ_SOURCE" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$tree" -xf -
}

# stub NAME BODY: a stand-in for the command NAME.
stub() {
    printf '#!/usr/bin/env bash\n%s\n' "$2" >"$stubs/$1"
    chmod +x "$stubs/$1"
}

# clean SECONDS COMMAND...: bats' run, bounded, from a bare environment.
clean() {
    local seconds=$1
    shift
    run timeout "$seconds" env -i PATH="$stubs:$PATH" HOME="$HOME" "$@"
}

# This host's generation, as the scripts read it (sid has no VERSION_ID).
host_release() {
    bash -c 'source "$1/scripts/lib.sh" && kz_host_release' bash "$KZ_SOURCE"
}

other_release() {
    if [ "$(host_release)" = 12 ]; then echo 13; else echo 12; fi
}

need_root() {
    [ "$(id -u)" -eq 0 ] || skip "needs root (mount namespaces)"
    unshare --mount true 2>/dev/null || skip "this machine cannot make mount namespaces"
}

# The processes whose command line names the test's tree, one a line.
processes_of_tree() {
    local file args
    # No tree (a test skipped before making it): nothing is the test's.
    [ -n "${tree:-}" ] || return 0
    # One grep for every command line (a program a process is slow on a busy
    # machine), given the tree through a file so that it does not find itself.
    while IFS= read -r file; do
        args=$({ tr '\0' ' ' <"$file"; } 2>/dev/null) || continue
        [[ $args == *"$tree"* ]] || continue
        file=${file#/proc/}
        echo "${file%/cmdline} $args"
    done < <(grep -laF -f <(printf '%s\n' "$tree") /proc/[0-9]*/cmdline 2>/dev/null || true)
    return 0
}

# wait_until SECONDS COMMAND...: polls until COMMAND succeeds; fails after
# SECONDS.
wait_until() {
    local tries=$(($1 * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.1
    done
}

# Ends whatever the test left (by PID, each once), so a failing test does not
# leave its stand-ins running.
end_tree_processes() {
    local line
    while read -r line; do
        [ -n "$line" ] && kill -KILL "${line%% *}" 2>/dev/null
    done < <(processes_of_tree)
    return 0
}

tree_is_quiet() {
    [ -z "$(processes_of_tree)" ]
}

# path_without NAME...: a folder of links to every program in the system's
# folders but those named; as PATH, a system that lacks them.
path_without() {
    local folder="$BATS_TEST_TMPDIR/path-without" dir name
    rm -rf "$folder"
    mkdir -p "$folder"
    for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
        [ -d "$dir" ] && ln -s -t "$folder" "$dir"/* 2>/dev/null
    done
    for name in "$@"; do
        rm -f "$folder/$name"
    done
    echo "$folder"
}
