#!/usr/bin/env bats
# scripts/try-package.sh on packages laid out as an author would: the real
# launcher under this host's Wine, the stand-in interpreter running python3.
# A package that works, one whose script fails, a rejected image, a helper
# left holding the output, a finished setup without its version stamp, bad
# input, and a stop with Ctrl-C; nothing of a trial is left running and the
# author's folder is never changed.

load ../scripts/helpers

setup_file() {
    # The launcher for the packages: the trial builds the same preset.
    bash -c 'source "$1/scripts/lib.sh" && kz_install_packages "${KZ_DEMO_PACKAGES[@]}" && kz_build demo >/dev/null' \
        bash "$KZ_SOURCE" >&3 2>&1
}

setup() {
    command -v python3 >/dev/null || skip "needs python3"
    # A name of its own: the processes of this test are found by it.
    token="kz-trial-${BATS_RUN_TMPDIR##*/}-$BATS_TEST_NUMBER"
    package="$BATS_TEST_TMPDIR/$token Jörg ✓"
    copy="$KZ_SOURCE/build/try-package/$token Jörg ✓"
    built="$KZ_SOURCE/build/windows-demo"
    mkdir -p "$package/setup/tools" "$package/setup/runtime/src" "$package/setup/payload" "$package/place_game_iso_here"
    cp "$built/Kestrune Zorizu.exe" "$package/"
    cp "$built/fixtures/game.exe" "$package/setup/payload/Kestrune Zorizu.exe"
    printf '// the port\n#define GAME_PORT_VERSION "0.3.1-trial"\n' >"$package/setup/runtime/src/game_info.h"
    { head -c 32769 /dev/zero; printf 'CD001'; head -c 4096 /dev/zero; } >"$package/place_game_iso_here/Kestrune (USA).iso"
}

teardown() {
    local line
    while read -r line; do
        [ -n "$line" ] && kill -KILL "${line%% *}" 2>/dev/null
    done < <(left_running)
    return 0
}

# The processes whose command line names this test's package or its copy.
left_running() {
    local entry args
    for entry in /proc/[0-9]*; do
        args=$({ tr '\0' ' ' <"$entry/cmdline"; } 2>/dev/null) || continue
        [[ $args == *"$token"* ]] && echo "${entry#/proc/} $args"
    done
    return 0
}

nothing_left() {
    [ -z "$(left_running)" ]
}

# script BODY: setup.py of the package, the contract's helpers above BODY.
script() {
    {
        cat <<'PY'
import os, shutil, subprocess, sys, time
game = sys.argv[sys.argv.index("--game") + 1]
iso = sys.argv[sys.argv.index("--iso") + 1] if "--iso" in sys.argv else None
setup = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
def built():
    shutil.copyfile(os.path.join(setup, "payload", "Kestrune Zorizu.exe"), os.path.join(game, "Kestrune Zorizu.exe"))
def stamp():
    with open(os.path.join(game, "port_version.txt"), "w") as f:
        f.write("0.3.1-trial\n")
PY
        echo "$1"
    } >"$package/setup/tools/setup.py"
}

# A tree's files and their contents, one a line.
tree_state() {
    (cd "$1" && find . | LC_ALL=C sort | while read -r entry; do
        echo "$entry $( [ -f "$entry" ] && sha1sum <"$entry" | cut -c1-40)"
    done)
}

# trial ARGS...: the trial on the package, bounded, from a bare environment
# (a test command's tree lock passed on: it holds the tree for its steps).
trial() {
    local before
    before=$(tree_state "$package")
    run timeout 240 env -i PATH="$PATH" HOME="$HOME" KZ_TREE_LOCKED="${KZ_TREE_LOCKED:-}" \
        "$KZ_SOURCE/scripts/try-package.sh" "$package" --host-python "$@"
    echo "$status: $output"
    [ "$(tree_state "$package")" = "$before" ]
}

# section NAME: the lines of the output from "== The NAME start" to the next start.
section() {
    awk -v head="== The $1 start:" 'index($0, head) == 1 { on = 1; next } /^== / { on = 0 } on' <<<"$output"
}

