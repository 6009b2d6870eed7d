#!/usr/bin/env bash
# Signs the release with a throwaway self-signed code-signing certificate and
# checks what a player or packager relies on: osslsigncode accepts the
# signature with that certificate as the trusted root; removing the signature
# gives back exactly the unsigned reproducible bytes; the signed exe still
# starts the game under Wine; each bad input stops the release with its one
# error line and leaves the output folder as it was. Every release goes to a
# folder of its own in a temporary one, never to dist/ (the build itself is
# this tree's build/release, as release.sh makes it).
# Usage: scripts/check_signing.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KZ_ROOT"

EXE="Kestrune Zorizu.exe"
UNSIGNED="Kestrune Zorizu.unsigned.exe"
# Spaces, quotes and a dollar: the password must reach OpenSSL and
# osslsigncode untouched by any shell.
PASSWORD='throwaway pass "$1" & more'

kz_install_packages
work=$(mktemp -d "${TMPDIR:-/tmp}/kz-signing.XXXXXX")
cleanup() {
    kz_stop_wine
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
pass() { echo "ok: $*"; }
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# --- certificates -------------------------------------------------------------

certs="$work/certificates"
mkdir -p "$certs"
printf '%s\n' "$PASSWORD" >"$certs/password"
printf 'not the password\n' >"$certs/wrong-password"
printf '%s\r\n' "$PASSWORD" >"$certs/windows-password"
printf '%s\nmore\n' "$PASSWORD" >"$certs/two-line-password"
# make_certificate NAME EXTENDED_KEY_USAGE: NAME.p12 (key and certificate, with
# the password) and NAME.pem (the certificate alone).
make_certificate() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kestrune Zorizu test $1" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=$2" \
        -keyout "$certs/$1.key" -out "$certs/$1.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$certs/$1.key" -in "$certs/$1.pem" -out "$certs/$1.p12" \
        -passout "file:$certs/password"
}
make_certificate signer codeSigning
make_certificate web serverAuth,clientAuth

# release LOGS [VAR=VALUE...]: scripts/release.sh with these settings; its
# output in LOGS.out and LOGS.err, its exit code returned.
release() {
    local logs=$1
    shift
    env -u KZ_SIGN_PKCS12 -u KZ_SIGN_PASSWORD_FILE -u KZ_SIGN_TIMESTAMP_URL "$@" \
        timeout 600 "$KZ_ROOT/scripts/release.sh" >"$logs.out" 2>"$logs.err"
}

# --- a signed release -----------------------------------------------------------

signed="$work/signed"
mkdir -p "$signed"
if ! release "$work/signed-run" KZ_DIST="$signed" KZ_SIGN_PKCS12="$certs/signer.p12" \
    KZ_SIGN_PASSWORD_FILE="$certs/password"; then
    cat "$work/signed-run.out" "$work/signed-run.err" >&2
    echo "Signing: the signed release failed." >&2
    exit 1
fi
cat "$work/signed-run.out"
# Kept for the comparisons below, before the next release reuses the folder.
cp "$signed/$EXE" "$work/signed.exe"
cp "$signed/$UNSIGNED" "$work/unsigned-beside.exe"

listing=$(cd "$signed" && ls -A)
[ "$listing" = "$(printf '%s\n' "$EXE" SHA256SUMS "$UNSIGNED" | sort)" ] &&
    pass "the signed release holds the signed exe, the unsigned one and SHA256SUMS" ||
    fail "the signed release holds: $(echo $listing)"
(cd "$signed" && sha256sum --quiet -c SHA256SUMS) && pass "SHA256SUMS fits both exes" ||
    fail "SHA256SUMS does not fit the exes"
for file in "$EXE" "$UNSIGNED"; do
    grep -qF "$(sha256sum "$signed/$file" | cut -d ' ' -f 1)" "$work/signed-run.out" &&
        grep -qF "$(stat -c %s "$signed/$file") bytes" "$work/signed-run.out" &&
        pass "release.sh printed the size and SHA-256 of $file" ||
        fail "release.sh did not print the size and SHA-256 of $file"
done
grep -q '^The signature carries no time stamp' "$work/signed-run.out" &&
    pass "release.sh said that the signature carries no time stamp" || fail "no word about the time stamp"
grep -qE '^  (compiler|binutils|mingw-w64 headers): +[^ ]' "$work/signed-run.out" &&
    [ "$(grep -cE '^  (compiler|binutils|mingw-w64 headers): +[^ ]' "$work/signed-run.out")" -eq 3 ] &&
    pass "release.sh printed the toolchain's versions" || fail "release.sh did not print the toolchain's versions"

# --- the signature --------------------------------------------------------------

osslsigncode verify -CAfile "$certs/signer.pem" -in "$work/signed.exe" >"$work/verify.out" 2>&1 &&
    grep -q 'Signature verification: ok' "$work/verify.out" &&
    pass "osslsigncode verify accepts the signature with the throwaway certificate as root" ||
    { cat "$work/verify.out" >&2; fail "osslsigncode verify rejects the signed exe"; }
