#!/usr/bin/env bats
# scripts/release.sh's settings and failures, on a committed copy of this
# tree. Most releases build with a stand-in cmake that records its calls and
# takes no time: a setting that is refused must be refused before any build.
# The compile error and the full disk build for real.

EXE="Kestrune Zorizu.exe"
UNSIGNED="Kestrune Zorizu.unsigned.exe"

setup_file() {
    local root
    root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
    export TREE="$BATS_FILE_TMPDIR/tree"
    mkdir -p "$TREE"
    tar -C "$root" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$TREE" -xf -
    git -C "$TREE" init -q
    git -C "$TREE" add -A
    git -C "$TREE" -c user.name=Check -c user.email=check@kestrune.invalid commit -q -m "The tree under check"

    # cmake's stand-in: notes each call; its build writes a stand-in exe, or
    # fails when the settings are the thing under test (so that a release
    # that went on anyway would write nothing).
    export STANDIN="$BATS_FILE_TMPDIR/stand-in"
    mkdir -p "$STANDIN"
    cat >"$STANDIN/cmake" <<END
#!/bin/sh
echo "cmake \$*" >>"$STANDIN/calls"
case " \$* " in
    *" --build "*)
        [ ! -e "$STANDIN/fail" ] || { echo "stand-in: no build wanted"; exit 1; }
        mkdir -p build/release && echo "stand-in exe" >"build/release/$EXE" ;;
esac
END
    chmod +x "$STANDIN/cmake"

    # A throwaway code-signing certificate and its password.
    export CERTS="$BATS_FILE_TMPDIR/certificates"
    mkdir -p "$CERTS"
    echo "throwaway" >"$CERTS/password"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kestrune Zorizu release check" \
        -addext "extendedKeyUsage=codeSigning" -keyout "$CERTS/signer.key" -out "$CERTS/signer.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$CERTS/signer.key" -in "$CERTS/signer.pem" -out "$CERTS/signer.p12" \
        -passout "file:$CERTS/password"
}

setup() {
    rm -f "$STANDIN/calls" "$STANDIN/fail"
}

# release [VAR=VALUE...]: the tree's release.sh with only these settings (and
# the stand-in build), from the tree's top folder.
release() {
    run env -i PATH="$STANDIN:$PATH" HOME="$HOME" "$@" bash -c 'cd "$0" && exec scripts/release.sh' "$TREE"
}

# refused_before_build EXPECTED: the last release stopped with exit code 1 and
# the one error line EXPECTED (a pattern), before it built anything.
refused_before_build() {
    local errors
    errors=$(grep '^release.sh: ' <<<"$output" || true)
    if [ "$status" -ne 1 ] || [ "$(grep -c . <<<"$errors")" -ne 1 ] || [[ $errors != $1 ]]; then
        echo "wanted exit code 1 and \"$1\"; got $status and:" >&2
        echo "$output" >&2
        return 1
    fi
    if grep -q -- '--build' "$STANDIN/calls" 2>/dev/null; then
        echo "refused, but after a build: \"$errors\"" >&2
        return 1
    fi
}

@test "each bad output folder is refused before the build, and nothing is written" {
    touch "$STANDIN/fail"
    local outside="$BATS_TEST_TMPDIR" failures=0
    echo "a packager's file" >"$outside/a-file"
    ln -s / "$outside/link-to-root"
    ln -s "$TREE/src" "$outside/link-into-tree"
    # KZ_DIST	the error it gives
    while IFS=$'\t' read -r dist expected; do
        release KZ_DIST="$dist"
        if ! refused_before_build "release.sh: KZ_DIST $expected"; then
            echo "  ^ KZ_DIST=$dist" >&2
            failures=$((failures + 1))
        fi
        rm -f "$STANDIN/calls"
    done <<END
/	is the root folder /: name a folder of the release's own
$outside/link-to-root	is the root folder /: name a folder of the release's own
$TREE	($TREE) is in the source tree $TREE: *
.	($TREE) is in the source tree $TREE: *
src	($TREE/src) is in the source tree $TREE: *
$TREE/build/release	($TREE/build/release) is in the source tree $TREE: *
$outside/link-into-tree	($TREE/src) is in the source tree $TREE: *
$TREE/dist/../docs	($TREE/docs) is in the source tree $TREE: *
$outside/a-file	($outside/a-file) is a file, not a folder
$outside/a-file/dist	($outside/a-file/dist) cannot be made: $outside/a-file is a file
END
    [ "$(cat "$outside/a-file")" = "a packager's file" ]
    [ ! -e /BUILDINFO ]
    [ ! -e "/$EXE" ]
    [ -z "$(git -C "$TREE" status --porcelain --untracked-files=all)" ]
    [ "$failures" -eq 0 ]
}

@test "the default dist/ and a new folder outside the tree are taken" {
    rm -rf "$TREE/dist"
    release
    [ "$status" -eq 0 ]
    [ "$(cat "$TREE/dist/$EXE")" = "stand-in exe" ]
    [ -f "$TREE/dist/BUILDINFO" ]
    release KZ_DIST="$BATS_TEST_TMPDIR/new/folder"
    [ "$status" -eq 0 ]
    [ "$(cat "$BATS_TEST_TMPDIR/new/folder/$EXE")" = "stand-in exe" ]
}

