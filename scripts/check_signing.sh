#!/usr/bin/env bash
# Checks releases as a player, packager or maintainer relies on them, with a
# throwaway self-signed code-signing certificate: a release names the commit
# it was built from (in its output and in BUILDINFO), refuses a tree with
# uncommitted changes unless told, and builds afresh; the signature verifies
# with that certificate as the trusted root; the same commit and key signed
# twice give the same bytes; removing the signature gives back exactly the
# unsigned reproducible bytes; the signed exe still starts the game under
# Wine; the signing inputs are read as osslsigncode reads them, and each bad
# input stops the release with its one error line, before the build where it
# can, and leaves the output folder as it was.
# release.sh runs in a copy of this tree (its files as they are now, committed
# in a repository of its own); every release goes to a folder of its own in a
# temporary one, never to dist/. One release builds for real, and its
# unsigned bytes must be those of the reproducibility check's build of this
# tree (REPRODUCIBLE_EXE: check_reproducible.sh leaves it in
# build/reproducible/; without it, this tree is built here once more); the
# other releases build with a stand-in that gives those bytes at once.
# Usage: scripts/check_signing.sh [REPRODUCIBLE_EXE]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
reproducible=""
[ -z "${1:-}" ] || reproducible=$(realpath "$1")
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

# --- the reproducible build -----------------------------------------------------

if [ -z "$reproducible" ]; then
    mkdir -p "$work/plain"
    tar -C "$KZ_ROOT" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$work/plain" -xf -
    kz_build_release "$work/plain" || exit 1
    reproducible="$work/plain/build/release/Kestrune Zorizu.exe"
fi
if [ ! -f "$reproducible" ]; then
    echo "Signing: no reproducible build at $reproducible (scripts/check_reproducible.sh leaves one in build/reproducible/)" >&2
    exit 1
fi
cp "$reproducible" "$work/reproducible.exe"

# --- a committed tree -----------------------------------------------------------

tree="$work/tree"
mkdir -p "$tree"
tar -C "$KZ_ROOT" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$tree" -xf -
in_tree() { git -C "$tree" -c user.name="Release check" -c user.email=release-check@kestrune.invalid "$@"; }
in_tree init -q
in_tree add -A
in_tree commit -q -m "The tree under check"
commit=$(in_tree rev-parse HEAD)
describe=$(in_tree describe --always)
commit_time=$(in_tree log -1 --format=%ct)

# --- certificates -------------------------------------------------------------

certs="$work/certificates"
mkdir -p "$certs"
printf '%s\n' "$PASSWORD" >"$certs/password"
printf 'not the password\n' >"$certs/wrong-password"
# Written on Windows: a byte-order mark, its line ends, an empty last line.
printf '\xef\xbb\xbf%s\r\n\r\n' "$PASSWORD" >"$certs/windows-password"
printf '%s\n\n' "$PASSWORD" >"$certs/trailing-empty-line"
printf '%s\r' "$PASSWORD" >"$certs/old-mac-line-end"
printf '%s\nmore\n' "$PASSWORD" >"$certs/two-line-password"
: >"$certs/empty-password"
printf '\r\n\n' >"$certs/line-ends-only"
printf '\xef\xbb\xbf\n' >"$certs/byte-order-mark-only"
# make_certificate NAME EXTENDED_KEY_USAGE: NAME.key, NAME.pem (the
# certificate alone) and NAME.p12 (key and certificate, with the password).
make_certificate() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kestrune Zorizu test $1" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=$2" \
        -keyout "$certs/$1.key" -out "$certs/$1.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$certs/$1.key" -in "$certs/$1.pem" -out "$certs/$1.p12" \
        -passout "file:$certs/password"
}
make_certificate signer codeSigning
make_certificate web serverAuth,clientAuth
# export_p12 NAME OPENSSL_PKCS12_ARGUMENTS...: NAME.p12, with the password.
export_p12() {
    local name=$1
    shift
    openssl pkcs12 -export "$@" -out "$certs/$name.p12" -passout "file:$certs/password" 2>/dev/null
}
# Older tools encrypt with RC2, which OpenSSL 3 keeps in its legacy provider.
export_p12 legacy -legacy -inkey "$certs/signer.key" -in "$certs/signer.pem"
# The key's certificate second of two, without the attribute that ties it to the key.
cat "$certs/web.pem" "$certs/signer.pem" >"$certs/both.pem"
export_p12 key-among-certificates -nocerts -inkey "$certs/signer.key" -certfile "$certs/both.pem"
export_p12 no-key -nokeys -in "$certs/signer.pem"
export_p12 no-certificate -nocerts -inkey "$certs/signer.key"
# The web certificate's key; the code-signing certificate only beside it.
export_p12 web-key-signer-beside -inkey "$certs/web.key" -in "$certs/web.pem" -certfile "$certs/signer.pem"
# A password of two lines, and its file.
printf 'first line\nsecond line\n' >"$certs/multi-line-password"
KZ_P12_PASSWORD=$'first line\nsecond line' openssl pkcs12 -export -inkey "$certs/signer.key" \
    -in "$certs/signer.pem" -out "$certs/multi-line.p12" -passout env:KZ_P12_PASSWORD
