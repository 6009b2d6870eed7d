#!/usr/bin/env bash
# The inside of kz_in_root (lib.sh): runs as the first process of a PID
# namespace with a mount namespace of its own. Mounts what a root needs and
# runs the command there from /kz/src.
# Usage: in_root.sh ROOT BUILD TREE COMMAND...
set -euo pipefail
root=$1 build=$2 tree=$3
shift 3

mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount -t tmpfs tmpfs "$root/tmp"
mkdir -p "$root$tree" "$root/kz/src"
mount --bind "$tree" "$root$tree"
mount --bind "$tree" "$root/kz/src"
mount --bind "$build" "$root/kz/src/build"

# Not exec: this shell stays the namespace's first process, which reaps what
# the command leaves behind; when it ends, the kernel ends all the rest.
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root CI="${CI:-}" KZ_IN_ROOT=1 bash -c 'cd /kz/src && "$@"' bash "$@"
