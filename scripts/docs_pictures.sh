#!/usr/bin/env bash
# Makes the pictures in docs/: runs the setup screenshot tests under Wine and
# keeps their 96 DPI pictures in docs/, made small (256 colours, no metadata).
# Usage: scripts/docs_pictures.sh [folder]
#   folder: take the screenshots already saved there (setup-*-96.png) instead
#   of running the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KZ_ROOT"

if [ $# -ge 1 ]; then
    shots=$1
else
    # A font with the characters of the tests' paths (ö, ✓, 日本): Tahoma has
    # none of the last three, and Wine draws a box for each.
    kz_install_packages
    kz_install_packages fonts-wqy-microhei
    kz_build windows setup_screens_tests setup_guard_tests
    shots=build/windows/screenshots
    rm -f "$shots"/setup-*.png
    # A virtual display of our own: the pictures must show only our windows.
    unset DISPLAY
    kz_start_wine
    # Linked to the dialogs' fonts in this session's registry alone: the
    # tests' own prefix stays as it is.
    for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2"; do
        wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
            /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1
    done
    wine build/windows/tests/wine/setup_screens_tests.exe
    # The free-space notice needs a small volume of its own: a tmpfs, as root.
    volume=build/windows/small_volume
    if [ "$(id -u)" -eq 0 ]; then
        bash tests/wine/small_volume.sh mount "$volume"
        wine build/windows/tests/wine/setup_guard_tests.exe --gtest_filter='*FreeSpace*image*' || true
        bash tests/wine/small_volume.sh unmount "$volume"
    fi
    kz_stop_wine
fi

mkdir -p docs
found=0
for shot in "$shots"/setup-*-96.png; do
    [ -e "$shot" ] || continue
    name=$(basename "$shot" -96.png)
    convert "$shot" -strip -colors 256 -define png:compression-level=9 "PNG8:docs/$name.png"
    echo "docs/$name.png  $(stat -c %s "docs/$name.png") bytes"
    found=$((found + 1))
done
if [ $found -eq 0 ]; then
    echo "No setup-*-96.png in $shots" >&2
    exit 1
fi
