# Shared by the project's scripts: packages, the virtual display and the Wine
# prefix. Source it; call kz_stop_wine (or rely on its EXIT trap) to stop what
# kz_start_wine started.

KZ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The scripts own their environment. Wine turns Windows file names into unix
# ones with the locale's character set: without a UTF-8 locale (a minimal
# container, env -i) no non-ASCII name can be made.
export LC_ALL=C.UTF-8
unset LANGUAGE
# Wine wants a home; a caller's Wine settings would point it elsewhere.
export HOME="${HOME:-$KZ_ROOT/build/home}"
mkdir -p "$HOME"
unset WINEARCH WINESERVER WINELOADER WINEDLLPATH

# This machine's Debian release (12, 13): package names and the generation
# the host's own builds and Wine belong to.
kz_host_release() {
    (. /etc/os-release && echo "${VERSION_ID%%.*}")
}

# The Windows side: the cross toolchain, Wine and the display. On every
# generation the same names.
KZ_WINDOWS_PACKAGES=(
    cmake ninja-build googletest python3
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    wine wine64 xvfb xauth x11-utils fonts-wine imagemagick mount
)
# Everything the test command needs on the host: the native side's clang
# runtime is named after each release's clang.
kz_packages_for() {
    local clang_rt
    case "$1" in
        12) clang_rt=libclang-rt-14-dev ;;
        13) clang_rt=libclang-rt-19-dev ;;
        *) echo "Debian $1 is not a release these scripts know (12, 13)" >&2; return 1 ;;
    esac
    echo "${KZ_WINDOWS_PACKAGES[*]} clang $clang_rt libgtest-dev libbenchmark-dev osslsigncode openssl"
}
read -r -a KZ_PACKAGES <<<"$(kz_packages_for "$(kz_host_release)")"

# What a release build needs, and no more.
KZ_RELEASE_PACKAGES=(
    cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev
)
# And for a signed release.
KZ_SIGN_PACKAGES=(osslsigncode openssl)

# "sudo" when not root: packages, and making and entering a root.
kz_sudo() {
    [ "$(id -u)" -ne 0 ] && echo sudo
    return 0
}

# Installs with apt-get only the packages that are missing: those given, or
# all of KZ_PACKAGES.
kz_install_packages() {
    local missing=() package wanted=("$@")
    [ ${#wanted[@]} -eq 0 ] && wanted=("${KZ_PACKAGES[@]}")
    for package in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo
    sudo=$(kz_sudo)
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

kz_build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}

# Builds the release launcher of the source tree in $1 into $1/build/release.
kz_build_release() {
    (cd "$1" && cmake --preset release >/dev/null && cmake --build --preset release >/dev/null)
}

KZ_XVFB_PID=""
KZ_WINE_STARTED=""
# Set to 1 by a script that shows its windows on a person's display.
KZ_WINE_MANAGED=""

# Starts an Xvfb of our own unless a display is given.
kz_start_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    local number_file
    number_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    KZ_XVFB_PID=$!
    local tries=0
    until [ -s "$number_file" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 "$KZ_XVFB_PID" 2>/dev/null; then
            echo "Xvfb did not start" >&2
            rm -f "$number_file"
            return 1
        fi
        sleep 0.1
    done
    export DISPLAY=":$(head -n 1 "$number_file")"
    rm -f "$number_file"
}

# A Wine prefix of our own under build/: no window manager (Managed=N), Wine's
# fonts installed. Made once; later runs reuse it. With KZ_WINE_MANAGED=1 a
# prefix of its own where the desktop's window manager decorates and lists
# the windows, as on a player's desktop.
kz_prepare_prefix() {
    export WINEPREFIX="$KZ_ROOT/build/wineprefix${KZ_WINE_MANAGED:+-managed}"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install prompts
    [ -f "$WINEPREFIX/.kz-ready" ] && return 0
    echo "Preparing the Wine prefix in $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    timeout 300 wineboot -i >/dev/null 2>&1
    timeout 120 wineserver -w
    [ -n "$KZ_WINE_MANAGED" ] ||
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    timeout 60 wineserver -k || true
    timeout 60 wineserver -w || true
    touch "$WINEPREFIX/.kz-ready"
}

# Prints "PID COMMAND" for each Windows program still running in our prefix,
# other than Wine's own (under C:\windows).
kz_leftover_processes() {
    local pid args
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
        args=$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null) || continue
        case "${args,,}" in
            *.exe*) ;;
            *) continue ;;
        esac
        case "${args,,}" in
            'c:\windows\'*) continue ;;
        esac
        echo "$pid $args"
    done
}

# Fails when the tests left a program running (after a moment's grace for
# those still on their way out).
kz_check_no_leftovers() {
    local leftovers
    leftovers=$(kz_leftover_processes)
    [ -z "$leftovers" ] && return 0
    sleep 3
    leftovers=$(kz_leftover_processes)
    [ -z "$leftovers" ] && return 0
    echo "Programs left running by the tests:" >&2
    echo "$leftovers" >&2
    return 1
}

