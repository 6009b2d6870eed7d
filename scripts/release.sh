#!/usr/bin/env bash
# Builds the launcher alone for release into "dist/Kestrune Zorizu.exe":
# stripped, with no time stamp and no build path in it, so that anyone who
# builds the same commit with the same toolchain gets the same bytes.
#
# Builds only a committed tree (KZ_ALLOW_DIRTY=1 builds one with uncommitted
# changes, and marks the release dirty), from a copy of its files in a fresh
# build folder of its own: nothing from earlier builds reaches the release.
# Prints the commit (git describe and the full hash), the toolchain's
# versions, the exe's size and SHA-256, and writes the same beside the exe as
# dist/BUILDINFO.
#
# Signed, when KZ_SIGN_PKCS12 names a PKCS#12 file (code-signing certificate
# and key):
#   KZ_SIGN_PASSWORD_FILE  a file that holds its password, read as
#                          osslsigncode reads it (see read_password)
#   KZ_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server (optional; without
#                          one the signing time is the commit's)
# "dist/Kestrune Zorizu.exe" is then signed, the unsigned bytes lie beside it
# as "dist/Kestrune Zorizu.unsigned.exe", and dist/SHA256SUMS lists both.
# KZ_DIST names another output folder than dist/: an existing folder or a new
# path, outside the source tree. Only the files named above are written there;
# whatever else the folder holds stays. A run that fails leaves the output
# folder as it was; bad settings stop it before it builds.
# Usage: scripts/release.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

EXE="Kestrune Zorizu.exe"
UNSIGNED="Kestrune Zorizu.unsigned.exe"
SIGN_SETTINGS=(KZ_SIGN_PKCS12 KZ_SIGN_PASSWORD_FILE KZ_SIGN_TIMESTAMP_URL)

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

# A signing setting given without the certificate (a misspelt or forgotten
# name) would otherwise give a quiet unsigned release.
given=()
for name in $(compgen -e KZ_SIGN_ || true); do
    [ -n "${!name}" ] || continue
    [[ " ${SIGN_SETTINGS[*]} " == *" $name "* ]] ||
        fail "$name is not a setting of release.sh (signing takes ${SIGN_SETTINGS[*]})"
    given+=("$name")
