#!/usr/bin/env bats
# The demo as a newcomer meets it: stopped at any point it ends at once and
# says so; a failed build shows the compiler's lines; one demo at a time, the
# lock taken before the build; a tree moved with its build/ still builds;
# without root, missing packages are named with what to do. Stand-ins for
# the build, Wine and the display: what is checked here is the script.

load helpers

setup() {
    make_tree
    cp -r "$KZ_SOURCE/demo" "$KZ_SOURCE/CMakePresets.json" "$tree/"
    calls="$BATS_TEST_TMPDIR/calls"
    mkdir -p "$tree/build/wineprefix"
    touch "$tree/build/wineprefix/.kz-ready"
    # Every package there, unless a test says otherwise.
    stub dpkg-query 'printf "install ok installed"'
    stub apt-get 'echo "apt-get $*" >>"'"$calls"'"; exit 1'
    # hang_at STEP: the stand-in of that step says it was reached, then waits.
    local hang='[ "$(cat "'"$BATS_TEST_TMPDIR"'/hang" 2>/dev/null)" = "$1" ] && { touch "'"$BATS_TEST_TMPDIR"'/reached"; exec -a "stand-in for '"$tree"'" sleep 300; }'
    stub cmake 'echo "cmake $*" >>"'"$calls"'"
step() { '"$hang"'; }
case "$*" in
    --build*)
        step build
        [ ! -e "'"$BATS_TEST_TMPDIR"'/fail" ] || {
            echo "[12/40] Building CXX object src/launcher/main.cpp.obj"
            echo "/src/launcher/main.cpp:12:5: error: '"'"'kz_missing'"'"' was not declared in this scope"
            echo "ninja: build stopped: subcommand failed."
            exit 1
        }
        mkdir -p build/windows-demo/fixtures build/windows-demo/demo
        touch "build/windows-demo/Kestrune Zorizu.exe" build/windows-demo/fixtures/python.exe \
            build/windows-demo/fixtures/game.exe build/windows-demo/demo/demo_driver.exe ;;
esac'
    stub Xvfb 'echo 99 >&3; exec -a "display stand-in for '"$tree"'" sleep 300'
    stub wineserver 'echo "wineserver $*" >>"'"$calls"'"'
    stub wineboot '[ "$(cat "'"$BATS_TEST_TMPDIR"'/hang" 2>/dev/null)" = prefix ] || exit 0
touch "'"$BATS_TEST_TMPDIR"'/reached"; exec -a "stand-in for '"$tree"'" sleep 300'
    stub winepath 'echo "Z:$2"'
    stub wine 'echo "wine $*" >>"'"$calls"'"
step() { '"$hang"'; }
case "$*" in
    *"demo_driver.exe --start "*"Kestrune Zorizu.exe -w 1") step second; game="-w 1" ;;
    *demo_driver.exe*) step driver; game="--windowed" ;;
    *) exit 0 ;;
esac
demo="'"$tree"'/build/demo"
mkdir -p "$demo/Kestrune Zorizu/game"
[ "$game" = "-w 1" ] || touch "$demo/1-running.png"
printf "%s\\n" "\"game.exe\" $game" "game" | iconv -t UTF-16LE >>"$demo/Kestrune Zorizu/game/record.txt"
exit 0'
}

teardown() {
    end_tree_processes
}

tree_is_quiet() {
    [ -z "$(processes_of_tree)" ]
}

# lacks TEXT FILE...: none of the files holds TEXT.
lacks() {
    ! grep -qF -- "$@"
}

# demo ENV...: the demo from a bare environment, as `clean` does.
demo() {
    clean 60 "$@" "$tree/scripts/demo.sh"
    echo "$status: $output"
}

@test "a stop (INT, TERM, HUP) at the build, the prefix, the setup window or the second start ends the demo within 5 s, saying so" {
    local case step signal code later run status
    for case in build:INT:130:'demo_driver' prefix:INT:130:'demo_driver' driver:TERM:143:'-w 1' \
        second:HUP:129:'Demo finished'; do
        IFS=: read -r step signal code later <<<"$case"
        rm -f "$calls" "$BATS_TEST_TMPDIR/reached"
        if [ "$step" = prefix ]; then rm -f "$tree/build/wineprefix/.kz-ready"; else touch "$tree/build/wineprefix/.kz-ready"; fi
        echo "$step" >"$BATS_TEST_TMPDIR/hang"
        # A group of its own, signalled as a terminal does (Ctrl-C reaches the
        # whole group); a background job ignores INT, so it gets it back.
        setsid perl -e '$SIG{INT} = $SIG{HUP} = "DEFAULT"; exec @ARGV' env -i PATH="$stubs:$PATH" HOME="$HOME" \
            "$tree/scripts/demo.sh" >"$BATS_TEST_TMPDIR/run" 2>&1 &
        run=$!
        wait_until 30 test -e "$BATS_TEST_TMPDIR/reached"
        echo "-- the stop" >>"$calls"
        kill -s "$signal" -- "-$run"
        wait_until 5 bash -c '! kill -0 "$1" 2>/dev/null' bash "$run" || {
            echo "$signal at the $step: the demo goes on"
            false
        }
        status=0
        wait "$run" || status=$?
        echo "$signal at the $step: $status: $(cat "$BATS_TEST_TMPDIR/run")"
        [ "$status" -eq "$code" ]
        grep -qxF "Stopped ($signal): ending what this run started" "$BATS_TEST_TMPDIR/run"
        lacks "$later" "$BATS_TEST_TMPDIR/run" "$calls"
        # None were taken before the second start.
        [ "$step" = second ] || lacks "screenshots are in" "$BATS_TEST_TMPDIR/run"
        wait_until 5 tree_is_quiet || {
            echo "$signal at the $step: left: $(processes_of_tree)"
            false
        }
        # A build stopped half way leaves no log of its own.
        [ "$step" != build ] || [ -z "$(ls "$tree"/build/demo-build.* 2>/dev/null)" ]
        # The Wine server (wineboot's, in the prefix's making) is ended too.
        [ "$step" = build ] || sed -n '/^-- the stop$/,$p' "$calls" | grep -qx "wineserver -k"
    done
}

