#!/usr/bin/env bash
# Builds the launcher alone for release into "dist/Kestrune Zorizu.exe":
# stripped, with no time stamp and no build path in it, so that anyone who
# builds the same commit with the same toolchain gets the same bytes. Prints
# the toolchain's versions, the exe's size and SHA-256.
#
# Signed, when KZ_SIGN_PKCS12 names a PKCS#12 file (code-signing certificate
# and key):
#   KZ_SIGN_PASSWORD_FILE  a file that holds its password alone, on one line
#   KZ_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server (optional)
# "dist/Kestrune Zorizu.exe" is then signed, the unsigned bytes lie beside it
# as "dist/Kestrune Zorizu.unsigned.exe", and dist/SHA256SUMS lists both.
# KZ_DIST names another output folder than dist/. A run that fails leaves the
# output folder as it was.
# Usage: scripts/release.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

EXE="Kestrune Zorizu.exe"
UNSIGNED="Kestrune Zorizu.unsigned.exe"

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

# Paths the caller gave are taken from the caller's folder.
shown_dist=${KZ_DIST:-dist}
dist=$(realpath -m "${KZ_DIST:-$KZ_ROOT/dist}")
certificate=""
password_file=""
if [ -n "${KZ_SIGN_PKCS12:-}" ]; then
    certificate=$(realpath -m "$KZ_SIGN_PKCS12")
    [ -n "${KZ_SIGN_PASSWORD_FILE:-}" ] && password_file=$(realpath -m "$KZ_SIGN_PASSWORD_FILE")
fi
cd "$KZ_ROOT"

work=""
stage=""
trap 'rm -rf "$work" "$stage"' EXIT
work=$(mktemp -d "${TMPDIR:-/tmp}/kz-release.XXXXXX")

# Writes the certificate of the PKCS#12 file, never its key, to
# $work/certificate.pem; prints OpenSSL's messages when it cannot. The
# password goes through a pipe, without a Windows line end, as osslsigncode
# reads it.
extract_certificate() {
    sed 's/\r$//' "$password_file" |
        openssl pkcs12 "$@" -in "$certificate" -passin stdin -nokeys -clcerts -out "$work/certificate.pem" 2>&1
}

# The reason in OpenSSL's first error line ("...:error:CODE:LIBRARY:FUNCTION:REASON:...").
openssl_reason() {
    sed -n 's/^[0-9A-Fa-f]*:error:[0-9A-Fa-f]*:[^:]*:[^:]*:\([^:]*\):.*/\1/p' <<<"$1" | head -n 1 | grep . ||
        head -n 1 <<<"$1"
}

# Each bad input is found before anything is built or written.
check_signing_inputs() {
    [ -f "$certificate" ] || fail "no certificate file at $certificate (KZ_SIGN_PKCS12)"
    [ -n "$password_file" ] ||
        fail "KZ_SIGN_PASSWORD_FILE is not set: the certificate's password is read from that file"
    [ -f "$password_file" ] && [ -r "$password_file" ] ||
        fail "cannot read the password file $password_file (KZ_SIGN_PASSWORD_FILE)"
    [ "$(grep -c '' "$password_file")" -le 1 ] ||
        fail "the password file $password_file holds more than one line: it must hold the password alone"
    local errors
    if ! errors=$(extract_certificate); then
        # Files from older tools use ciphers that OpenSSL 3 keeps in its legacy provider.
        if ! grep -q 'unsupported' <<<"$errors" || ! errors=$(extract_certificate -legacy); then
            grep -qi 'mac verify' <<<"$errors" && fail "wrong password for the certificate $certificate"
            fail "cannot read $certificate as a PKCS#12 file ($(openssl_reason "$errors"))"
        fi
    fi
    grep -q 'BEGIN CERTIFICATE' "$work/certificate.pem" 2>/dev/null || fail "no certificate with a key in $certificate"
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

print_file() {
    echo "$shown_dist/$1${2:+, $2}"
    echo "  size:    $(stat -c %s "$dist/$1") bytes"
    echo "  SHA-256: $(sha256sum "$dist/$1" | cut -d ' ' -f 1)"
}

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

kz_install_packages "${KZ_RELEASE_PACKAGES[@]}"
if [ -n "$certificate" ]; then
    kz_install_packages "${KZ_SIGN_PACKAGES[@]}"
    check_signing_inputs
fi
kz_build_release "$KZ_ROOT"
print_toolchain

# Everything is made in a folder of its own beside the outputs and moved into
# place only once all of it is there.
mkdir -p "$dist"
stage=$(mktemp -d "$dist/.release.XXXXXX")
built="build/release/$EXE"
if [ -z "$certificate" ]; then
    cp "$built" "$stage/$EXE"
    mv "$stage/$EXE" "$dist/$EXE"
    # What a signed release left here describes another exe.
    rm -f "$dist/$UNSIGNED" "$dist/SHA256SUMS"
    print_file "$EXE"
    exit 0
fi

cp "$built" "$stage/$UNSIGNED"
timestamp=()
[ -n "${KZ_SIGN_TIMESTAMP_URL:-}" ] && timestamp=(-ts "$KZ_SIGN_TIMESTAMP_URL")
# The password goes from its file to osslsigncode, never through the command line.
if ! messages=$(osslsigncode sign -pkcs12 "$certificate" -readpass "$password_file" -h sha256 \
    -n "Kestrune Zorizu" "${timestamp[@]}" -in "$stage/$UNSIGNED" -out "$stage/$EXE" 2>&1); then
    fail "osslsigncode could not sign the launcher: $(signing_failure "$messages")"
fi
[ -s "$stage/$EXE" ] || fail "osslsigncode wrote no signed launcher"
chmod --reference="$stage/$UNSIGNED" "$stage/$EXE"
(cd "$stage" && sha256sum "$EXE" "$UNSIGNED" >SHA256SUMS)
mv "$stage/$UNSIGNED" "$dist/$UNSIGNED"
mv "$stage/SHA256SUMS" "$dist/SHA256SUMS"
mv "$stage/$EXE" "$dist/$EXE"
print_file "$EXE" "signed"
print_file "$UNSIGNED" "the reproducible unsigned bytes"
if [ ${#timestamp[@]} -eq 0 ]; then
    echo "The signature carries no time stamp (KZ_SIGN_TIMESTAMP_URL is not set):" \
        "Windows accepts it only until the certificate expires."
else
    echo "The signature carries a time stamp from $KZ_SIGN_TIMESTAMP_URL."
fi