done
if [ -z "${KZ_SIGN_PKCS12:-}" ] && [ ${#given[@]} -gt 0 ]; then
    verb=is
    [ ${#given[@]} -eq 1 ] || verb=are
    fail "KZ_SIGN_PKCS12 is not set, but ${given[*]} $verb: signing needs the certificate file"
fi

if [ -n "${KZ_SIGN_TIMESTAMP_URL:-}" ] && ! [[ $KZ_SIGN_TIMESTAMP_URL =~ ^https?://[^/[:space:]]+ ]]; then
    fail "KZ_SIGN_TIMESTAMP_URL ($KZ_SIGN_TIMESTAMP_URL) is not an http:// or https:// URL of a time-stamping server"
fi
case "${KZ_ALLOW_DIRTY:-}" in
    "" | 0 | 1) ;;
    *) fail "KZ_ALLOW_DIRTY is \"$KZ_ALLOW_DIRTY\": 1 builds a tree with uncommitted changes, 0 or nothing does not" ;;
esac

# Paths the caller gave are taken from the caller's folder; links are followed,
# so that no other name reaches a folder refused below.
shown_dist=${KZ_DIST:-dist}
dist=$(realpath -m "${KZ_DIST:-$KZ_ROOT/dist}")
tree=$(realpath "$KZ_ROOT")
certificate=""
password_file=""
if [ -n "${KZ_SIGN_PKCS12:-}" ]; then
    certificate=$(realpath -m "$KZ_SIGN_PKCS12")
    [ -n "${KZ_SIGN_PASSWORD_FILE:-}" ] && password_file=$(realpath -m "$KZ_SIGN_PASSWORD_FILE")
fi

# The output folder: an existing folder or a new path, never the system's
# root, never the source tree or a folder in it but dist/ (what a release
# leaves there would make the next one refuse a tree with untracked files).
[ "$dist" != / ] || fail "KZ_DIST is the root folder /: name a folder of the release's own"
if [ "$dist" != "$tree/dist" ] && { [ "$dist" = "$tree" ] || [[ $dist == "$tree"/* ]]; }; then
    fail "KZ_DIST ($dist) is in the source tree $tree: name a folder outside it, or leave KZ_DIST unset for dist/"
fi
if [ -e "$dist" ]; then
    [ -d "$dist" ] || fail "KZ_DIST ($dist) is a file, not a folder"
    [ -w "$dist" ] && [ -x "$dist" ] || fail "KZ_DIST ($dist) cannot be written to"
else
    existing=$(dirname "$dist")
    while [ ! -e "$existing" ]; do existing=$(dirname "$existing"); done
    [ -d "$existing" ] || fail "KZ_DIST ($dist) cannot be made: $existing is a file"
    [ -w "$existing" ] && [ -x "$existing" ] || fail "KZ_DIST ($dist) cannot be made: $existing cannot be written to"
fi
# Each output replaces a file of its name, never a folder or anything else.
for name in "$EXE" BUILDINFO "$UNSIGNED" ${KZ_SIGN_PKCS12:+SHA256SUMS}; do
    if [ -e "$dist/$name" ] || [ -L "$dist/$name" ]; then
        [ -f "$dist/$name" ] && [ ! -L "$dist/$name" ] ||
            fail "$shown_dist/$name is not a plain file: the release writes a file of that name there"
    fi
done

# SHA256SUMS is a common name: the one in the output folder is a signed
# release's only when it lists just the two exes. Another (a packager's, with
# other files in it) is never replaced or removed.
release_sums() {
    [ -f "$dist/SHA256SUMS" ] &&
        [ "$(grep -c '' "$dist/SHA256SUMS")" -eq 2 ] &&
        [ "$(sed -nE 's/^[0-9a-f]{64} [ *]//p' "$dist/SHA256SUMS" | sort)" = "$(printf '%s\n' "$EXE" "$UNSIGNED" | sort)" ]
}
if [ -n "${KZ_SIGN_PKCS12:-}" ] && [ -e "$dist/SHA256SUMS" ] && ! release_sums; then
    fail "$shown_dist/SHA256SUMS lists other files than a release's two exes: it is not release.sh's to replace;" \
        "move it, or name another KZ_DIST"
fi
cd "$KZ_ROOT"

work=""
stage=""
trap 'rm -rf "$work" "$stage"' EXIT
# Whatever else fails (a full disk while the outputs are written) says where.
trap 'echo "release.sh: stopped: \"$BASH_COMMAND\" failed (line $LINENO)" >&2' ERR
work=$(mktemp -d "${TMPDIR:-/tmp}/kz-release.XXXXXX") ||
    fail "cannot make a work folder in ${TMPDIR:-/tmp} (TMPDIR)"

# --- the commit ---------------------------------------------------------------

errors=$(git rev-parse --verify HEAD 2>&1 >/dev/null) ||
    fail "cannot name the commit of $KZ_ROOT: $(head -n 1 <<<"$errors")"
commit=$(git rev-parse --verify HEAD)
commit_time=$(git log -1 --format=%ct HEAD)
describe=$(git describe --always --dirty)
# Untracked files count too: a build can pick them up.
changes=$(git status --porcelain --untracked-files=normal)
if [ -n "$changes" ]; then
    [ "${KZ_ALLOW_DIRTY:-}" = 1 ] ||
        fail "the tree has uncommitted changes ($(head -n 1 <<<"$changes" | cut -c 4-) and" \
            "$(($(grep -c '' <<<"$changes") - 1)) more): commit them, or set KZ_ALLOW_DIRTY=1 for a release marked dirty"
    [[ $describe == *-dirty ]] || describe="$describe-dirty"
fi

# --- signing inputs -----------------------------------------------------------

# The password as osslsigncode reads it with -readpass (measured with 2.5 and
# 2.9): the file's first 4095 bytes, up to a NUL, without the line ends (CR or
# LF, any number) at its end and then without one UTF-8 byte-order mark at its
# start. Spaces and inner line ends are part of it.
read_password() {
    local text=""
    IFS= read -r -d '' text < <(head -c 4095 "$password_file") || true
    while [[ $text == *[$'\r\n'] ]]; do text=${text%?}; done
    password=${text#$'\xef\xbb\xbf'}
}

# OpenSSL gets the password whole through its environment: its other ways
# (stdin, fd:, file:) read only a first line, and a command line shows it to
# every user.
pkcs12() {
    KZ_PKCS12_PASSWORD=$password openssl pkcs12 "$@" -in "$certificate" -passin env:KZ_PKCS12_PASSWORD
}

# The reason in OpenSSL's first error line ("...:error:CODE:LIBRARY:FUNCTION:REASON:...").
openssl_reason() {
    sed -n 's/^[0-9A-Fa-f]*:error:[0-9A-Fa-f]*:[^:]*:[^:]*:\([^:]*\):.*/\1/p' <<<"$1" | head -n 1 | grep . ||
        head -n 1 <<<"$1"
}

wrong_password() {
    [[ $password == *$'\n'* ]] &&
        fail "wrong password for the certificate $certificate (the password file holds more than one line:" \
            "osslsigncode takes them all as the password)"
    fail "wrong password for the certificate $certificate"
}

# Each bad input is found before anything is built or written. The checks read
# the file as osslsigncode does: the key, and the certificate that belongs to
# it (not the first in the file).
check_signing_inputs() {
    [ -f "$certificate" ] || fail "no certificate file at $certificate (KZ_SIGN_PKCS12)"
    [ -n "$password_file" ] ||
        fail "KZ_SIGN_PASSWORD_FILE is not set: the certificate's password is read from that file"
    [ -f "$password_file" ] && [ -r "$password_file" ] ||
        fail "cannot read the password file $password_file (KZ_SIGN_PASSWORD_FILE)"
    read_password
    [ -n "$password" ] || fail "the password file $password_file holds no password (KZ_SIGN_PASSWORD_FILE)"

    local errors legacy=()
    if ! errors=$(pkcs12 -nokeys -out "$work/certificates.pem" 2>&1); then
        # Files from older tools use ciphers that OpenSSL 3 keeps in its legacy provider.
        if grep -q 'unsupported' <<<"$errors" && errors=$(pkcs12 -legacy -nokeys -out "$work/certificates.pem" 2>&1); then
            legacy=(-legacy)
        else
            grep -qi 'mac verify' <<<"$errors" && wrong_password
            fail "cannot read $certificate as a PKCS#12 file ($(openssl_reason "$errors"))"
        fi
    fi
    # OpenSSL's tool tries the password once more as OpenSSL before 1.1 encoded
    # it; osslsigncode does not.
    grep -q 'broken algorithm' <<<"$errors" && wrong_password

    # The key goes through a pipe, never to a file: only its public half is kept.
    pkcs12 "${legacy[@]}" -nocerts -noenc 2>/dev/null | openssl pkey -pubout -out "$work/key.pub" 2>/dev/null ||
        fail "no key in $certificate: it holds no private key to sign with"
    awk -v folder="$work" '
        /^-----BEGIN CERTIFICATE-----$/ { count++; file = folder "/certificate-" count ".pem" }
        file != "" { print > file }
        /^-----END CERTIFICATE-----$/ { close(file); file = "" }' "$work/certificates.pem"
    local candidate count=0
    for candidate in "$work"/certificate-*.pem; do
        [ -f "$candidate" ] || continue
        count=$((count + 1))
        if openssl x509 -in "$candidate" -noout -pubkey 2>/dev/null | cmp -s - "$work/key.pub"; then
            cp "$candidate" "$work/certificate.pem"
            break
        fi
    done
    [ -f "$work/certificate.pem" ] ||
        fail "no certificate for the key in $certificate (it holds $count certificates, none of them the key's)"

    local usage
    usage=$(openssl x509 -in "$work/certificate.pem" -noout -ext extendedKeyUsage 2>/dev/null | tail -n +2 |
        tr -s ' ' | sed 's/^ //')
    grep -qw 'Code Signing' <<<"$usage" ||
        fail "the certificate in $certificate is not for code signing (extended key usage: ${usage:-none})"
}

# The first line of osslsigncode's messages that tells why it failed.
signing_failure() {
    grep -iE 'fail|error|unable|cannot|could not' <<<"$1" | grep -vx 'Failed' | head -n 1 | grep . ||
        tail -n 1 <<<"$1"
}

# --- the report ---------------------------------------------------------------

# Another compiler, binutils or mingw-w64 gives other bytes: the published
# SHA-256 holds for these.
print_toolchain() {
    package_versions() { dpkg-query -W -f='${Package} ${Version}' "$1" 2>/dev/null || echo "$1: no package"; }
    echo "Toolchain:"
    echo "  compiler:          $(x86_64-w64-mingw32-g++-posix --version | head -n 1)" \
        "($(package_versions g++-mingw-w64-x86-64-posix))"
    echo "  binutils:          $(x86_64-w64-mingw32-ld --version | head -n 1)" \
        "($(package_versions binutils-mingw-w64-x86-64))"
    echo "  mingw-w64 headers: $(printf '#include <_mingw.h>\n%s\n' \
        __MINGW64_VERSION_MAJOR.__MINGW64_VERSION_MINOR.__MINGW64_VERSION_BUGFIX |
        x86_64-w64-mingw32-gcc-posix -E -P -x c - | tail -n 1 | tr -d ' ')" \
        "($(package_versions mingw-w64-x86-64-dev))"
}

print_file() {
    echo "$1${3:+, $3}"
    echo "  size:    $(stat -c %s "$2") bytes"
    echo "  SHA-256: $(sha256sum "$2" | cut -d ' ' -f 1)"
}

print_commit() {
    echo "Commit: $describe ($commit)"
    [ -z "$changes" ] || echo "  built with uncommitted changes (KZ_ALLOW_DIRTY=1)"
}

# --- the build ----------------------------------------------------------------

kz_install_packages "${KZ_RELEASE_PACKAGES[@]}"
if [ -n "$certificate" ]; then
    kz_install_packages "${KZ_SIGN_PACKAGES[@]}"
    check_signing_inputs
fi

# The files git sees in the tree (committed, and with KZ_ALLOW_DIRTY the
# changed and new ones), copied to a folder of their own and built there.
source_copy="$work/source"
copy_tree() {
    mkdir -p "$source_copy"
    git ls-files -z --cached --others --exclude-standard | sort -zu |
        while IFS= read -r -d '' file; do
            if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
        done | tar --null --no-recursion -T - -cf - | tar -C "$source_copy" -xf -
}

# Why a step failed, from its messages: a full disk in a line (not every tool
# says so: CMake may fail on a half-written file of its own); else the
# compiler's (or CMake's, or the linker's) own error lines with the source line
# under each, in the tree's names; else the end of what it printed.
failure_reason() {
    local messages=$1 lines free
    free=$(df -Pk "$work" 2>/dev/null | awk 'NR == 2 { print $4 }')
    if grep -q 'No space left on device' <<<"$messages" || [ "${free:-1024}" -lt 1024 ]; then
        echo "the disk is full (No space left on device) in $work: free some space, or point TMPDIR elsewhere"
        return
    fi
    lines=$(grep -E -A 2 ': (fatal )?error:|^CMake Error|undefined reference to' <<<"$messages" | grep -v '^--$' |
        grep -vE '^ninja: build stopped' | head -n 30) || true
    [ -n "$lines" ] || lines=$(tail -n 10 <<<"$messages")
    sed "s|$source_copy/||g" <<<"$lines"
}

if ! messages=$(copy_tree 2>&1); then
    fail "cannot copy the tree to $source_copy: $(failure_reason "$messages" | head -n 1)"
fi
print_commit
if ! messages=$(cd "$source_copy" && { cmake --preset release && cmake --build --preset release; } 2>&1); then
    reason=$(failure_reason "$messages")
    if [ "$(grep -c '' <<<"$reason")" -eq 1 ]; then
        fail "the build of $describe failed: $reason"
    fi
    echo "release.sh: the build of $describe failed:" >&2
    sed 's/^/  /' <<<"$reason" >&2
    exit 1
fi
built="$source_copy/build/release/$EXE"
print_toolchain | tee "$work/toolchain"

# Everything is made in a folder of its own beside the outputs and moved into
# place only once all of it is there.
mkdir -p "$dist"
stage=$(mktemp -d "$dist/.release.XXXXXX")
if [ -z "$certificate" ]; then
    cp "$built" "$stage/$EXE"
    {
        print_commit
        cat "$work/toolchain"
        print_file "$EXE" "$stage/$EXE"
    } >"$stage/BUILDINFO"
    mv "$stage/BUILDINFO" "$dist/BUILDINFO"
    mv "$stage/$EXE" "$dist/$EXE"
    # What a signed release left here describes another exe.
    rm -f "$dist/$UNSIGNED"
    if release_sums; then
        rm -f "$dist/SHA256SUMS"
    elif [ -f "$dist/SHA256SUMS" ] && grep -qE "^[0-9a-f]{64} [ *]$EXE\$" "$dist/SHA256SUMS"; then
        echo "Note: $shown_dist/SHA256SUMS is not release.sh's and is kept; its line for $EXE no longer fits."
    fi
    print_file "$shown_dist/$EXE" "$dist/$EXE"
    echo "$shown_dist/BUILDINFO: the commit, toolchain, size and SHA-256"
    exit 0
fi

cp "$built" "$stage/$UNSIGNED"
timestamp=()
signing_time=()
if [ -n "${KZ_SIGN_TIMESTAMP_URL:-}" ]; then
    timestamp=(-ts "$KZ_SIGN_TIMESTAMP_URL")
else
    # The commit's time, not the clock's: the same key and commit give the same signed bytes.
    signing_time=(-time "$commit_time")
fi
# The password goes from its file to osslsigncode, never through the command line.
if ! messages=$(osslsigncode sign -pkcs12 "$certificate" -readpass "$password_file" -h sha256 \
    -n "Kestrune Zorizu" "${timestamp[@]}" "${signing_time[@]}" -in "$stage/$UNSIGNED" -out "$stage/$EXE" 2>&1); then
    fail "osslsigncode could not sign the launcher: $(signing_failure "$messages")"
fi
[ -s "$stage/$EXE" ] || fail "osslsigncode wrote no signed launcher"
chmod --reference="$stage/$UNSIGNED" "$stage/$EXE"
if [ ${#timestamp[@]} -eq 0 ]; then
    signature="The signature carries no time stamp (KZ_SIGN_TIMESTAMP_URL is not set): its signing time is the\
 commit's, $(date -u -d "@$commit_time" '+%Y-%m-%d %H:%M:%S UTC'); Windows accepts it only until the certificate expires."
else
    signature="The signature carries a time stamp from $KZ_SIGN_TIMESTAMP_URL."
fi
{
    print_commit
    cat "$work/toolchain"
    print_file "$EXE" "$stage/$EXE" "signed"
    print_file "$UNSIGNED" "$stage/$UNSIGNED" "the reproducible unsigned bytes"
    echo "$signature"
} >"$stage/BUILDINFO"
(cd "$stage" && sha256sum "$EXE" "$UNSIGNED" >SHA256SUMS)
mv "$stage/$UNSIGNED" "$dist/$UNSIGNED"
mv "$stage/SHA256SUMS" "$dist/SHA256SUMS"
mv "$stage/BUILDINFO" "$dist/BUILDINFO"
mv "$stage/$EXE" "$dist/$EXE"
print_file "$shown_dist/$EXE" "$dist/$EXE" "signed"
print_file "$shown_dist/$UNSIGNED" "$dist/$UNSIGNED" "the reproducible unsigned bytes"
echo "$signature"
echo "$shown_dist/BUILDINFO: the commit, toolchain, sizes and SHA-256 sums"
