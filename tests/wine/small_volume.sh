#!/usr/bin/env bash
# Usage: small_volume.sh mount|unmount DIR
# A 64 MB tmpfs at DIR for the free-space tests. Mounting needs root; without
# it nothing is mounted, and this exits 77: ctest shows the fixture, and the
# free-space tests that then skip, as skipped.
set -u
action=$1
dir=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "small_volume: not root, no small volume at $dir"
    exit 77
fi
case $action in
mount)
    mkdir -p "$dir"
    # Left over from an aborted run.
    mountpoint -q "$dir" && umount -l "$dir"
    mount -t tmpfs -o size=64m,mode=0777 tmpfs "$dir"
    ;;
unmount)
    # Lazy as a last resort: a process left behind must not keep the volume.
    # The folder stays: the same build's suite under another generation's Wine
    # (in a mount namespace of its own, at the same time) may have its own
    # volume mounted there, which removing the folder would take away.
    if mountpoint -q "$dir"; then
        umount "$dir" || umount -l "$dir"
    fi
    ;;
*)
    echo "usage: $0 mount|unmount DIR" >&2
    exit 2
    ;;
esac