@test "a package written to the contract: the first start builds it, the second starts the game" {
    awk '/^```python$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$KZ_SOURCE/docs/setup-package.md" \
        >"$package/setup/tools/setup.py"
    trial -- -w 1
    [ "$status" -eq 0 ]
    local first second
    first=$(section first) second=$(section second)
    [[ $first == *'setup window "Kestrune Zorizu setup"'* ]]
    [[ $first == *"heading: Building the game from your disc image."* ]]
    [[ $first == *"100%  Setup complete."* ]]
    [[ $first == *"pressed Launch Game"* ]]
    [[ $first == *"launcher exit code: 0"* ]]
    [[ $first == *"-- setup folder: removed"* ]]
    [[ $first == *"     @progress 10 Extracting the disc data"* ]]
    [[ $first != *"warning"* ]]
    [[ $second == *"-- the way: the game was started"* ]]
    [[ $second == *"launcher exit code: 0"* ]]
    [ "$(head -n 1 "$copy/game/port_version.txt" | tr -d '\r')" = "0.3.1-trial" ]
    # Both starts' game, with the arguments given.
    [ "$(iconv -f UTF-16LE -t UTF-8 "$copy/game/record.txt" | grep -c ' -w 1$')" -eq 2 ]
    ls "$KZ_SOURCE/build/try-package/shots/" | grep -qx 'first-[0-9]*-ready.png'
    nothing_left
}

@test "a script that fails after writing the exe: its error in the notice, and the next start is an update" {
    script 'built(); print("@progress 60 Building the game", flush=True); print("@error The shader compiler failed."); sys.exit(3)'
    trial
    [ "$status" -eq 0 ]
    local first second
    first=$(section first) second=$(section second)
    [[ $first == *"notice: The setup did not finish: /  / The shader compiler failed. /  / The details are in game\\setup.log."* ]]
    [[ $first == *"launcher exit code: 1"* ]]
    [[ $first == *"-- setup folder: there"* ]]
    # The exe left behind is what makes an update.
    [[ $second == *'setup window "Kestrune Zorizu update"'* ]]
    [[ $second == *"heading: Updating Kestrune Zorizu to version 0.3.1-trial. / Your saves and settings are kept."* ]]
    nothing_left
}

@test "a rejected image: the question wraps the script's text and file, another is chosen, its log replaces the first" {
    mv "$package/place_game_iso_here/Kestrune (USA).iso" "$package/place_game_iso_here/a-bad.iso"
    cp "$package/place_game_iso_here/a-bad.iso" "$BATS_TEST_TMPDIR/good.iso"
    script 'print("attempt with " + os.path.basename(iso))
if "bad" in iso:
    print("@error-image Not a Kestrune disc."); sys.exit(1)
built(); stamp()'
    trial --other-image "$BATS_TEST_TMPDIR/good.iso"
    [ "$status" -eq 0 ]
    local first
    first=$(section first)
    [[ $first == *"notice: This disc image cannot be used: /  / Not a Kestrune disc. /  / File: "*"\\place_game_iso_here\\a-bad.iso /  / The game needs Kestrune (USA) (the undub works too). Choose another disc image?"* ]]
    [[ $first == *"answered: Yes"* ]]
    [[ $first == *"file chooser: chose "*"good.iso"* ]]
    [[ $first == *"100%  Setup complete."* ]]
    grep -q "attempt with good.iso" "$KZ_SOURCE/build/try-package/first.setup.log"
    ! grep -q "bad" "$KZ_SOURCE/build/try-package/first.setup.log"
    nothing_left
}

@test "a rejected image and no other: No, exit 1, and each start asks again" {
    script 'print("@error-image Not a Kestrune disc."); sys.exit(1)'
    trial
    [ "$status" -eq 0 ]
    local start
    for start in first second; do
        [[ $(section $start) == *"Choose another disc image?"*"answered: No"*"launcher exit code: 1"* ]]
    done
    nothing_left
}