kz_stop_wine() {
    kz_unwatch_wine_server
    if [ -n "$KZ_WINE_STARTED" ]; then
        timeout 30 wineserver -k >/dev/null 2>&1 || true
        timeout 30 wineserver -w >/dev/null 2>&1 || true
        KZ_WINE_STARTED=""
    fi
    if [ -n "$KZ_XVFB_PID" ]; then
        kill "$KZ_XVFB_PID" 2>/dev/null || true
        wait "$KZ_XVFB_PID" 2>/dev/null || true
        KZ_XVFB_PID=""
    fi
}

# A server that spins (Wine 10 can, while a job's processes end) would hold
# every later test until its time limit: a watcher kills it, and only it.
KZ_WINE_WATCH_PID=""
kz_watch_wine_server() {
    bash "$KZ_ROOT/scripts/wine_server_watch.sh" "$WINEPREFIX" &
    KZ_WINE_WATCH_PID=$!
}
kz_unwatch_wine_server() {
    [ -n "$KZ_WINE_WATCH_PID" ] || return 0
    kill "$KZ_WINE_WATCH_PID" 2>/dev/null || true
    wait "$KZ_WINE_WATCH_PID" 2>/dev/null || true
    KZ_WINE_WATCH_PID=""
}

# Display, prefix, and one Wine server kept up until kz_stop_wine.
kz_start_wine() {
    trap kz_stop_wine EXIT
    kz_start_display
    kz_prepare_prefix
    wineserver -p
    KZ_WINE_STARTED=1
    kz_watch_wine_server
    # Start Wine's desktop process now, outside any job a test makes.
    timeout 60 wine cmd /c exit >/dev/null 2>&1 || true
    # A test program killed at its time limit cannot put back the system DPI
    # it set: every run starts at 96.
    timeout 60 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1 || true
}

# Builds the Windows side and runs bench/NAME.exe under Wine with the
# remaining arguments.
kz_run_wine_bench() {
    local name=$1
    shift
    kz_install_packages "${KZ_WINDOWS_PACKAGES[@]}"
    kz_build windows >/dev/null
    kz_start_wine
    wine "build/windows/bench/$name.exe" "$@"
}

# The other generation: a root of that Debian release made by mmdebstrap from
# the mirror apt already uses, kept under build/debian<N>/root and reused. Its
# own builds and Wine prefix live in build/debian<N>/build, which it sees as
# the build folder of its copy of this tree (/kz/src); this tree itself is
# also there at its own path, so the host's builds run inside it as they are.
kz_codename() {
    case "$1" in
        12) echo bookworm ;;
        13) echo trixie ;;
        *) echo "Debian $1 is not a release these scripts know (12, 13)" >&2; return 1 ;;
    esac
}

# A root starts with the Windows side and what the reproducibility check
# varies the build with; what the scripts name later is installed into it as
# on a host.
kz_root_packages() {
    echo "${KZ_WINDOWS_PACKAGES[*]} faketime hostname procps util-linux"
}

# The URL of the Debian archive that this host's apt takes its release from.
kz_debian_mirror() {
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    apt-cache policy 2>/dev/null | awk -v suite="$codename/main" '$3 == suite { print $2; exit }'
}

kz_make_root() {
    local release=$1 codename root mirror stamp
    codename=$(kz_codename "$release") || return 1
    root="$KZ_ROOT/build/debian$release/root"
    stamp="Debian $release ($codename)"
    [ -f "$root/.kz-ready" ] && [ "$(cat "$root/.kz-ready")" = "$stamp" ] && return 0
    kz_install_packages mmdebstrap util-linux
    mirror=$(kz_debian_mirror)
    if [ -z "$mirror" ]; then
        $(kz_sudo) apt-get update -qq
        mirror=$(kz_debian_mirror)
    fi
    [ -n "$mirror" ] || { echo "No Debian mirror found in apt's sources" >&2; return 1; }
    echo "Making a Debian $release root in $root from $mirror"
    $(kz_sudo) rm -rf "$root"
    mkdir -p "$root"
    local packages
    packages=$(kz_root_packages)
    $(kz_sudo) mmdebstrap --quiet --variant=apt --include="${packages// /,}" "$codename" "$root" "$mirror"
    echo "$stamp" | $(kz_sudo) tee "$root/.kz-ready" >/dev/null
}

# Runs a command in the root of Debian $1, from /kz/src, in mount and PID
# namespaces of its own: its mounts are gone and whatever it started is ended
# when the command returns.
kz_in_root() {
    local release=$1
    shift
    local generation="$KZ_ROOT/build/debian$release"
    mkdir -p "$generation/build"
    # unshare ignores TERM and INT while it waits: a caller that is stopped
    # ends the namespace with KILL, which ends all that runs in it.
    $(kz_sudo) unshare --mount --pid --fork --kill-child -- \
        bash "$KZ_ROOT/scripts/in_root.sh" "$generation/root" "$generation/build" "$KZ_ROOT" "$@" &
    KZ_ROOT_PID=$!
    trap 'kill -KILL "$KZ_ROOT_PID" 2>/dev/null; exit 143' INT TERM HUP
    local status=0
    wait "$KZ_ROOT_PID" || status=$?
    trap - INT TERM HUP
    return $status
}
