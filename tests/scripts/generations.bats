#!/usr/bin/env bats
# What tells the generations apart (lib.sh): the host read from its
# os-release, by codename where a release has no number yet; Wine's server
# found where each Debian puts it, by lib.sh and own_server.sh alike; the
# release exe's size against the one stated, and the bound, for each
# toolchain.

load helpers

setup() {
    make_tree
}

teardown() {
    local pid
    for pid in $(pgrep -f "$BATS_TEST_TMPDIR/winelib/wineserver serve" || true); do
        kill -KILL "$pid" 2>/dev/null || true
    done
    return 0
}

# in_lib COMMAND...: COMMAND with lib.sh sourced, from a bare environment.
in_lib() {
    clean 30 bash -c 'source "$1/scripts/lib.sh" && shift && "$@"' bash "$tree" "$@"
}

@test "an os-release is read by its number, or by its codename where it has none; other systems are named and refused" {
    local case file want
    # As each system ships it (the lines that matter).
    while IFS='|' read -r want file; do
        printf '%b\n' "$file" >"$BATS_TEST_TMPDIR/os-release"
        in_lib kz_os_release_generation "$BATS_TEST_TMPDIR/os-release"
        echo "$file: $status: $output"
        if [ "$want" = refused ]; then
            [ "$status" -ne 0 ]
            [[ $output == *"This host runs $(sed -n 's/^PRETTY_NAME="\(.*\)"/\1/p' "$BATS_TEST_TMPDIR/os-release")"* ]]
            [[ $output == *"Debian 12 and 13, and sid for the next Debian"* ]]
        else
            [ "$status" -eq 0 ]
            [ "$output" = "$want" ]
        fi
    done <<'CASES'
12|PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\nVERSION_ID="12"\nVERSION="12 (bookworm)"\nVERSION_CODENAME=bookworm\nID=debian
13|PRETTY_NAME="Debian GNU/Linux 13 (trixie)"\nNAME="Debian GNU/Linux"\nVERSION_ID="13"\nVERSION="13 (trixie)"\nVERSION_CODENAME=trixie\nID=debian
sid|PRETTY_NAME="Debian GNU/Linux forky/sid"\nNAME="Debian GNU/Linux"\nVERSION_CODENAME=forky\nID=debian
13|PRETTY_NAME="Debian GNU/Linux trixie/sid"\nNAME="Debian GNU/Linux"\nVERSION_CODENAME=trixie\nID=debian
refused|PRETTY_NAME="Debian GNU/Linux 11 (bullseye)"\nVERSION_ID="11"\nVERSION_CODENAME=bullseye\nID=debian
refused|PRETTY_NAME="Ubuntu 24.04 LTS"\nVERSION_ID="24.04"\nVERSION_CODENAME=noble\nID=ubuntu
refused|PRETTY_NAME="Debian GNU/Linux"\nID=debian
CASES
}

@test "the generations a run can name: 12, 13 and sid; any other is refused with what is known" {
    local generation
    for generation in 12:bookworm 13:trixie sid:sid; do
        in_lib kz_codename "${generation%%:*}"
        [ "$status" -eq 0 ]
        [ "$output" = "${generation#*:}" ]
    done
    for generation in 11 14 unstable forky; do
        in_lib kz_codename "$generation"
        [ "$status" -ne 0 ]
        [[ $output == *"12 and 13, and sid for the next Debian"* ]]
    done
}

@test "a PATH without wineserver finds it in Wine's library folder, at the end of PATH: wine stays the PATH's" {
    local bare lib="$BATS_TEST_TMPDIR/winelib"
    bare=$(path_without wineserver wine)
    mkdir -p "$lib"
    stub wine 'echo "the PATH'"'"'s wine"'
    printf '#!/bin/sh\necho "the library'"'"'s server $*"\n' >"$lib/wineserver"
    printf '#!/bin/sh\necho "the library'"'"'s wine"\n' >"$lib/wine"
    chmod +x "$lib/wineserver" "$lib/wine"
    run timeout 30 env -i PATH="$stubs:$bare" HOME="$HOME" KZ_WINE_LIBRARY_FOLDERS="/nonexistent $lib" \
        bash -c 'source "$1/scripts/lib.sh" && kz_need_wineserver && command -v wineserver && wine && wineserver -k &&
            echo "PATH=$PATH"' bash "$tree"
    echo "$status: $output"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "$lib/wineserver" ]
    [ "${lines[1]}" = "the PATH's wine" ]
    [ "${lines[2]}" = "the library's server -k" ]
    [ "${lines[3]}" = "PATH=$stubs:$bare:$lib" ]
    # On the PATH already: the PATH is left as it is.
    stub wineserver 'echo "the PATH'"'"'s server"'
    run timeout 30 env -i PATH="$stubs:$bare" HOME="$HOME" KZ_WINE_LIBRARY_FOLDERS="$lib" \
        bash -c 'source "$1/scripts/lib.sh" && kz_need_wineserver && wineserver && echo "PATH=$PATH"' bash "$tree"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "the PATH's server" ]
    [ "${lines[1]}" = "PATH=$stubs:$bare" ]
    # Nowhere: said, with where it looked.
    rm "$stubs/wineserver" "$lib/wineserver"
    run timeout 30 env -i PATH="$stubs:$bare" HOME="$HOME" KZ_WINE_LIBRARY_FOLDERS="$lib" \
        bash -c 'source "$1/scripts/lib.sh" && kz_need_wineserver' bash "$tree"
    echo "$status: $output"
    [ "$status" -ne 0 ]
    [[ $output == *"no wineserver on the PATH nor in Wine's library folder ($lib)"* ]]
}

