#!/usr/bin/env bash
# Tries a setup package under Wine as a player meets it: a first start and a
# second start of its launcher, on a copy of the package (a finished setup
# removes setup\: your folder is never touched). For each start it prints the
# window's lines as they come, the notices with their texts and the answers
# given, the launcher's exit code, the time, the way the start took and where
# setup.log is; a screenshot of each stage is saved under build/try-package/.
#
# Usage: scripts/try-package.sh PACKAGE_FOLDER [OPTIONS] [-- GAME_ARGUMENTS]
#   --image FILE        the disc image to choose when none is in place_game_iso_here
#   --other-image FILE  the image to choose when the setup rejects one (without it: No)
#   --close             Close Setup instead of Launch Game when the setup is done
#   --stop              the first start's setup stopped (Cancel, Yes) at its first progress line
#   --host-python       the copy's setup\python\python.exe becomes a stand-in that runs
#                       this machine's python3 (for authors without CPython for Windows)
#   --display           on your display ($DISPLAY), not on a virtual one
#   --limit SECONDS     how long one start may take before it is ended (default 600)
#   GAME_ARGUMENTS      the command line both starts get (a player's shortcut's)
# Exit code: 0 when both starts ran to their end (whatever the package did),
# 1 when a start did not end within the limit, 2 for bad input.
# Stopped (INT, TERM, HUP), it ends all it started.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage_line() {
    echo "Usage: scripts/try-package.sh PACKAGE_FOLDER [--image FILE] [--other-image FILE] [--close]" \
        "[--stop] [--host-python] [--display] [--limit SECONDS] [-- GAME_ARGUMENTS]"
}
usage() {
    usage_line >&2
    exit 2
}
refuse() {
    echo "$1" >&2
    exit 2
}

package="" image="" other_image="" close="" stop="" host_python="" on_display="" limit=600 game_arguments=""
while [ $# -gt 0 ]; do
    case "$1" in
        --image | --other-image | --limit)
            [ $# -ge 2 ] || refuse "$1 needs a value"
            case "$1" in
                --image) image=$2 ;;
                --other-image) other_image=$2 ;;
                --limit) limit=$2 ;;
            esac
            shift 2 ;;
        --close) close=1; shift ;;
        --stop) stop=1; shift ;;
        --host-python) host_python=1; shift ;;
        --display) on_display=1; shift ;;
        -h | --help) usage_line; echo "What each option does: docs/setup-package.md, \"Trying a package under Wine\"."; exit 0 ;;
        --) shift; game_arguments="$*"; break ;;
        -*) echo "Unknown option $1" >&2; usage ;;
        *) [ -z "$package" ] || usage; package=$1; shift ;;
    esac
done
[ -n "$package" ] || usage
[[ $limit =~ ^[1-9][0-9]*$ ]] || refuse "--limit $limit: give the seconds a start may take, 1 or more"
[ -d "$package" ] || refuse "$package is not a folder: give the package's folder (the one that holds Kestrune Zorizu.exe)"
package=$(cd "$package" && pwd)
trials="$KZ_ROOT/build/try-package"
# Each trial starts by removing the last one's copy: never the package itself.
case "$package/" in
    "$trials"/*) refuse "$package is a copy of the last trial: give your own package folder" ;;
esac
case "$trials/" in
    "$package"/*) refuse "$package holds this project's build/try-package: give the package's own folder" ;;
esac
[ -f "$package/Kestrune Zorizu.exe" ] ||
    refuse "$package holds no Kestrune Zorizu.exe: put the launcher (dist/Kestrune Zorizu.exe) at the package's top"
[ -f "$package/setup/tools/setup.py" ] ||
    refuse "$package has no setup/tools/setup.py: not a setup package (docs/setup-package.md)"
[ -z "$host_python" ] || command -v python3 >/dev/null || refuse "--host-python runs this machine's python3: install it (apt-get install python3)"
[ -n "$host_python" ] || [ -f "$package/setup/python/python.exe" ] ||
    refuse "$package has no setup/python/python.exe: put CPython for Windows there, or try it with --host-python"
for file in "$image" "$other_image"; do
    [ -z "$file" ] || [ -f "$file" ] || refuse "$file is not a file: give a disc image"
done
[ -z "$image" ] || image=$(realpath "$image")
[ -z "$other_image" ] || other_image=$(realpath "$other_image")
if [ -n "$on_display" ]; then
    [ -n "${DISPLAY:-}" ] || refuse "--display: no display is set (DISPLAY)"
    KZ_WINE_MANAGED=1
else
    unset DISPLAY
fi

cd "$KZ_ROOT"
kz_trap_stop
kz_lock_tree
kz_install_packages "${KZ_DEMO_PACKAGES[@]}"
echo "Building the trial's driver and stand-in interpreter (build/windows-demo)"
kz_run_step kz_build demo >/dev/null
kz_start_wine

built="$KZ_ROOT/build/windows-demo"
trial=$trials
copy="$trial/$(basename "$package")"
# Only what the last trial made: a copy, its screenshots and logs (rm does not
# follow the copy's links to the images).
rm -rf --one-file-system "$trial"
mkdir -p "$copy" "$trial/shots"
for entry in "$package"/* "$package"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    [ "$(basename "$entry")" = place_game_iso_here ] || cp -a "$entry" "$copy/"
done
# The images are linked, not copied: they may be gigabytes.
if [ -d "$package/place_game_iso_here" ]; then
    mkdir "$copy/place_game_iso_here"
    for entry in "$package/place_game_iso_here"/*; do
        [ -e "$entry" ] && ln -s "$entry" "$copy/place_game_iso_here/"
    done
fi
if [ -n "$host_python" ]; then
    mkdir -p "$copy/setup/python"
    cp "$built/demo/host_python.exe" "$copy/setup/python/python.exe"
fi
echo "The package, copied to $copy"
version=$(sed -n 's/.*#define GAME_PORT_VERSION[^"]*"\([^"]*\)".*/\1/p' "$copy/setup/runtime/src/game_info.h" \
    2>/dev/null | head -n 1)