grep -q 'Message digest algorithm *: SHA256' "$work/verify.out" && pass "the signature's digest is SHA-256" ||
    fail "the signature's digest is not SHA-256"
grep -qx '[[:space:]]*Text description: Kestrune Zorizu' "$work/verify.out" &&
    pass "the signature carries the program's name" || fail "the signature does not carry \"Kestrune Zorizu\""
# Without these two, the acceptance above would prove nothing.
osslsigncode verify -CAfile "$certs/web.pem" -in "$work/signed.exe" >/dev/null 2>&1 &&
    fail "osslsigncode verify accepts the signature with another certificate as root" ||
    pass "osslsigncode verify rejects the signature with another certificate as root"
cp "$work/signed.exe" "$work/tampered.exe"
printf 'X' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc status=none
osslsigncode verify -CAfile "$certs/signer.pem" -in "$work/tampered.exe" >/dev/null 2>&1 &&
    fail "osslsigncode verify accepts a signed exe changed after signing" ||
    pass "osslsigncode verify rejects a signed exe changed after signing"

# good_input NAME [VAR=VALUE...]: with the throwaway certificate and its
# password unless the settings say otherwise, release.sh signs and the
# signature verifies.
good_input() {
    local name=$1
    shift
    local dist="$work/good/$name" logs="$work/good/$name-run"
    mkdir -p "$dist"
    if release "$logs" KZ_DIST="$dist" KZ_SIGN_PKCS12="$certs/signer.p12" KZ_SIGN_PASSWORD_FILE="$certs/password" \
        "$@" && osslsigncode verify -CAfile "$certs/signer.pem" -in "$dist/$EXE" >/dev/null 2>&1; then
        pass "$name: signed"
    else
        fail "$name: not signed: $(tail -n 1 "$logs.err")"
    fi
}
# Written on Windows, with its line end.
good_input "password file with a Windows line end" KZ_SIGN_PASSWORD_FILE="$certs/windows-password"
# Older tools encrypt with RC2, which OpenSSL 3 keeps in its legacy provider.
openssl pkcs12 -export -legacy -inkey "$certs/signer.key" -in "$certs/signer.pem" -out "$certs/legacy.p12" \
    -passout "file:$certs/password"
good_input "PKCS#12 file of an older tool" KZ_SIGN_PKCS12="$certs/legacy.p12"

# --- the unsigned bytes ---------------------------------------------------------

# The same tree, built again without a certificate, into the same folder: the
# signed release's extra files go.
if ! release "$work/plain-run" KZ_DIST="$signed"; then
    cat "$work/plain-run.out" "$work/plain-run.err" >&2
    echo "Signing: the unsigned release failed." >&2
    exit 1
fi
[ "$(cd "$signed" && ls -A)" = "$EXE" ] &&
    pass "an unsigned release after a signed one leaves only the exe" ||
    fail "an unsigned release after a signed one leaves: $(cd "$signed" && echo $(ls -A))"
reference="$work/reference.exe"
cp "$signed/$EXE" "$reference"
osslsigncode verify -in "$reference" >/dev/null 2>&1 && fail "the unsigned release carries a signature" ||
    pass "the unsigned release carries no signature"
cmp "$work/unsigned-beside.exe" "$reference" &&
    pass "the signed release's $UNSIGNED is the unsigned release byte for byte" ||
    fail "the signed release's $UNSIGNED differs from the unsigned release"
osslsigncode remove-signature -in "$work/signed.exe" -out "$work/removed.exe" >/dev/null 2>&1 &&
    cmp "$work/removed.exe" "$reference" &&
    pass "the signed exe without its signature is the unsigned release byte for byte" ||
    fail "the signed exe without its signature differs from the unsigned release:" \
        "$(cmp -l "$work/removed.exe" "$reference" 2>&1 | head -n 5 | tr '\n' ' ')"

# --- bad input --------------------------------------------------------------------