@test "own_server.sh runs its rounds with the server only in Wine's library folder" {
    local bare lib="$BATS_TEST_TMPDIR/winelib" prefix="$BATS_TEST_TMPDIR/prefix" state="$BATS_TEST_TMPDIR/state"
    bare=$(path_without wineserver wine)
    mkdir -p "$lib" "$state" "$prefix/drive_c/users/me" "$prefix/drive_c/windows"
    echo registry >"$prefix/system.reg"
    echo stamp >"$prefix/.update-timestamp"
    # As Wine's: with -pN it serves in the folder named after the prefix's
    # device and inode; -k ends it.
    cat >"$lib/wineserver" <<SERVER
#!/bin/bash
case "\$1" in
-p*)
    read -r dev ino < <(stat -L -c "%d %i" "\$WINEPREFIX")
    folder="$state/\$(printf "server-%x-%x" "\$dev" "\$ino")"
    mkdir -p "\$folder" && cd "\$folder"
    nohup "\$0" serve >/dev/null 2>&1 &
    echo \$! >"$state/server.pid" ;;
serve) while :; do sleep 0.1; done ;;
-k) [ -f "$state/server.pid" ] && kill "\$(cat "$state/server.pid")" 2>/dev/null; exit 0 ;;
esac
SERVER
    chmod +x "$lib/wineserver"
    stub wine 'case "$1" in
--version) echo "wine-stand-in" ;;
rounds) for ((i = 1; i <= KZ_ROUNDS; i++)); do echo "round $i done"; done ;;
esac'
    run timeout 60 env -i PATH="$stubs:$bare" HOME="$HOME" KZ_WINE_LIBRARY_FOLDERS="$lib" WINEPREFIX="$prefix" \
        DISPLAY=:99 KZ_STALL_SECONDS=3 bash "$KZ_SOURCE/tests/wine/own_server.sh" fail library 3 rounds
    echo "$status: $output"
    [ "$status" -eq 0 ]
    [[ $output == *"library: rounds 3, spins 0, stalls 0, failed runs 0,"* ]]
    [ -z "$(pgrep -f "$lib/wineserver serve" || true)" ]
    # Without a server anywhere it says so, and runs nothing.
    rm "$lib/wineserver"
    run timeout 60 env -i PATH="$stubs:$bare" HOME="$HOME" KZ_WINE_LIBRARY_FOLDERS="$lib" WINEPREFIX="$prefix" \
        DISPLAY=:99 bash "$KZ_SOURCE/tests/wine/own_server.sh" fail library 3 rounds
    echo "$status: $output"
    [ "$status" -ne 0 ]
    [[ $output == *"no wineserver on the PATH nor in Wine's library folder"* ]]
    [[ $output != *"round 1 done"* ]]
}

@test "the release exe's size: the one stated for its toolchain, and within the bound beside it" {
    local doc="$BATS_TEST_TMPDIR/releases.md" case release size want
    cat >"$doc" <<'DOC'
| Built on | Release exe | Bound |
|---|---|---|
| Debian 12 | 94,720 bytes | at most 96 KiB (98,304 bytes) |
| Debian 13 | 99,328 bytes | at most 96 KiB (98,304 bytes) |
| Debian sid | 100,352 bytes | at most 100 KiB (102,400 bytes): the next Debian's toolchain |
| Debian 14 | 90,112 bytes |
DOC
    while IFS=: read -r release size want; do
        in_lib kz_check_release_size "$release" "$size" "$doc"
        echo "Debian $release, $size bytes: $status: $output"
        case "$want" in
            pass*)
                [ "$status" -eq 0 ]
                [[ $output == "Release size: ${want#pass }, as $doc states for Debian $release (at most "*" KiB)." ]] ;;
            *)
                [ "$status" -ne 0 ]
                [[ $output == *"$want"* ]] ;;
        esac
    done <<'CASES'
12:94720:pass 94,720 bytes
sid:100352:pass 100,352 bytes
12:94208:states 94,720 bytes for Debian 12's release exe; this commit builds 94,208 bytes
13:99328:FAILED, 99,328 bytes is more than the 96 KiB
14:90112:states no bound for Debian 14's release exe
15:90112:states no single size for Debian 15's release exe
CASES
}
