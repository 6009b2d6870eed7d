#!/usr/bin/env bash
# Builds the launcher alone for release into "dist/Kestrune Zorizu.exe":
# stripped, with no time stamp and no build path in it, so that anyone who
# builds the same commit gets the same bytes. Prints its size and SHA-256.
# Usage: scripts/release.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KZ_ROOT"

kz_install_packages "${KZ_RELEASE_PACKAGES[@]}"
kz_build_release "$KZ_ROOT"
mkdir -p dist
cp "build/release/Kestrune Zorizu.exe" "dist/Kestrune Zorizu.exe"
echo "dist/Kestrune Zorizu.exe"
echo "  size:    $(stat -c %s "dist/Kestrune Zorizu.exe") bytes"
echo "  SHA-256: $(sha256sum "dist/Kestrune Zorizu.exe" | cut -d ' ' -f 1)"