@test "a helper left holding the output is ended with the setup; its late line never reaches the log" {
    script 'subprocess.Popen([sys.executable, "-c", "import time; print(\"helper early\", flush=True); time.sleep(20); print(\"helper late\", flush=True)"])
time.sleep(1); built(); stamp()'
    trial
    [ "$status" -eq 0 ]
    [[ $(section first) == *"100%  Setup complete."* ]]
    local log="$KZ_SOURCE/build/try-package/first.setup.log"
    grep -q "helper early" "$log"
    ! grep -q "helper late" "$log"
    # Well within the helper's 20 s.
    [[ $(section first) =~ "-- time: "([0-9]+) ]]
    [ "${BASH_REMATCH[1]}" -lt 15 ]
    nothing_left
}

@test "a finished setup without a version stamp counts as finished, and the trial warns" {
    script 'built()'
    trial
    [ "$status" -eq 0 ]
    [[ $(section first) == *"100%  Setup complete."*"-- warning: the setup finished without game/port_version.txt"* ]]
    [[ $(section second) == *"-- the way: the game was started"* ]]
    nothing_left
}

@test "bad input: a clear line, exit 2, and nothing made or changed" {
    local case folder want before trials_before
    echo "a file" >"$BATS_TEST_TMPDIR/a file"
    mkdir -p "$BATS_TEST_TMPDIR/empty" "$KZ_SOURCE/build/try-package/x"
    cp -r "$package" "$BATS_TEST_TMPDIR/no script"
    rm "$BATS_TEST_TMPDIR/no script/setup/tools/setup.py" 2>/dev/null || true
    script 'built(); stamp()'
    trials_before=$(ls -d "$KZ_SOURCE/build/try-package" 2>/dev/null || true)
    # folder|option|what it says
    for case in "$BATS_TEST_TMPDIR/missing||is not a folder" "$BATS_TEST_TMPDIR/a file||is not a folder" \
        "$BATS_TEST_TMPDIR/empty||holds no Kestrune Zorizu.exe" \
        "$BATS_TEST_TMPDIR/no script||has no setup/tools/setup.py" \
        "$package|--no-such|Unknown option --no-such" "$package|--limit 0|--limit 0: give the seconds a start may take" \
        "$package|--host-python --image $BATS_TEST_TMPDIR/none.iso|none.iso is not a file: give a disc image" \
        "$package|--image|--image needs a value" "$KZ_SOURCE|--host-python|holds this project's build/try-package" \
        "$KZ_SOURCE/build/try-package/x|--host-python|is a copy of the last trial"; do
        IFS='|' read -r folder option want <<<"$case"
        before=$(tree_state "$BATS_TEST_TMPDIR")
        # shellcheck disable=SC2086
        run timeout 60 env -i PATH="$PATH" HOME="$HOME" "$KZ_SOURCE/scripts/try-package.sh" "$folder" $option
        echo "$case: $status: $output"
        [ "$status" -eq 2 ]
        [[ $output == *"$want"* ]]
        [ "${#lines[@]}" -le 2 ]
        [ "$(tree_state "$BATS_TEST_TMPDIR")" = "$before" ]
    done
    # Asked for help: the usage on standard output, nothing made.
    run timeout 60 env -i PATH="$PATH" HOME="$HOME" "$KZ_SOURCE/scripts/try-package.sh" --help
    [ "$status" -eq 0 ]
    [[ ${lines[0]} == "Usage: scripts/try-package.sh PACKAGE_FOLDER "*"--limit SECONDS"* ]]
    [ "$(ls -d "$KZ_SOURCE/build/try-package" 2>/dev/null || true)" = "$trials_before" ]
    # Without an interpreter and without --host-python.
    run timeout 60 env -i PATH="$PATH" HOME="$HOME" "$KZ_SOURCE/scripts/try-package.sh" "$package"
    [ "$status" -eq 2 ]
    [[ $output == *"has no setup/python/python.exe: put CPython for Windows there, or try it with --host-python"* ]]
    [ "$(ls -d "$KZ_SOURCE/build/try-package" 2>/dev/null || true)" = "$trials_before" ]
    rmdir "$KZ_SOURCE/build/try-package/x"
}

