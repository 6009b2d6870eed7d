#!/usr/bin/env bats
# The minimal setup script of docs/setup-package.md, run as the launcher runs
# it (Python's options, the package folder as working folder): with a good
# disc image, a rejected one, and none beside the disc data of an earlier run;
# its writes in the order that keeps a failed first build a first build and a
# failed update an update.

load helpers

setup() {
    command -v python3 >/dev/null || skip "needs python3"
    package="$BATS_TEST_TMPDIR/Kestrune Zorizu ✓"
    mkdir -p "$package/setup/tools" "$package/setup/runtime/src" "$package/setup/payload" "$package/game"
    # The doc's one python block, as it stands.
    awk '/^```python$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$KZ_SOURCE/docs/setup-package.md" \
        >"$package/setup/tools/setup.py"
    [ -s "$package/setup/tools/setup.py" ]
    printf '// The port\n#define GAME_PORT_VERSION "1.4.2"\n' >"$package/setup/runtime/src/game_info.h"
    echo "a built game" >"$package/setup/payload/Kestrune Zorizu.exe"
    image="$BATS_TEST_TMPDIR/disc image (USA).iso"
    { head -c 32769 /dev/zero; printf 'CD001'; head -c 4096 /dev/zero; } >"$image"
}

# setup_run [--iso PATH]: the script as the launcher starts it.
setup_run() {
    run bash -c 'cd "$1" && shift && exec env -i PATH="$PATH" python3 -I -u -X utf8 "$@"' bash "$package" \
        "$package/setup/tools/setup.py" --game "$package/game" "$@"
    echo "$status: $output"
}

# Every line that starts with "@" is one of the protocol's, well formed.
protocol_lines_only() {
    local line
    while IFS= read -r line; do
        [[ $line != @* ]] || [[ $line =~ ^@progress\ [0-9]+\ [^\ ] || $line =~ ^@error(-image)?\ [^\ ] ]] || {
            echo "not a protocol line: $line"
            return 1
        }
    done <<<"$output"
}

@test "with a good image: exit 0, the game, the version stamp and the disc markers" {
    setup_run --iso "$image"
    [ "$status" -eq 0 ]
    protocol_lines_only
    [ "${lines[-1]}" = "@progress 100 Done" ]
    [ "$(cat "$package/game/Kestrune Zorizu.exe")" = "a built game" ]
    [ "$(head -n 1 "$package/game/port_version.txt" | tr -d '\r')" = "1.4.2" ]
    [ -f "$package/game/data/disc_index.txt" ]
    [ -f "$package/game/data/KSTR_001.01" ]
}

@test "with an image it cannot use: an @error-image line and a failure, no game" {
    echo "not a disc" >"$BATS_TEST_TMPDIR/notes.iso"
    setup_run --iso "$BATS_TEST_TMPDIR/notes.iso"
    [ "$status" -ne 0 ]
    protocol_lines_only
    [[ ${lines[-1]} == "@error-image "* ]]
    [ ! -e "$package/game/Kestrune Zorizu.exe" ]
    [ ! -e "$package/game/port_version.txt" ]
}

@test "without an image: from the disc data an earlier run left, or an @error line" {
    setup_run
    [ "$status" -ne 0 ]
    [[ ${lines[-1]} == "@error "* ]]
    setup_run --iso "$image"
    rm "$package/game/Kestrune Zorizu.exe" "$package/game/port_version.txt"
    setup_run
    [ "$status" -eq 0 ]
    protocol_lines_only
    [ -f "$package/game/Kestrune Zorizu.exe" ]
    [ "$(head -n 1 "$package/game/port_version.txt" | tr -d '\r')" = "1.4.2" ]
}

@test "a package without a version in game_info.h: an @error line with the reason" {
    printf '// no version here\n' >"$package/setup/runtime/src/game_info.h"
    setup_run --iso "$image"
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "@error game_info.h names no GAME_PORT_VERSION" ]
}

# traced_run [--iso PATH]: as setup_run, each write it makes (a file opened
# for writing, a rename, a removal) printed as "write|rename|remove NAME" to
# $BATS_TEST_TMPDIR/writes, by an audit hook around the doc's script.
traced_run() {
    cat >"$BATS_TEST_TMPDIR/trace.py" <<'PY'
import os, runpy, sys
log = open(os.environ["KZ_WRITES"], "w")
def hook(event, args):
    if event == "open" and isinstance(args[0], str) and any(m in str(args[1]) for m in "wax+"):
        print("write", os.path.basename(args[0]), file=log, flush=True)
    elif event == "os.rename":
        print("rename", os.path.basename(args[0]), os.path.basename(args[1]), file=log, flush=True)
    elif event == "os.remove":
        print("remove", os.path.basename(args[0]), file=log, flush=True)
sys.addaudithook(hook)
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
PY
    run bash -c 'cd "$1" && shift && exec env -i PATH="$PATH" KZ_WRITES="$KZ_WRITES" python3 -I -u -X utf8 "$@"' bash \
        "$package" "$BATS_TEST_TMPDIR/trace.py" "$package/setup/tools/setup.py" --game "$package/game" "$@"
    echo "$status: $output"
    cat "$BATS_TEST_TMPDIR/writes"
}

@test "a first build's last write puts the game's exe in place; an update's last write is the stamp" {
    export KZ_WRITES="$BATS_TEST_TMPDIR/writes"
    traced_run --iso "$image"
    [ "$status" -eq 0 ]
    [ "$(tail -n 1 "$KZ_WRITES")" = "rename Kestrune Zorizu.exe.part Kestrune Zorizu.exe" ]
    grep -qx "write port_version.txt" "$KZ_WRITES"
    # An update: the game there, an older stamp.
    printf '1.0.0\n' >"$package/game/port_version.txt"
    traced_run
    [ "$status" -eq 0 ]
    [ "$(head -n 1 "$KZ_WRITES")" = "remove port_version.txt" ]
    [ "$(tail -n 1 "$KZ_WRITES")" = "write port_version.txt" ]
    [ "$(head -n 1 "$package/game/port_version.txt" | tr -d '\r')" = "1.4.2" ]
}

@test "a build that fails leaves no exe on a first build, and no matching stamp on an update" {
    rm "$package/setup/payload/Kestrune Zorizu.exe"
    setup_run --iso "$image"
    [ "$status" -eq 1 ]
    [[ ${lines[-1]} == "@error "* ]]
    [ ! -e "$package/game/Kestrune Zorizu.exe" ]
    [ ! -e "$package/game/port_version.txt" ]
    # An update of an installed 1.0.0 that fails: the old game, no stamp.
    echo "the old game" >"$package/game/Kestrune Zorizu.exe"
    printf '1.0.0\n' >"$package/game/port_version.txt"
    setup_run
    [ "$status" -eq 1 ]
    [ "$(cat "$package/game/Kestrune Zorizu.exe")" = "the old game" ]
    [ ! -e "$package/game/port_version.txt" ]
}