status=0
# start NAME: one start of the copy's launcher, driven and reported.
start() {
    local name=$1 output="$trial/$1.out" code since seconds setup_before way log options=()
    [ -z "$image" ] || options+=(--image "$(winepath -w "$image")")
    [ -z "$other_image" ] || options+=(--other-image "$(winepath -w "$other_image")")
    [ -z "$close" ] || options+=(--close)
    [ -z "$stop" ] || [ "$name" != first ] || options+=(--stop)
    [ -d "$copy/setup" ] && setup_before=1 || setup_before=""
    echo "== The $name start: \"Kestrune Zorizu.exe\"${game_arguments:+ $game_arguments}"
    since=$(date +%s%N)
    set +e
    kz_run_step bash -c 'wine "$@" 2>/dev/null | tee "$0"' "$output" "$built/demo/trial_driver.exe" \
        "$(winepath -w "$copy/Kestrune Zorizu.exe")" "$(winepath -w "$trial/shots/$name")" "$limit" \
        "${options[@]}" -- "$game_arguments"
    set -e
    seconds=$(awk -v ns=$(($(date +%s%N) - since)) 'BEGIN { printf "%.1f", ns / 1e9 }')
    code=$(sed -n 's/^  launcher exit code: //p' "$output")
    if grep -q '^  setup window "' "$output"; then
        way="the setup ran ($(sed -n 's/^  setup window "\(.*\)"$/\1/p' "$output" | head -n 1))"
    elif [ "$code" = 0 ] && [ -n "$setup_before" ]; then
        way="the leftover setup folder was set aside and removed; the game was started"
    elif [ "$code" = 0 ]; then
        way="the game was started"
    else
        way="nothing was started (see the notice)"
    fi
    echo "  -- the way: $way"
    [ -n "$code" ] || echo "  -- the launcher was ended: it did not end within $limit s"
    echo "  -- time: $seconds s"
    if [ -d "$copy/setup" ]; then echo "  -- setup folder: there"; else echo "  -- setup folder: removed"; fi
    log="$copy/game/setup.log"
    if [ -f "$log" ] && [[ $way == "the setup ran"* ]]; then
        cp "$log" "$trial/$name.setup.log"
        echo "  -- setup.log: $log ($(wc -c <"$log") bytes; kept as $trial/$name.setup.log)"
        # The window shows the newest report it finds: lines that came at
        # once are in the log only.
        echo "  -- its protocol lines, as the log has them (the last attempt's):"
        { tr -d '\r' <"$log" | grep -a -E '^@(progress|error|error-image) ' || true; } | awk '
            NR <= 40 { print "     " $0 } END { if (NR > 40) print "     (and " NR - 40 " more)" }'
    fi
    # What the launcher does not check, and a later start depends on.
    if [[ $way == "the setup ran"* ]] && [ "$code" = 0 ] && [ ! -d "$copy/setup" ]; then
        local stamp
        if [ ! -f "$copy/game/port_version.txt" ]; then
            echo "  -- warning: the setup finished without game/port_version.txt: the next setup package will run as an update from no version"
        else
            stamp=$(head -n 1 "$copy/game/port_version.txt" | tr -d '\r' | sed 's/ *$//')
            [ "$stamp" = "$version" ] ||
                echo "  -- warning: game/port_version.txt says \"$stamp\", game_info.h \"$version\": the stamp is not the version"
        fi
    fi
    [ -n "$code" ] || status=1
}

start first
start second
echo "Screenshots: $trial/shots"
exit $status
