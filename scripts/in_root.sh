#!/usr/bin/env bash
# The inside of kz_make_root and kz_in_root (lib.sh): runs as root, as the
# first process of a PID namespace with a private mount namespace of its own
# (unshare --mount --pid --fork --kill-child), so that every mount made here
# and every process started here ends with it.
#   make:  runs mmdebstrap (or the command given) there.
#   enter: mounts what a root needs and runs COMMAND in the root from
#          /kz/src: first, as root, installs what the root lacks, then runs
#          the command as the user given (UID 0: as root).
# It ends everything at once when the shell that asked for it (CALLER, a PID
# of the host) is gone, however it ended, or on INT, TERM or HUP.
# Usage: in_root.sh CALLER make COMMAND...
#        in_root.sh CALLER enter ROOT BUILD TREE UID GID USER COMMAND...
set -euo pipefail
caller=$1 mode=$2
shift 2

# The host's /proc is still mounted here, so CALLER can be watched; its
# start time tells it from a later process with the same number.
start_time() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    cut -d ' ' -f 20 <<<"$stat"
}
caller_start=$(start_time "$caller")
[ -n "$caller_start" ] || { echo "in_root.sh: the caller ($caller) is already gone" >&2; exit 1; }

# This shell is the namespace's first process: when it ends, the kernel ends
# every other process in the namespace.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

run_watched() {
    "$@" &
    local child=$! status=0
    while kill -0 "$child" 2>/dev/null; do
        if [ "$(start_time "$caller")" != "$caller_start" ]; then
            echo "in_root.sh: the run that started this is gone: ending it" >&2
            exit 143
        fi
        # A short command (a check, a package query) is back within a fifth
        # of a second, not a whole one.
        sleep 0.2 &
        wait $! || true
    done
    wait "$child" || status=$?
    return $status
}

case $mode in
make)
    run_watched "$@"
    ;;
enter)
    root=$1 build=$2 tree=$3 uid=$4 gid=$5 user=$6
    shift 6
    mount --rbind /dev "$root/dev"
    # Shared memory of its own: names made from a PID (faketime's semaphores)
    # would meet those of another PID namespace's processes in the host's.
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount -t tmpfs tmpfs "$root/tmp"
    mkdir -p "$root$tree" "$root/kz/src"
    mount --bind "$tree" "$root$tree"
    mount --bind "$tree" "$root/kz/src"
    mount --bind "$build" "$root/kz/src/build"
    path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    # shellcheck disable=SC2016
    run_watched chroot "$root" /usr/bin/env -i PATH="$path" HOME=/root \
        bash -c 'cd /kz/src && source scripts/lib.sh && kz_install_packages $(kz_root_packages)'
    home=/root
    if [ "$uid" -ne 0 ]; then
        # Wine wants its user to have a name.
        # Steps of a run enter the root at once: one adds the user.
        exec {passwd_lock}>"$root/etc/.kz-passwd.lock"
        flock -w 60 "$passwd_lock" || true
        if ! grep -q "^[^:]*:[^:]*:$uid:" "$root/etc/passwd"; then
            grep -q "^$user:" "$root/etc/passwd" && user="kz$uid"
            echo "$user:x:$uid:$gid::/kz/src/build/home:/bin/bash" >>"$root/etc/passwd"
        fi
        exec {passwd_lock}>&-
        home=/kz/src/build/home
    fi
    run_watched chroot --userspec="$uid:$gid" "$root" /usr/bin/env -i PATH="$path" HOME="$home" USER="$user" \
        CI="${CI:-}" KZ_IN_ROOT=1 KZ_TREE_LOCKED="${KZ_TREE_LOCKED_OUTSIDE:+/kz/src}" \
        bash -c 'cd /kz/src && "$@"' bash "$@"
    ;;
*)
    echo "in_root.sh: no mode $mode (make, enter)" >&2
    exit 2
    ;;
esac
