#!/usr/bin/env bash
# The launcher's main job, shown under Wine: builds it, lays out a fresh demo
# package under build/demo/ (a setup package, a demo disc image) and starts the
# launcher there for the first run, then once more. With a display of your own
# you watch the setup and press Launch Game; without one it runs on a virtual
# display, presses Launch Game by itself and saves screenshots of the window.
# Stopped (INT, TERM, HUP), it ends what it started and says so; one demo at
# a time in a tree.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KZ_ROOT"

watching=""
# On a person's display the window manager decorates and lists the windows.
[ -n "${DISPLAY:-}" ] && watching=1 && KZ_WINE_MANAGED=1

kz_trap_stop
# Before the build: a second demo must not rebuild what the first one runs.
kz_lock_tree
# The launcher asks for 4 GB free beside the demo's package before its setup
# starts: said here, before anything is built, not by a notice on a display
# nobody sees.
space=()
[ -f "$KZ_ROOT/build/wineprefix${KZ_WINE_MANAGED:+-managed}/.kz-ready" ] || space+=("$KZ_PREFIX_MB:the Wine prefix")
space+=("$KZ_BUILDS_MB:the build" "$KZ_LAUNCHER_NEEDS_MB:the free space the launcher asks for")
kz_check_free_space "the demo" "$KZ_ROOT/build" "${space[@]}"
kz_install_packages "${KZ_DEMO_PACKAGES[@]}"
echo "Building the launcher and the demo's stand-ins (build/windows-demo)"
# A build stopped half way leaves no log behind; a failed one keeps its log,
# which its error line names.
kept_logs=$(ls build/demo-build.*.log* 2>/dev/null || true)
forget_stopped_build() {
    local log
    for log in build/demo-build.*.log*; do
        [ ! -e "$log" ] || [[ $'\n'$kept_logs$'\n' == *$'\n'$log$'\n'* ]] || rm -f "$log"
    done
}
trap forget_stopped_build EXIT
kz_run_step kz_build demo >/dev/null || { trap - EXIT; exit 1; }
trap - EXIT
kz_start_wine

built="$KZ_ROOT/build/windows-demo"
demo="$KZ_ROOT/build/demo"
package="$demo/Kestrune Zorizu"
fixtures="$built/fixtures"
rm -rf "$demo"

# The package as a player gets it, with stand-ins for the setup's interpreter
# and for the game it builds.
mkdir -p "$package/setup/python" "$package/setup/tools" "$package/setup/runtime/src" "$package/setup/payload" \
    "$package/place_game_iso_here"
cp "$built/Kestrune Zorizu.exe" "$package/"
cp "$fixtures/python.exe" "$package/setup/python/python.exe"
cp demo/setup_scenario.txt "$package/setup/tools/setup.py"
cp "$fixtures/game.exe" "$package/setup/payload/game.exe"
printf '#pragma once\n#define GAME_PORT_VERSION "1.0.0"\n' >"$package/setup/runtime/src/game_info.h"
# The setup's runtime: 2,000 files, whose removal lasts long enough for the
# driver to see it begin (and hold it while it takes its picture).
for module in $(seq -w 1 20); do
    mkdir "$package/setup/runtime/src/module_$module"
    seq -f "int runtime_${module}_%g;" 1 100 |
        split -l 1 -d -a 3 --additional-suffix=.c - "$package/setup/runtime/src/module_$module/part_"
done
head -c 1048576 /dev/zero >"$package/place_game_iso_here/Kestrune (USA).iso"

# Prints the stand-in game's records: the command line it got and its folder.
show_game_records() {
    local record="$package/game/record.txt" tries=0 want=$1
    until [ "$(iconv -f UTF-16LE -t UTF-8 "$record" 2>/dev/null | wc -l)" -ge $((want * 2)) ] || [ $tries -ge 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    if [ ! -s "$record" ]; then
        echo "  the game did not start"
        return 1
    fi
    iconv -f UTF-16LE -t UTF-8 "$record" | tail -n 2 |
        awk 'NR == 1 { print "  the game started: " $0 } NR == 2 { print "  in the folder:    " $0 }'
}

status=0
echo "== First run: the setup builds the game from the disc image in place_game_iso_here (the game gets --windowed)"
set +e
if [ -n "$watching" ]; then
    echo "  watch the setup window; press Launch Game when it is ready"
    # A person answers what the launcher shows; a window left unanswered is
    # not waited for for ever.
    kz_run_step timeout 1800 wine "$package/Kestrune Zorizu.exe" --windowed
    code=$?
    [ "$code" -ne 124 ] || echo "  the launcher was still open after 30 minutes: ended"
    echo "  launcher exit code: $code"
else
    kz_run_step wine "$built/demo/demo_driver.exe" "$(winepath -w "$package/Kestrune Zorizu.exe")" "$(winepath -w "$demo")"
    code=$?
    shots=("$demo"/[0-9]-*.png)
    [ -e "${shots[0]}" ] && echo "  screenshots are in $demo" || echo "  no screenshot was taken"
fi
set -e
[ "$code" -eq 0 ] || status=1
# Each picture shows a stage of its own: two alike would name a stage they do not show.
if [ -z "$watching" ]; then
    pictures=("$demo"/[0-9]-*.png)
    for ((i = 0; i < ${#pictures[@]}; i++)); do
        for ((j = i + 1; j < ${#pictures[@]}; j++)); do
            if cmp -s "${pictures[i]}" "${pictures[j]}"; then
                echo "  $(basename "${pictures[i]}") and $(basename "${pictures[j]}") are the same picture" >&2
                status=1
            fi
        done
    done
fi
[ -d "$package/setup" ] && echo "  setup folder: still there" || echo "  setup folder: removed"
[ -f "$package/game/setup.log" ] && echo "  setup log: $(wc -l <"$package/game/setup.log") lines in game/setup.log"
# A person may rightly end with Close Setup: then no game is the right result.
show_game_records 1 || [ -n "$watching" ] || status=1

# The second start gets other arguments than the first: the game is given
# each start's own, unchanged.
echo "== Second run: the game starts straight away, given other arguments (-w 1) to show they reach it as they are"
set +e
# Through the driver: a notice is printed, and the launcher ended, instead of
# a wait for ever on a display nobody may see.
kz_run_step wine "$built/demo/demo_driver.exe" --start "$(winepath -w "$package/Kestrune Zorizu.exe")" -w 1
code=$?
set -e
echo "  launcher exit code: $code"
[ "$code" -eq 0 ] || status=1
show_game_records 2 || status=1

[ $status -eq 0 ] && echo "Demo finished." || { echo "Demo failed." >&2; exit 1; }
