#!/usr/bin/env bash
# The launcher's main job, shown under Wine: builds it, lays out a demo package
# under build/demo/ and starts the launcher there. Without a display of your
# own it runs on a virtual one and saves screenshots under build/demo/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KZ_ROOT"

own_display=""
[ -z "${DISPLAY:-}" ] && own_display=1

kz_install_packages
kz_build windows >/dev/null
kz_start_wine

demo="$KZ_ROOT/build/demo"
fixtures="$KZ_ROOT/build/windows/fixtures"
rm -rf "$demo"

# Prints the records of the stand-in game: the command line it got and its folder.
show_game_records() {
    local record="$1/game/record.txt" tries=0
    until [ -s "$record" ] || [ $tries -ge 100 ]; do sleep 0.1; tries=$((tries + 1)); done
    if [ ! -s "$record" ]; then
        echo "  the game did not start"
        return 1
    fi
    iconv -f UTF-16LE -t UTF-8 "$record" | awk 'NR % 2 == 1 { print "  game command line: " $0 } NR % 2 == 0 { print "  game folder:       " $0 }'
}

# Waits (10 s at most) for a top-level window with that title, then saves a screenshot.
screenshot_when_shown() {
    local title="$1" file="$2" tries=0
    until xwininfo -root -tree 2>/dev/null | grep -q "\"$title\""; do
        tries=$((tries + 1))
        [ $tries -ge 100 ] && { echo "  no window \"$title\" appeared"; return 1; }
        sleep 0.1
    done
    sleep 0.5  # let it paint
    import -window root "$file"
    echo "  screenshot: $file"
}

echo "== 1. An installed game beside a leftover setup folder of the same version"
package="$demo/installed"
mkdir -p "$package/game" "$package/setup/python" "$package/setup/tools" "$package/setup/runtime/src"
cp "build/windows/Kestrune Zorizu.exe" "$package/"
cp "$fixtures/game.exe" "$package/game/Kestrune Zorizu.exe"
cp "$fixtures/python.exe" "$package/setup/python/python.exe"
echo "print never run" >"$package/setup/tools/setup.py"
printf '1.0.0\r\n' >"$package/game/port_version.txt"
printf '#define GAME_PORT_VERSION "1.0.0"\n' >"$package/setup/runtime/src/game_info.h"
set +e
wine "$package/Kestrune Zorizu.exe" --windowed -w 1
code=$?
set -e
echo "  launcher exit code: $code"
show_game_records "$package"
[ -d "$package/setup" ] && echo "  setup folder: still there" || echo "  setup folder: removed"

echo "== 2. A package with neither the game nor a setup folder"
package="$demo/empty"
mkdir -p "$package"
cp "build/windows/Kestrune Zorizu.exe" "$package/"
wine "$package/Kestrune Zorizu.exe" &
launcher=$!
if [ -n "$own_display" ]; then
    screenshot_when_shown "Kestrune Zorizu" "$demo/not-set-up.png" || true
    kill "$launcher" 2>/dev/null || true
else
    echo "  the launcher shows its notice; press OK to end it"
fi
set +e
wait "$launcher"
code=$?
set -e
[ -z "$own_display" ] && echo "  launcher exit code: $code"
echo "Demo finished."