# Made with the password as OpenSSL before 1.1 encoded a non-ASCII one: the
# openssl tool accepts "pässwörd" for it, osslsigncode does not.
printf 'pässwörd\n' >"$certs/old-encoding-password"
KZ_P12_PASSWORD=$(printf 'pässwörd' | iconv -f latin1 -t utf-8) openssl pkcs12 -export \
    -inkey "$certs/signer.key" -in "$certs/signer.pem" -out "$certs/old-encoding.p12" -passout env:KZ_P12_PASSWORD

# --- stand-ins --------------------------------------------------------------------

# Records the arguments of every openssl and osslsigncode call, one line per
# call, and runs the real program.
recorder="$work/recorder"
mkdir -p "$recorder"
for program in openssl osslsigncode; do
    cat >"$recorder/$program" <<END
#!/bin/sh
{ printf '$program'; printf ' [%s]' "\$@"; echo; } >>"$recorder/calls"
exec $(command -v "$program") "\$@"
END
    chmod +x "$recorder/$program"
done
# A build that takes no time: it puts the first release's unsigned exe where
# the build would. Each call is noted, so that a check can tell that none
# happened. A release builds in a copy of its own, never in the tree, whose
# build folder may hold anything: there the stand-in fails.
quick="$work/quick-build"
mkdir -p "$quick"
cat >"$quick/cmake" <<END
#!/bin/sh
echo "cmake \$*" >>"$quick/calls"
case "\$(pwd -P)/" in "$(cd "$tree" && pwd -P)/"*) echo "stand-in cmake: a build in the tree itself" >&2; exit 1 ;; esac
case " \$* " in
    *" --build "*) mkdir -p build/release && cp "$work/reference.exe" "build/release/$EXE" ;;
