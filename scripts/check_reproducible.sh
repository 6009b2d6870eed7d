#!/usr/bin/env bash
# Builds the release launcher twice, from two copies of this source tree, and
# fails unless both executables are byte for byte the same. The second build
# differs from the first in everything on this machine that could leak into
# the bytes:
#   - the folder: another path, of another length and depth;
#   - the time: a clock years ahead (faketime), another time zone (TZ);
#   - the locale: LC_ALL/LANG C against C.UTF-8;
#   - the user: the USER, LOGNAME and HOME variables;
#   - the host name: another one, in a UTS namespace of its own (root only;
#     without root the script says that it kept the host name).
# Then the exe's size must be the one docs/releases.md states for this Debian
# release's toolchain (a line "| Debian 12 | 79,872 bytes | at most 96 KiB |"), so that
# the documented figure is always this commit's, and at most the bound stated
# beside it for that toolchain.
# Usage: scripts/check_reproducible.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

kz_install_packages "${KZ_RELEASE_PACKAGES[@]}" faketime util-linux hostname
work=$(mktemp -d "${TMPDIR:-/tmp}/kz-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

rm -f "$KZ_ROOT/build/reproducible/Kestrune Zorizu.exe"

copy_sources() {
    mkdir -p "$1"
    tar -C "$KZ_ROOT" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$1" -xf -
}

first="$work/a"
second="$work/another/place/kestrune-launcher"
copy_sources "$first"
copy_sources "$second"
mkdir -p "$work/home"

# The first build as the caller's environment has it (lib.sh: C.UTF-8).
kz_build_release "$first"

# The second: the clock started in 2031 (and left running: a stopped clock
# stalls build tools), Kiribati's time zone, the C locale, another user.
cat >"$work/second.sh" <<EOF
set -euo pipefail
[ "\${1:-}" = rename-host ] && hostname kz-other-host
cd "$second"
exec env TZ=Pacific/Kiritimati LC_ALL=C LANG=C USER=kzother LOGNAME=kzother HOME="$work/home" \\
    FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f '@2031-07-15 03:04:05' \\
    bash -c 'cmake --preset release && cmake --build --preset release'
EOF
second_build() {
    if ! "$@" >"$work/second.log" 2>&1; then
        echo "The second release build, in $second, failed:" >&2
        kz_show_build_errors "$work/second.log"
        exit 1
    fi
}
if [ "$(id -u)" -eq 0 ] && unshare --uts true 2>/dev/null; then
    second_build unshare --uts bash "$work/second.sh" rename-host
    echo "Varied: folder, time, time zone, locale, user variables, host name ($(hostname) / kz-other-host)."
else
    second_build bash "$work/second.sh"
    echo "Varied: folder, time, time zone, locale, user variables; the host name is kept (needs root)."
fi

hashes=()
for copy in "$first" "$second"; do
    hashes+=("$(sha256sum "$copy/build/release/Kestrune Zorizu.exe" | cut -d ' ' -f 1)")
    echo "${hashes[-1]}  ${copy#"$work"/}/build/release/Kestrune Zorizu.exe"
done
if [ "${hashes[0]}" != "${hashes[1]}" ]; then
    echo "Reproducible build: FAILED, the two executables differ in" \
        "$(cmp -l "$first/build/release/Kestrune Zorizu.exe" \
            "$second/build/release/Kestrune Zorizu.exe" | wc -l) bytes" >&2
    exit 1
fi
echo "Reproducible build: the same bytes from both builds."
# Kept for the signing check, whose release build must give these bytes too.
mkdir -p "$KZ_ROOT/build/reproducible"
cp "$first/build/release/Kestrune Zorizu.exe" "$KZ_ROOT/build/reproducible/"

kz_check_release_size "$(kz_host_release)" "$(stat -c %s "$first/build/release/Kestrune Zorizu.exe")" \
    "$KZ_ROOT/docs/releases.md"