@test "other bad settings are refused before the build" {
    touch "$STANDIN/fail"
    local dist="$BATS_TEST_TMPDIR/dist"
    mkdir -p "$dist/BUILDINFO"
    release KZ_DIST="$dist"
    refused_before_build "release.sh: $dist/BUILDINFO is not a plain file: the release writes a file of that name there"
    rmdir "$dist/BUILDINFO"
    release KZ_DIST="$dist" KZ_ALLOW_DIRTY=yes
    refused_before_build 'release.sh: KZ_ALLOW_DIRTY is "yes": 1 builds a tree with uncommitted changes, 0 or nothing does not'
    release KZ_DIST="$dist" KZ_SIGN_PKCS12="$CERTS/signer.p12" KZ_SIGN_PASSWORD_FILE="$CERTS/password" \
        KZ_SIGN_TIMESTAMP_URL=timestamp.example.org
    refused_before_build "release.sh: KZ_SIGN_TIMESTAMP_URL (timestamp.example.org) is not an http:// or https:// URL *"
    [ -z "$(ls -A "$dist")" ]
}

@test "a folder that holds other files keeps them" {
    local dist="$BATS_TEST_TMPDIR/packaging"
    mkdir -p "$dist/notes"
    echo "read me" >"$dist/README.txt"
    echo "a note" >"$dist/notes/signing.txt"
    (cd "$dist" && echo "an old exe" >"$EXE" && sha256sum README.txt "$EXE" >SHA256SUMS)
    cp "$dist/SHA256SUMS" "$BATS_TEST_TMPDIR/sums"

    # Unsigned: the exe and BUILDINFO written, the packager's files as they were.
    release KZ_DIST="$dist"
    [ "$status" -eq 0 ]
    [ "$(cat "$dist/$EXE")" = "stand-in exe" ]
    [ "$(cat "$dist/README.txt")" = "read me" ]
    [ "$(cat "$dist/notes/signing.txt")" = "a note" ]
    cmp "$dist/SHA256SUMS" "$BATS_TEST_TMPDIR/sums"
    grep -qxF "Note: $dist/SHA256SUMS is not release.sh's and is kept; its line for $EXE no longer fits." <<<"$output"
    [ "$(cd "$dist" && ls -A | sort)" = "$(printf '%s\n' BUILDINFO "$EXE" README.txt SHA256SUMS notes | sort)" ]

    # Signed, the packager's SHA256SUMS would be replaced: refused before the build.
    rm -f "$STANDIN/calls"
    touch "$STANDIN/fail"
    release KZ_DIST="$dist" KZ_SIGN_PKCS12="$CERTS/signer.p12" KZ_SIGN_PASSWORD_FILE="$CERTS/password"
    refused_before_build "release.sh: $dist/SHA256SUMS lists other files than a release's two exes: *"
    cmp "$dist/SHA256SUMS" "$BATS_TEST_TMPDIR/sums"
}

@test "an unsigned release removes what a signed one left, and nothing else" {
    local dist="$BATS_TEST_TMPDIR/signed-before"
    mkdir -p "$dist"
    echo "read me" >"$dist/README.txt"
    (cd "$dist" && echo signed >"$EXE" && echo unsigned >"$UNSIGNED" && sha256sum "$EXE" "$UNSIGNED" >SHA256SUMS)
    release KZ_DIST="$dist"
    [ "$status" -eq 0 ]
    [ "$(cd "$dist" && ls -A | sort)" = "$(printf '%s\n' BUILDINFO "$EXE" README.txt | sort)" ]
}

@test "a commit that does not compile shows the compiler's error lines" {
    local broken="$BATS_FILE_TMPDIR/broken"
    cp -a "$TREE" "$broken"
    echo "int release_check_broken = ;" >>"$broken/src/setup/line_cut.cpp"
    git -C "$broken" -c user.name=Check -c user.email=check@kestrune.invalid commit -q -am "Does not compile"
    run env -i PATH="$PATH" HOME="$HOME" KZ_DIST="$BATS_TEST_TMPDIR/dist" timeout 900 "$broken/scripts/release.sh"
    echo "$output"
    [ "$status" -eq 1 ]
    grep -qE "^release.sh: the build of [0-9a-f]+ failed:$" <<<"$output"
    grep -qE "^  src/setup/line_cut.cpp:[0-9]+:[0-9]+: error: expected primary-expression before .+;.+ token$" <<<"$output"
    grep -qxE " +[0-9]+ \| int release_check_broken = ;" <<<"$output"
    [ ! -e "$BATS_TEST_TMPDIR/dist" ]
}

@test "a disk that fills up during the build says so" {
    [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null || skip "needs root and mount namespaces (a small tmpfs)"
    local small="$BATS_TEST_TMPDIR/small" size
    mkdir -p "$small"
    # Room for the copy of the tree (a page or more per file), not for what
    # CMake and the compiler write beside it.
    size=$(find "$TREE" -path "$TREE/.git" -prune -o -type f -printf '%s\n' |
        awk '{ k += int(($1 + 4095) / 4096) * 4 } END { print k + 200 }')
    run env -i PATH="$PATH" HOME="$HOME" KZ_DIST="$BATS_TEST_TMPDIR/dist" TMPDIR="$small" \
        timeout 900 unshare --mount --propagation private \
        bash -c 'mount -t tmpfs -o "size=$2k" tmpfs "$0" && exec "$1"' "$small" "$TREE/scripts/release.sh" "$size"
    echo "$output"
    [ "$status" -eq 1 ]
    grep -qE "^release.sh: the build of [0-9a-f]+ failed: the disk is full \(No space left on device\) in $small/kz-release\.[A-Za-z0-9]+: free some space, or point TMPDIR elsewhere$" <<<"$output"
    [ ! -e "$BATS_TEST_TMPDIR/dist" ]
}