esac
END
chmod +x "$quick/cmake"
# An osslsigncode that writes half a signed file where it was asked to, and fails.
failing="$work/failing-signer"
mkdir -p "$failing"
cat >"$failing/osslsigncode" <<END
#!/bin/sh
{ printf 'osslsigncode'; printf ' [%s]' "\$@"; echo; } >>"$recorder/calls"
out=""
while [ \$# -gt 0 ]; do
    [ "\$1" = -out ] && out=\$2
    shift
done
head -c 1000 "$work/reference.exe" >"\$out"
echo "Signing failed: the stand-in never signs" >&2
exit 1
END
chmod +x "$failing/osslsigncode"

# release LOGS [VAR=VALUE...]: the tree's scripts/release.sh with these
# settings, openssl and osslsigncode recorded; its output in LOGS.out and
# LOGS.err, its exit code returned.
release() {
    local logs=$1
    shift
    env -u KZ_SIGN_PKCS12 -u KZ_SIGN_PASSWORD_FILE -u KZ_SIGN_TIMESTAMP_URL -u KZ_ALLOW_DIRTY \
        PATH="$recorder:$PATH" "$@" timeout 600 "$tree/scripts/release.sh" >"$logs.out" 2>"$logs.err"
}
# The same, and stop the check when it fails.
release_or_stop() {
    local logs=$1
    if ! release "$@"; then
        cat "$logs.out" "$logs.err" >&2
        echo "Signing: the release $(basename "$logs") failed." >&2
        exit 1
    fi
}

# says FILE TEXT WHAT: FILE holds the line TEXT.
says() {
    grep -qxF -- "$2" "$1" 2>/dev/null && pass "$3" || fail "$3: no line \"$2\" in $(basename "$1")"
}

# --- a signed release -----------------------------------------------------------

signed="$work/signed"
mkdir -p "$signed"
release_or_stop "$work/signed-run" KZ_DIST="$signed" KZ_SIGN_PKCS12="$certs/signer.p12" \
    KZ_SIGN_PASSWORD_FILE="$certs/password"
cat "$work/signed-run.out"
# Kept for the comparisons below, before later releases reuse the folder.
cp "$signed/$EXE" "$work/signed.exe"
cp "$signed/$UNSIGNED" "$work/reference.exe"
reference="$work/reference.exe"

cmp "$reference" "$work/reproducible.exe" &&
    pass "the release's build is the reproducible build of the same sources, byte for byte" ||
    fail "the release's unsigned exe differs from the reproducibility check's build of the same sources"

# The releases below build with the quick stand-in: the bytes of the one above.
quick_path="$quick:$recorder:$PATH"

listing=$(cd "$signed" && ls -A)
[ "$listing" = "$(printf '%s\n' BUILDINFO "$EXE" SHA256SUMS "$UNSIGNED" | sort)" ] &&
    pass "the signed release holds the signed exe, the unsigned one, SHA256SUMS and BUILDINFO" ||
    fail "the signed release holds: $(echo $listing)"
(cd "$signed" && sha256sum --quiet -c SHA256SUMS) && pass "SHA256SUMS fits both exes" ||
    fail "SHA256SUMS does not fit the exes"
for file in "$EXE" "$UNSIGNED"; do
    for report in "$work/signed-run.out" "$signed/BUILDINFO"; do
        grep -qxF "  SHA-256: $(sha256sum "$signed/$file" | cut -d ' ' -f 1)" "$report" 2>/dev/null &&
            grep -qxF "  size:    $(stat -c %s "$signed/$file") bytes" "$report" &&
            pass "$(basename "$report") gives the size and SHA-256 of $file" ||
            fail "$(basename "$report") does not give the size and SHA-256 of $file"
    done
done
for report in "$work/signed-run.out" "$signed/BUILDINFO"; do
    says "$report" "Commit: $describe ($commit)" "$(basename "$report") names the commit (git describe and the full hash)"
    [ "$(grep -cE '^  (compiler|binutils|mingw-w64 headers): +[^ ]' "$report" 2>/dev/null)" = 3 ] &&
        pass "$(basename "$report") gives the toolchain's versions" ||
        fail "$(basename "$report") does not give the toolchain's versions"
done
grep -q '^The signature carries no time stamp' "$work/signed-run.out" &&
    pass "release.sh said that the signature carries no time stamp" || fail "no word about the time stamp"

# How release.sh called openssl and osslsigncode.
grep -q '^openssl ' "$recorder/calls" && pass "openssl's calls are recorded" || fail "no openssl call recorded"
signing_call=$(grep '^osslsigncode \[sign\]' "$recorder/calls" || true)
for wanted in "[-readpass] [$certs/password]" "[-h] [sha256]" "[-n] [Kestrune Zorizu]" "[-time] [$commit_time]"; do
    grep -qF -- "$wanted" <<<"$signing_call" && pass "osslsigncode is called with $wanted" ||
        fail "osslsigncode is not called with $wanted"
done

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

# --- signed again ---------------------------------------------------------------

# The same commit and key once more, a release later (the clock has moved on),
# with the password file as Windows writes it. An earlier build's exe waits in
# the tree's build folder, newer than every source: a release that reused that
# folder would ship it.
mkdir -p "$tree/build/release"
echo "an earlier build" >"$tree/build/release/$EXE"
again="$work/signed-again"
mkdir -p "$again"
release "$work/signed-again-run" PATH="$quick_path" KZ_DIST="$again" KZ_SIGN_PKCS12="$certs/signer.p12" \
    KZ_SIGN_PASSWORD_FILE="$certs/windows-password" || fail "signed again: $(tail -n 1 "$work/signed-again-run.err")"
cmp -s "$again/$UNSIGNED" "$reference" && pass "the release is built afresh: the build folder's old exe stays out" ||
    fail "the release is not the commit's build: $(head -c 40 "$again/$UNSIGNED" | tr -cd '[:print:]')"
cmp "$again/$EXE" "$work/signed.exe" &&
    pass "the same commit and key, signed twice without a time-stamp server, give the same bytes" ||
    fail "the same commit and key, signed twice, give other bytes"

# --- a tree with uncommitted changes --------------------------------------------

echo "A change not yet committed." >>"$tree/README.md"
dirty_run="$work/dirty-run"
release "$dirty_run" PATH="$quick_path" KZ_DIST="$signed" || true
grep -qx "release.sh: the tree has uncommitted changes (README.md and 0 more): commit them, or set KZ_ALLOW_DIRTY=1 for a release marked dirty" \
    "$dirty_run.err" && cmp -s "$signed/$EXE" "$work/signed.exe" &&
    pass "a tree with uncommitted changes is refused, the output folder as it was" ||
    fail "a tree with uncommitted changes is not refused: $(tail -n 1 "$dirty_run.err")"
# Allowed, and unsigned, into the folder of the signed release: the change is
# outside the sources, so the bytes are the commit's.
release_or_stop "$work/plain-run" PATH="$quick_path" KZ_DIST="$signed" KZ_ALLOW_DIRTY=1
for report in "$work/plain-run.out" "$signed/BUILDINFO"; do
    says "$report" "Commit: $describe-dirty ($commit)" "$(basename "$report") marks the release dirty"
done
in_tree checkout -q README.md
[ "$(cd "$signed" && ls -A)" = "$(printf '%s\n' BUILDINFO "$EXE")" ] &&
    pass "an unsigned release after a signed one leaves only the exe and BUILDINFO" ||
    fail "an unsigned release after a signed one leaves: $(cd "$signed" && echo $(ls -A))"
# With the throwaway certificate as root, so that a signature there would pass.
osslsigncode verify -CAfile "$certs/signer.pem" -in "$signed/$EXE" >/dev/null 2>&1 &&
    fail "the unsigned release carries a signature" ||
    pass "the unsigned release carries no signature"
cmp "$signed/$EXE" "$reference" &&
    pass "the signed release's $UNSIGNED is the unsigned release byte for byte" ||
    fail "the signed release's $UNSIGNED differs from the unsigned release"
osslsigncode remove-signature -in "$work/signed.exe" -out "$work/removed.exe" >/dev/null 2>&1 &&
    cmp "$work/removed.exe" "$reference" &&
    pass "the signed exe without its signature is the unsigned release byte for byte" ||
    fail "the signed exe without its signature differs from the unsigned release:" \
        "$(cmp -l "$work/removed.exe" "$reference" 2>&1 | head -n 5 | tr '\n' ' ')"

# --- signing inputs ---------------------------------------------------------------

# The releases below are about the inputs.
built() { [ -s "$quick/calls" ]; }

# good_input NAME [VAR=VALUE...]: with the throwaway certificate and its
# password unless the settings say otherwise, release.sh signs and the
# signature verifies.
good_input() {
    local name=$1
    shift
    local dist="$work/good/$name" logs="$work/good/$name-run"
    mkdir -p "$dist"
    if release "$logs" PATH="$quick_path" KZ_DIST="$dist" KZ_SIGN_PKCS12="$certs/signer.p12" \
        KZ_SIGN_PASSWORD_FILE="$certs/password" "$@" &&
        osslsigncode verify -CAfile "$certs/signer.pem" -in "$dist/$EXE" >/dev/null 2>&1; then
        pass "$name: signed"
    else
        fail "$name: not signed: $(tail -n 1 "$logs.err")"
    fi
}
good_input "password file with an empty last line" KZ_SIGN_PASSWORD_FILE="$certs/trailing-empty-line"
good_input "password file with a lone CR at the end" KZ_SIGN_PASSWORD_FILE="$certs/old-mac-line-end"
good_input "password of two lines" KZ_SIGN_PKCS12="$certs/multi-line.p12" \
    KZ_SIGN_PASSWORD_FILE="$certs/multi-line-password"
good_input "PKCS#12 file of an older tool" KZ_SIGN_PKCS12="$certs/legacy.p12"
good_input "the key's certificate not first, nor tied to the key" KZ_SIGN_PKCS12="$certs/key-among-certificates.p12"

mkdir -p "$work/folder-password"
# bad_input NAME WHEN EXPECTED [VAR=VALUE...]: with the good certificate and
# password unless the settings say otherwise, release.sh must end with exit
# code 1 and EXPECTED (a pattern) as its one error line, WHEN "before" or
# "after" the build, and leave its output folder, which holds an earlier
# unsigned release, as it was.
bad_input() {
    local name=$1 when=$2 expected=$3
    shift 3
    local dist="$work/bad/$name" logs="$work/bad/$name-run" rc=0
    mkdir -p "$dist"
    cp "$reference" "$dist/$EXE"
    rm -f "$quick/calls"
    release "$logs" PATH="$quick_path" KZ_DIST="$dist" KZ_SIGN_PKCS12="$certs/signer.p12" \
        KZ_SIGN_PASSWORD_FILE="$certs/password" "$@" || rc=$?
    local errors happened=before
    errors=$(grep '^release.sh: ' "$logs.err" || true)
    built && happened=after
    if [ $rc -ne 1 ]; then
        fail "$name: exit code $rc, not 1"
    elif [ "$(grep -c . <<<"$errors")" -ne 1 ] || [[ $errors != $expected ]]; then
        fail "$name: the error is \"$errors\", not \"$expected\""
    elif [ "$happened" != "$when" ]; then
        fail "$name: stopped $happened the build, not $when"
    elif [ "$(cd "$dist" && ls -A)" != "$EXE" ] || ! cmp -s "$dist/$EXE" "$reference"; then
        fail "$name: the output folder changed: $(cd "$dist" && echo $(ls -A))"
    else
        pass "$name: $errors"
    fi
}

# Signing settings without the certificate: a misspelt or forgotten name.
bad_input "password file without certificate" before \
    "release.sh: KZ_SIGN_PKCS12 is not set, but KZ_SIGN_PASSWORD_FILE is: signing needs the certificate file" \
    KZ_SIGN_PKCS12=
bad_input "time-stamp server without certificate" before \
    "release.sh: KZ_SIGN_PKCS12 is not set, but KZ_SIGN_TIMESTAMP_URL is: signing needs the certificate file" \
    KZ_SIGN_PKCS12= KZ_SIGN_PASSWORD_FILE= KZ_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/
bad_input "misspelt certificate setting" before \
    "release.sh: KZ_SIGN_PKSC12 is not a setting of release.sh (signing takes KZ_SIGN_PKCS12 KZ_SIGN_PASSWORD_FILE KZ_SIGN_TIMESTAMP_URL)" \
    KZ_SIGN_PKCS12= KZ_SIGN_PKSC12="$certs/signer.p12"
bad_input "missing certificate" before "release.sh: no certificate file at $certs/none.p12 (KZ_SIGN_PKCS12)" \
    KZ_SIGN_PKCS12="$certs/none.p12"
bad_input "password file not given" before \
    "release.sh: KZ_SIGN_PASSWORD_FILE is not set: the certificate's password is read from that file" \
    KZ_SIGN_PASSWORD_FILE=
bad_input "missing password file" before \
    "release.sh: cannot read the password file $certs/none (KZ_SIGN_PASSWORD_FILE)" \
    KZ_SIGN_PASSWORD_FILE="$certs/none"
bad_input "folder as password file" before \
    "release.sh: cannot read the password file $work/folder-password (KZ_SIGN_PASSWORD_FILE)" \
    KZ_SIGN_PASSWORD_FILE="$work/folder-password"
for file in empty-password line-ends-only byte-order-mark-only; do
    bad_input "password file $file" before \
        "release.sh: the password file $certs/$file holds no password (KZ_SIGN_PASSWORD_FILE)" \
        KZ_SIGN_PASSWORD_FILE="$certs/$file"
done
bad_input "password and another line" before \
    "release.sh: wrong password for the certificate $certs/signer.p12 (the password file holds more than one line: osslsigncode takes them all as the password)" \
    KZ_SIGN_PASSWORD_FILE="$certs/two-line-password"
bad_input "wrong password" before "release.sh: wrong password for the certificate $certs/signer.p12" \
    KZ_SIGN_PASSWORD_FILE="$certs/wrong-password"
bad_input "password in the encoding of OpenSSL before 1.1" before \
    "release.sh: wrong password for the certificate $certs/old-encoding.p12" \
    KZ_SIGN_PKCS12="$certs/old-encoding.p12" KZ_SIGN_PASSWORD_FILE="$certs/old-encoding-password"
bad_input "not a PKCS#12 file" before "release.sh: cannot read $certs/signer.pem as a PKCS#12 file (*)" \
    KZ_SIGN_PKCS12="$certs/signer.pem"
bad_input "certificate without key" before "release.sh: no key in $certs/no-key.p12: it holds no private key to sign with" \
    KZ_SIGN_PKCS12="$certs/no-key.p12"
bad_input "key without certificate" before \
    "release.sh: no certificate for the key in $certs/no-certificate.p12 (it holds 0 certificates, none of them the key's)" \
    KZ_SIGN_PKCS12="$certs/no-certificate.p12"
bad_input "certificate not for code signing" before \
    "release.sh: the certificate in $certs/web.p12 is not for code signing (extended key usage:\
 TLS Web Server Authentication, TLS Web Client Authentication)" \
    KZ_SIGN_PKCS12="$certs/web.p12"
bad_input "code-signing certificate beside another key's" before \
    "release.sh: the certificate in $certs/web-key-signer-beside.p12 is not for code signing (extended key usage:\
 TLS Web Server Authentication, TLS Web Client Authentication)" \
    KZ_SIGN_PKCS12="$certs/web-key-signer-beside.p12"
# No server listens on the discard port here: osslsigncode cannot get its time stamp.
bad_input "time stamp server unreachable" after "release.sh: osslsigncode could not sign the launcher: *127.0.0.1:9*" \
    KZ_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/
bad_input "osslsigncode failing halfway" after \
    "release.sh: osslsigncode could not sign the launcher: Signing failed: the stand-in never signs" \
    PATH="$failing:$quick_path"

# What osslsigncode itself makes of these inputs, signing the unsigned exe
# directly: release.sh's verdicts above must be the signer's.
while read -r p12 password_file verdict; do
    rm -f "$work/direct.exe"
    osslsigncode sign -pkcs12 "$certs/$p12" -readpass "$certs/$password_file" -in "$reference" \
        -out "$work/direct.exe" >/dev/null 2>&1 && got=signs || got=refuses
    [ "$got" = "$verdict" ] && pass "osslsigncode itself $verdict with $p12 and $password_file" ||
        fail "osslsigncode itself $got with $p12 and $password_file, not as release.sh reads them"
done <<END
signer.p12 windows-password signs
signer.p12 trailing-empty-line signs
signer.p12 old-mac-line-end signs
multi-line.p12 multi-line-password signs
key-among-certificates.p12 password signs
signer.p12 two-line-password refuses
signer.p12 empty-password refuses
signer.p12 line-ends-only refuses
old-encoding.p12 old-encoding-password refuses
no-key.p12 password refuses
no-certificate.p12 password refuses
END

# No password on any command line, nor in any output.
grep -q '^osslsigncode ' "$recorder/calls" && grep -q '^openssl ' "$recorder/calls" &&
    ! grep -qF -e "$PASSWORD" -e "second line" -e "pässwörd" "$recorder/calls" &&
    pass "no password on the command line of any openssl or osslsigncode call ($(grep -c '' "$recorder/calls") calls)" ||
    fail "a password is on a command line: $(grep -F -e "$PASSWORD" -e "second line" -e "pässwörd" "$recorder/calls" | head -n 1)"
grep -rqF "$PASSWORD" "$work"/*.out "$work"/*.err "$work/good" "$work/bad" "$signed/BUILDINFO" &&
    fail "the password shows in release.sh's output" || pass "the password shows nowhere in release.sh's output"

# --- the signed exe under Wine --------------------------------------------------

# The launch and resource tests, run on the signed exe instead of the one built
# with them; and once on an exe that is not there, which must fail, so that a
# test that ignored the exe it is given could not pass here.
kz_build windows launch_e2e_tests resource_tests desktop_keeper >/dev/null
unset DISPLAY
kz_start_wine
trap cleanup EXIT
kz_keep_desktop build/windows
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