# A stand-in for osslsigncode: records its arguments, writes half a signed
# file where it was asked to, and fails.
mkdir -p "$work/stand-in"
cat >"$work/stand-in/osslsigncode" <<EOF
#!/bin/sh
printf '[%s] ' "\$@" >"$work/stand-in/arguments"
out=""
while [ \$# -gt 0 ]; do
    [ "\$1" = -out ] && out=\$2
    shift
done
head -c 1000 "$reference" >"\$out"
echo "Signing failed: the stand-in never signs" >&2
exit 1
EOF
chmod +x "$work/stand-in/osslsigncode"
mkdir -p "$work/folder-password"

# bad_input NAME EXPECTED [VAR=VALUE...]: with the good certificate and
# password unless the settings say otherwise, release.sh must end with exit
# code 1 and EXPECTED (a pattern) as its one error line, and leave its output
# folder, which holds an earlier unsigned release, as it was.
bad_input() {
    local name=$1 expected=$2
    shift 2
    local dist="$work/bad/$name" logs="$work/bad/$name-run" rc=0
    mkdir -p "$dist"
    cp "$reference" "$dist/$EXE"
    release "$logs" KZ_DIST="$dist" KZ_SIGN_PKCS12="$certs/signer.p12" KZ_SIGN_PASSWORD_FILE="$certs/password" \
        "$@" || rc=$?
    local errors
    errors=$(grep '^release.sh: ' "$logs.err" || true)
    if [ $rc -ne 1 ]; then
        fail "$name: exit code $rc, not 1"
    elif [ "$(grep -c . <<<"$errors")" -ne 1 ] || [[ $errors != $expected ]]; then
        fail "$name: the error is \"$errors\", not \"$expected\""
    elif [ "$(cd "$dist" && ls -A)" != "$EXE" ] || ! cmp -s "$dist/$EXE" "$reference"; then
        fail "$name: the output folder changed: $(cd "$dist" && echo $(ls -A))"
    else
        pass "$name: $errors"
    fi
}

bad_input "missing certificate" "release.sh: no certificate file at $certs/none.p12 (KZ_SIGN_PKCS12)" \
    KZ_SIGN_PKCS12="$certs/none.p12"
bad_input "password file not given" \
    "release.sh: KZ_SIGN_PASSWORD_FILE is not set: the certificate's password is read from that file" \
    KZ_SIGN_PASSWORD_FILE=
bad_input "missing password file" \
    "release.sh: cannot read the password file $certs/none (KZ_SIGN_PASSWORD_FILE)" \
    KZ_SIGN_PASSWORD_FILE="$certs/none"
bad_input "folder as password file" \
    "release.sh: cannot read the password file $work/folder-password (KZ_SIGN_PASSWORD_FILE)" \
    KZ_SIGN_PASSWORD_FILE="$work/folder-password"
bad_input "password file of two lines" \
    "release.sh: the password file $certs/two-line-password holds more than one line: it must hold the password alone" \
    KZ_SIGN_PASSWORD_FILE="$certs/two-line-password"
bad_input "wrong password" "release.sh: wrong password for the certificate $certs/signer.p12" \
    KZ_SIGN_PASSWORD_FILE="$certs/wrong-password"
bad_input "not a PKCS#12 file" "release.sh: cannot read $certs/signer.pem as a PKCS#12 file (*)" \
    KZ_SIGN_PKCS12="$certs/signer.pem"
bad_input "certificate not for code signing" \
    "release.sh: the certificate in $certs/web.p12 is not for code signing (extended key usage:\
 TLS Web Server Authentication, TLS Web Client Authentication)" \
    KZ_SIGN_PKCS12="$certs/web.p12"
# No server listens on the discard port here: osslsigncode cannot get its time stamp.
bad_input "time stamp server unreachable" "release.sh: osslsigncode could not sign the launcher: *127.0.0.1:9*" \
    KZ_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/
bad_input "osslsigncode failing halfway" \
    "release.sh: osslsigncode could not sign the launcher: Signing failed: the stand-in never signs" \
    PATH="$work/stand-in:$PATH"

# How release.sh calls osslsigncode, as the stand-in saw it.
arguments=$(cat "$work/stand-in/arguments" 2>/dev/null || true)
for wanted in "[-readpass] [$certs/password]" "[-h] [sha256]" "[-n] [Kestrune Zorizu]"; do
    grep -qF -- "$wanted" <<<"$arguments" && pass "osslsigncode is called with $wanted" ||
        fail "osslsigncode is not called with $wanted"
done
grep -qF "$PASSWORD" <<<"$arguments" && fail "the password is on osslsigncode's command line" ||
    pass "the password is not on osslsigncode's command line"
grep -rqF "$PASSWORD" "$work"/*.out "$work"/*.err "$work/good" "$work/bad" && fail "the password shows in release.sh's output" ||
    pass "the password shows nowhere in release.sh's output"

# --- the signed exe under Wine --------------------------------------------------

# The launch and resource tests, run on the signed exe instead of the one built
# with them; and once on an exe that is not there, which must fail, so that a
# test that ignored the exe it is given could not pass here.
cmake --preset windows >/dev/null
cmake --build --preset windows --target launch_e2e_tests resource_tests >/dev/null
unset DISPLAY
kz_start_wine
trap cleanup EXIT
if KZ_LAUNCHER_UNDER_TEST="$work/signed.exe" ctest --preset windows -R '^(launch_e2e_tests|resource_tests)$' \
    >"$work/wine.out" 2>&1; then
    pass "the signed exe starts the game under Wine and carries the launcher's resources (launch and resource tests)"
else
    cat "$work/wine.out" >&2
    fail "the launch or resource tests fail on the signed exe"
fi
KZ_LAUNCHER_UNDER_TEST="$work/none.exe" timeout 300 wine build/windows/tests/wine/launch_e2e_tests.exe \
    --gtest_filter='GameCommandLine.*' >"$work/wine-none.out" 2>&1 &&
    fail "the launch test passes without the exe it is given: it does not run that exe" ||
    pass "the launch test fails without the exe it is given"
kz_check_no_leftovers || fail "programs left running"
kz_stop_wine

if [ $failures -ne 0 ]; then
    echo "Signing: $failures checks FAILED." >&2
    exit 1
fi
echo "Signing: every check passed."
