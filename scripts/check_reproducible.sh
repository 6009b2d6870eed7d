#!/usr/bin/env bash
# Builds the release launcher from two copies of this source tree at two
# different places, each with its own build folder, and fails unless both
# executables are byte for byte the same.
# Usage: scripts/check_reproducible.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

kz_install_packages "${KZ_RELEASE_PACKAGES[@]}"
work=$(mktemp -d "${TMPDIR:-/tmp}/kz-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Paths of different lengths and depths: a path that leaks in shows as a difference.
copies=("$work/a" "$work/another/place/kestrune-launcher")
hashes=()
for copy in "${copies[@]}"; do
    mkdir -p "$copy"
    tar -C "$KZ_ROOT" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$copy" -xf -
    kz_build_release "$copy"
    hashes+=("$(sha256sum "$copy/build/release/Kestrune Zorizu.exe" | cut -d ' ' -f 1)")
    echo "${hashes[-1]}  ${copy#"$work"/}/build/release/Kestrune Zorizu.exe"
done
if [ "${hashes[0]}" != "${hashes[1]}" ]; then
    echo "Reproducible build: FAILED, the two executables differ in" \
        "$(cmp -l "${copies[0]}/build/release/Kestrune Zorizu.exe" \
            "${copies[1]}/build/release/Kestrune Zorizu.exe" | wc -l) bytes" >&2
    exit 1
fi
echo "Reproducible build: the same bytes from both places."