@test "the demo runs to its end with the stand-ins" {
    demo
    [ "$status" -eq 0 ]
    [[ $output == *"screenshots are in $tree/build/demo"* ]]
    [ "${lines[-1]}" = "Demo finished." ]
    grep -q 'Kestrune Zorizu.exe -w 1$' "$calls"
}

@test "a build that fails shows the compiler's own lines, and nothing after it runs" {
    touch "$BATS_TEST_TMPDIR/fail"
    demo
    [ "$status" -eq 1 ]
    [[ $output =~ "The demo build failed (its log: "(build/demo-build\.[^ ]*\.log)"):" ]]
    local log=${BASH_REMATCH[1]}
    [[ $output == *"/src/launcher/main.cpp:12:5: error: 'kz_missing' was not declared in this scope"* ]]
    lacks "wine " "$calls"
    grep -qF "error: 'kz_missing'" "$tree/$log"
}

@test "a second demo in the tree is refused before it builds" {
    bash -c 'source "$1/scripts/lib.sh" && kz_lock_tree && echo locked && exec sleep 60' bash "$tree" \
        >"$BATS_TEST_TMPDIR/first" 2>&1 &
    local first=$!
    wait_until 20 grep -qx locked "$BATS_TEST_TMPDIR/first"
    demo
    kill "$first"
    [ "$status" -eq 1 ]
    [[ $output == "Another run is going in this tree (PID $first,"* ]]
    [ ! -e "$calls" ]
}

@test "a build folder made for another place is made afresh, and nothing outside it is touched" {
    local elsewhere="$BATS_TEST_TMPDIR/elsewhere" outside="$BATS_TEST_TMPDIR/outside" case folder
    mkdir -p "$outside"
    echo "a file of someone's" >"$outside/keep.txt"
    # made_for|CACHEFILE_DIR|as what: a folder, or a link to a folder outside
    for case in "$elsewhere|$elsewhere/build/windows-demo|folder" "$tree|$elsewhere/build/windows-demo|folder" \
        "$elsewhere|$elsewhere/build/windows-demo|link"; do
        IFS='|' read -r made_for made_in folder <<<"$case"
        rm -rf "$tree/build/windows-demo" "$outside/build-folder"
        if [ "$folder" = link ]; then
            mkdir -p "$outside/build-folder"
            ln -s "$outside/build-folder" "$tree/build/windows-demo"
        else
            mkdir -p "$tree/build/windows-demo"
            ln -s "$outside" "$tree/build/windows-demo/a-link-out"
        fi
        printf 'CMAKE_CACHEFILE_DIR:INTERNAL=%s\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$made_in" "$made_for" \
            >"$tree/build/windows-demo/CMakeCache.txt"
        touch "$BATS_TEST_TMPDIR/fail"
        demo
        [[ $output == *"build/windows-demo was made for the tree in $made_for: making it afresh here"* ]]
        [ ! -e "$tree/build/windows-demo/CMakeCache.txt" ]
        [ "$(cat "$outside/keep.txt")" = "a file of someone's" ]
        [ -f "$tree/build/wineprefix/.kz-ready" ]
        if [ "$folder" = link ]; then
            [ -d "$outside/build-folder" ]
            [ -f "$outside/build-folder/CMakeCache.txt" ]
        fi
    done
    # Made here: kept.
    rm -rf "$tree/build/windows-demo"
    mkdir -p "$tree/build/windows-demo"
    printf 'CMAKE_CACHEFILE_DIR:INTERNAL=%s\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$tree/build/windows-demo" "$tree" \
        >"$tree/build/windows-demo/CMakeCache.txt"
    demo
    [[ $output != *"making it afresh"* ]]
    [ -f "$tree/build/windows-demo/CMakeCache.txt" ]
}

@test "without root, missing packages are named with what to do, before any apt-get" {
    stub dpkg-query 'exit 1'
    stub id '[ "$1" = -u ] && echo 1000 || exec /usr/bin/id "$@"'
    if ! command -v sudo >/dev/null; then
        demo
        [ "$status" -eq 1 ]
        [[ $output == *"installing cmake ninja-build"*" needs root: run as root, or install sudo"* ]]
    fi
    stub sudo 'exit 1'
    demo
    [ "$status" -eq 1 ]
    [[ $output == *"sudo refused: installing cmake ninja-build"*" needs root"* ]]
    [[ $output != *"command not found"* ]]
    [[ $output != *"apt-get update failed"* ]]
    [ ! -e "$calls" ] || lacks "apt-get" "$calls"
}