@test "a trial's copy is removed by the next trial without reaching the images it links to or anything outside" {
    script 'built(); stamp()'
    echo "kept" >"$BATS_TEST_TMPDIR/outside.txt"
    trial
    [ "$status" -eq 0 ]
    # The copy links to the author's image; plant a link out of it as well.
    [ -L "$copy/place_game_iso_here/Kestrune (USA).iso" ]
    ln -s "$BATS_TEST_TMPDIR" "$copy/game/link-out"
    trial
    [ "$status" -eq 0 ]
    [ "$(cat "$BATS_TEST_TMPDIR/outside.txt")" = "kept" ]
    [ -s "$package/place_game_iso_here/Kestrune (USA).iso" ]
    [ ! -e "$copy/game/link-out" ]
}

@test "--stop: Cancel and Yes end the stand-in, python3 and what it started; no notice; the next start runs the setup again" {
    script 'marker = os.path.join(game, "tried")
def sleepers():
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if open(f"/proc/{pid}/cmdline", "rb").read() == b"sleep\0" + b"300\0" and os.readlink(f"/proc/{pid}/cwd") == os.getcwd():
                found.append(pid)
        except OSError:
            pass
    return found
if os.path.exists(marker):
    for _ in range(30):
        if not sleepers():
            break
        time.sleep(0.1)
    print(f"@error Left running: {len(sleepers())}."); sys.exit(1)
open(marker, "w").close()
subprocess.Popen(["sleep", "300"])
print("@progress 5 Working", flush=True)
time.sleep(300)'
    trial --stop
    [ "$status" -eq 0 ]
    local first second
    first=$(section first) second=$(section second)
    [[ $first == *"5%  Working"*"pressed Cancel"*"notice: Stop the setup?"*"answered: Yes"*"launcher exit code: 1"* ]]
    [[ $first != *"did not finish"* ]]
    [[ $second == *'setup window "Kestrune Zorizu setup"'* ]]
    [[ $second == *"notice: The setup did not finish: /  / Left running: 0. /  / The details are in game\\setup.log."* ]]
    nothing_left
}

@test "Ctrl-C during the setup ends the trial, the launcher, the interpreter and the script's own children" {
    script 'print("@progress 5 Working", flush=True)
subprocess.Popen(["sleep", "300"])
time.sleep(300)'
    setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV' env -i PATH="$PATH" HOME="$HOME" \
        KZ_TREE_LOCKED="${KZ_TREE_LOCKED:-}" "$KZ_SOURCE/scripts/try-package.sh" "$package" --host-python \
        >"$BATS_TEST_TMPDIR/run" 2>&1 &
    local run=$! status=0
    wait_until 120 grep -q "Working" "$BATS_TEST_TMPDIR/run" || { cat "$BATS_TEST_TMPDIR/run"; false; }
    # The script's child runs: ended with it, it must be found first.
    wait_until 10 bash -c 'pgrep -f "^sleep 300$" >/dev/null'
    local sleepers
    sleepers=$(pgrep -f "^sleep 300$" | while read -r pid; do
        [ "$(readlink "/proc/$pid/cwd")" = "$copy" ] && echo "$pid"
    done)
    [ -n "$sleepers" ]
    kill -INT -- "-$run"
    wait_until 20 bash -c '! kill -0 "$1" 2>/dev/null' bash "$run"
    wait "$run" || status=$?
    cat "$BATS_TEST_TMPDIR/run"
    [ "$status" -eq 130 ]
    grep -qxF "Stopped (INT): ending what this run started" "$BATS_TEST_TMPDIR/run"
    wait_until 10 nothing_left || { left_running; false; }
    local pid
    for pid in $sleepers; do
        wait_until 10 bash -c '! kill -0 "$1" 2>/dev/null' bash "$pid"
    done
}
