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

# The Debian releases these scripts know, and what differs between them: the
# two released ones, which the test command runs by default, and the next
# Debian (sid), which a maintainer names before a release or after a
# toolchain update.
KZ_KNOWN_RELEASES="12 13"
KZ_NEXT_RELEASE=sid
KZ_GENERATIONS_TOLD="${KZ_KNOWN_RELEASES// / and }, and $KZ_NEXT_RELEASE for the next Debian"
kz_codename() {
    case "$1" in
        12) echo bookworm ;;
        13) echo trixie ;;
        sid) echo sid ;;
        *) echo "Debian $1 is not a release these scripts know ($KZ_GENERATIONS_TOLD)" >&2; return 1 ;;
    esac
}

# The generation an os-release file describes (12, 13, sid). A release has a
# VERSION_ID; testing and sid have none, only the codename of the release
# they lead to: a known release's codename is that release (13 before it
# shipped), any other the next Debian. Any other system is named, with what
# is known, and refused.
# Usage: kz_os_release_generation [FILE] (/etc/os-release by default)
kz_os_release_generation() {
    local file=${1:-/etc/os-release} id version codename name generation=""
    # Read in a subshell of its own: the file is sourced, and set -u holds there.
    read -r id version codename < <(
        # shellcheck disable=SC1090
        . "$file" 2>/dev/null
        echo "${ID:--} ${VERSION_ID:--} ${VERSION_CODENAME:--}"
    ) || true
    name=$(. "$file" 2>/dev/null && echo "${PRETTY_NAME:-${ID:-}}") || name=""
    if [ "$id" = debian ]; then
        if [ "${version:--}" != - ]; then
            generation=${version%%.*}
        else
            case "$codename" in
                bookworm) generation=12 ;;
                trixie) generation=13 ;;
                - | "") generation="" ;;
                *) generation=$KZ_NEXT_RELEASE ;;
            esac
        fi
    fi
    if [ -z "$generation" ] || ! kz_codename "$generation" >/dev/null 2>&1; then
        echo "This host runs ${name:-an unknown system}: these scripts know Debian $KZ_GENERATIONS_TOLD ($file)" >&2
        return 1
    fi
    echo "$generation"
}

# This machine's generation: package names and the generation the host's own
# builds and Wine belong to.
kz_host_release() {
    kz_os_release_generation /etc/os-release
}

# Wine's server: Debian 12 and 13 put a launcher for it on the PATH; sid's
# Wine has it only in Wine's library folder. That folder goes at the end of
# PATH, so that `wine` and Wine's other commands stay Debian's own. Every
# script that runs wineserver finds it here.
KZ_WINE_LIBRARY_FOLDERS=${KZ_WINE_LIBRARY_FOLDERS:-"/usr/lib/x86_64-linux-gnu/wine /usr/lib/wine"}
kz_find_wineserver() {
    command -v wineserver >/dev/null && return 0
    local folder
    for folder in $KZ_WINE_LIBRARY_FOLDERS; do
        if [ -x "$folder/wineserver" ] && [ ! -d "$folder/wineserver" ]; then
            export PATH="$PATH:$folder"
            return 0
        fi
    done
    return 1
}
kz_find_wineserver || true

# As kz_find_wineserver, saying where it looked when there is none (Wine
# installed since this shell began finds it now).
kz_need_wineserver() {
    kz_find_wineserver && return 0
    echo "There is no wineserver on the PATH nor in Wine's library folder (${KZ_WINE_LIBRARY_FOLDERS// /, }):" \
        "is Wine installed?" >&2
    return 1
}

# The Windows side's build and its tests under Wine, on every generation:
# the cross toolchain, Wine and the virtual display. Nothing in the test
# suites runs xauth, x11-utils or ImageMagick.
KZ_WINDOWS_PACKAGES=(
    cmake ninja-build googletest python3
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    wine wine64 xvfb fonts-wine mount
)
# The demo: the cross toolchain, Wine and a display, and no test framework
# (it builds the preset "demo": the launcher, the stand-ins and its driver).
KZ_DEMO_PACKAGES=(
    cmake ninja-build
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    wine wine64 xvfb fonts-wine
)
# The documentation's pictures (scripts/docs_pictures.sh) are made smaller
# with ImageMagick.
KZ_PICTURE_PACKAGES=(imagemagick)
# Everything the test command needs on the host (bats runs the tests of these
# scripts): the native side's clang runtime is named after each release's
# clang.
kz_packages_for() {
    local clang_rt
    kz_codename "$1" >/dev/null || return 1
    case "$1" in
        12) clang_rt=libclang-rt-14-dev ;;
        13) clang_rt=libclang-rt-19-dev ;;
        # sid's default clang moves: the package that follows it.
        sid) clang_rt=libclang-rt-dev ;;
    esac
    # faketime and hostname: the reproducibility check's, installed with the
    # rest before the steps run at once.
    echo "${KZ_WINDOWS_PACKAGES[*]} ${KZ_PICTURE_PACKAGES[*]} clang $clang_rt libgtest-dev libbenchmark-dev osslsigncode openssl bats faketime hostname"
}
KZ_HOST_RELEASE=$(kz_host_release 2>/dev/null) || KZ_HOST_RELEASE=""
KZ_PACKAGES=()
[ -n "$KZ_HOST_RELEASE" ] && read -r -a KZ_PACKAGES <<<"$(kz_packages_for "$KZ_HOST_RELEASE")"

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

# Asks for sudo once, up front, for a run that will need root for $1 (and
# keeps it while the run lasts); as root, nothing.
kz_need_root() {
    [ "$(id -u)" -eq 0 ] && return 0
    if ! command -v sudo >/dev/null; then
        echo "$1 needs root: run as root, or install sudo" >&2
        return 1
    fi
    [ -n "${KZ_SUDO_KEPT:-}" ] && return 0
    echo "sudo is needed for $1"
    sudo -v || { echo "sudo refused: $1 needs root" >&2; return 1; }
    export KZ_SUDO_KEPT=1
    # sudo forgets after 15 minutes; a run lasts longer.
    local run=$$
    (
        exec </dev/null >/dev/null 2>&1
        beats=0
        while [ -d "/proc/$run" ]; do
            sleep 1
            beats=$((beats + 1))
            [ $((beats % 60)) -eq 0 ] && sudo -n -v
        done
    ) &
}

# The packages of those given that are not installed, one a line.
kz_missing_packages() {
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            echo "$package"
    done
}

# apt-get as root, non-interactive through sudo too, waiting a while for a
# lock that another apt holds (unattended upgrades on a fresh machine). One
# of ours at a time: steps of a run install at once on a fresh machine, and
# two apt-get runs that rebuild apt's caches at once break them ("Problem
# renaming the file /var/cache/apt/srcpkgcache.bin...", seen on a fresh
# Debian 13).
kz_apt_get() {
    $(kz_sudo) flock -w 900 /var/lib/apt/.kz-apt-get.lock \
        env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3 "$@"
}

# The package lists, once a run.
kz_apt_update() {
    [ -n "${KZ_APT_UPDATED:-}" ] && return 0
    kz_apt_get update -qq || { echo "apt-get update failed: see its errors above" >&2; return 1; }
    export KZ_APT_UPDATED=1
}

# Installs with apt-get only the packages that are missing: those given, or
# all of KZ_PACKAGES.
kz_install_packages() {
    local missing wanted=("$@")
    if [ ${#wanted[@]} -eq 0 ]; then
        kz_host_release >/dev/null || return 1
        wanted=("${KZ_PACKAGES[@]}")
    fi
    missing=$(kz_missing_packages "${wanted[@]}")
    [ -z "$missing" ] && return 0
    kz_host_release >/dev/null || return 1
    kz_need_root "installing ${missing//$'\n'/ }" || return 1
    echo "Installing: ${missing//$'\n'/ }"
    kz_apt_update
    # shellcheck disable=SC2086
    kz_apt_get install -y -qq --no-install-recommends $missing
}

# Sizes, in MiB, that the commands write below build/ (measured on Debian 12
# and 13: a root 1.9 GB, a Wine prefix 0.7 to 0.8 GB, a generation's builds
# 0.22 to 0.28 GB, with room for its Wine sessions' prefixes), and the free
# space the launcher asks for beside a package (4 GB, as Windows counts them:
# GiB) in every setup the tests and the demo run.
KZ_ROOT_MB=2048
KZ_PREFIX_MB=820
KZ_BUILDS_MB=300
KZ_LAUNCHER_NEEDS_MB=4096

# MiB as the launcher shows GB (GiB), one decimal.
kz_gb() {
    awk -v mb="$1" 'BEGIN { printf "%.1f", mb / 1024 }'
}

# kz_check_free_space WHO FOLDER MB:WHAT...: the disk of FOLDER (or of the
# nearest folder above it that is there) must have the sum of the MBs free.
# Says in one line what WHO needs, for what, and what is free; fails when
# less is free.
kz_check_free_space() {
    local who=$1 folder=$2 shown=${2#"$KZ_ROOT"/}/ need=0 part parts="" free
    shift 2
    for part in "$@"; do
        need=$((need + ${part%%:*}))
        parts+="${parts:+, }${part#*:} $(kz_gb "${part%%:*}") GB"
    done
    while [ ! -d "$folder" ]; do folder=$(dirname "$folder"); done
    free=$(df -Pk -- "$folder" | awk 'NR == 2 { print int($4 / 1024) }')
    if [ -z "$free" ]; then
        echo "Could not read the free space of $shown (df)" >&2
        return 1
    fi
    if [ "$free" -lt "$need" ]; then
        echo "Not enough free space: $who needs about $(kz_gb "$need") GB free on the disk of $shown ($parts);" \
            "$(kz_gb "$free") GB are free there" >&2
        return 1
    fi
    echo "Free space: $(kz_gb "$free") GB on the disk of $shown; $who needs about $(kz_gb "$need") GB ($parts)"
}

# Shows, on stderr, the compiler's (or CMake's) own error lines from the
# build log $1, which a quiet build would otherwise hide.
kz_show_build_errors() {
    local log=$1 lines
    lines=$(grep -E -m 8 ': (fatal )?error|^FAILED:|CMake Error|No space left|^ninja: error|undefined reference' "$log" || true)
    [ -n "$lines" ] || lines=$(tail -n 5 "$log")
    echo "$lines" >&2
}

# The build folder of configure preset $1, relative to the tree (CMakePresets.json).
kz_preset_folder() {
    awk -v name="\"$1\"" '
        $1 == "\"name\":" && $2 ~ "^" name { found = 1 }
        found && $1 == "\"binaryDir\":" { sub(/^.*\$\{sourceDir\}\//, ""); sub(/".*/, ""); print; exit }' \
        "$KZ_ROOT/CMakePresets.json"
}

# A build folder that CMake made for another place (the tree moved or copied
# with its build/) is refused by CMake: it is made afresh, saying so.
kz_forget_moved_build() {
    local folder cache made_in made_for
    folder=$(kz_preset_folder "$1")
    [[ $folder == build/?* && $folder != *..* ]] || return 0
    cache="$KZ_ROOT/$folder/CMakeCache.txt"
    [ -f "$cache" ] || return 0
    made_in=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")
    made_for=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
    [ "$made_in" = "$KZ_ROOT/$folder" ] && [ "$made_for" = "$KZ_ROOT" ] && return 0
    echo "$folder was made for the tree in ${made_for:-another folder}: making it afresh here" >&2
    rm -rf --one-file-system "${KZ_ROOT:?}/$folder"
}

# Builds preset $1 (its targets $2..., or all). On failure its error lines
# are repeated on stderr, so a caller that discards the output still says
# why, and its whole output is kept in build/ (a log of each build's own:
# two builds of a preset may run at once).
kz_build() {
    local preset=$1 log status targets=()
    shift
    [ $# -eq 0 ] || targets=(--target "$@")
    mkdir -p "$KZ_ROOT/build"
    log=$(mktemp "$KZ_ROOT/build/$preset-build.XXXXXX.log")
    kz_forget_moved_build "$preset"
    # The status through a file: a failing pipe would end a caller under
    # errexit and pipefail before the error lines are shown.
    {
        status=0
        { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" "${targets[@]}"; } 2>&1 || status=$?
        echo "$status" >"$log.status"
    } | tee "$log" || true
    status=$(cat "$log.status" 2>/dev/null || echo 1)
    rm -f "$log.status"
    if [ "$status" -ne 0 ]; then
        echo "The $preset build failed (its log: ${log#"$KZ_ROOT"/}):" >&2
        kz_show_build_errors "$log"
    else
        rm -f "$log"
    fi
    return "$status"
}

# Builds the release launcher of the source tree in $1 into $1/build/release,
# quietly unless it fails.
kz_build_release() {
    local log status=0
    log=$(mktemp "${TMPDIR:-/tmp}/kz-build.XXXXXX")
    (cd "$1" && cmake --preset release && cmake --build --preset release) >"$log" 2>&1 || status=$?
    if [ $status -ne 0 ]; then
        echo "The release build of $1 failed:" >&2
        kz_show_build_errors "$log"
    fi
    rm -f "$log"
    return $status
}

# kz_check_release_size RELEASE SIZE DOC: the release exe's SIZE (bytes) must
# be the one DOC states for Debian RELEASE's toolchain, and at most the bound
# beside it, in a row "| Debian 12 | 94,720 bytes | at most 96 KiB ... |".
kz_check_release_size() {
    local release=$1 size=$2 doc=$3 shown stated bound
    shown=$(sed -e ':again' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 't again' <<<"$size")
    stated=$(sed -n "s/^| *Debian $release *| *\([0-9][0-9,]*\) bytes *|.*/\1/p" "$doc")
    if [ "$(grep -c . <<<"$stated")" -ne 1 ]; then
        echo "Release size: ${doc#"$KZ_ROOT"/} states no single size for Debian $release's release exe" \
            "(a line \"| Debian $release | $shown bytes |\"); this commit builds $shown bytes" >&2
        return 1
    fi
    if [ "${stated//,/}" != "$size" ]; then
        echo "Release size: FAILED, ${doc#"$KZ_ROOT"/} states $stated bytes for Debian $release's release exe;" \
            "this commit builds $shown bytes" >&2
        return 1
    fi
    bound=$(sed -n "s/^| *Debian $release *| *[0-9][0-9,]* bytes *| *at most \([0-9][0-9]*\) KiB.*/\1/p" "$doc")
    if [ "$(grep -c . <<<"$bound")" -ne 1 ]; then
        echo "Release size: ${doc#"$KZ_ROOT"/} states no bound for Debian $release's release exe" \
            "(a line \"| Debian $release | $shown bytes | at most N KiB |\")" >&2
        return 1
    fi
    if [ "$size" -gt $((bound * 1024)) ]; then
        echo "Release size: FAILED, $shown bytes is more than the $bound KiB ${doc#"$KZ_ROOT"/} allows" \
            "Debian $release's toolchain" >&2
        return 1
    fi
    echo "Release size: $shown bytes, as ${doc#"$KZ_ROOT"/} states for Debian $release (at most $bound KiB)."
}

# --- one run at a time, and a stop that stops everything ----------------------

# Takes this tree's run lock (build/run.lock) for as long as this script
# lives, then ends what a killed run left behind. Another run holding it:
# says so in a line and fails. Scripts this one starts share its lock.
# The lock is held by a small keeper process rather than a descriptor of
# ours, so that no Wine server or display we start can carry it off.
kz_lock_tree() {
    [ "${KZ_TREE_LOCKED:-}" = "$KZ_ROOT" ] && return 0
    mkdir -p "$KZ_ROOT/build"
    local lock="$KZ_ROOT/build/run.lock" holder="" reply="" tries=0 keeper_fd
    while :; do
        # The keeper writes our PID into the lock, answers, and stays while
        # we live; once we are gone (even by KILL) it ends what our steps
        # left running.
        exec {keeper_fd}< <(exec flock -n -E 75 "$lock" bash -c '
            echo "$1" >"$2"
            echo locked
            exec >/dev/null 2>&1 </dev/null
            while [ -d "/proc/$1" ]; do sleep 1; done
            [ -f "$3" ] && while read -r group; do kill -KILL -- "-$group"; done <"$3"
            rm -f "$3"' bash "$$" "$lock" "$KZ_ROOT/build/run.steps")
        reply=""
        read -r -t 30 -u "$keeper_fd" reply || true
        exec {keeper_fd}<&-
        [ "$reply" = locked ] && break
        holder=$(cat "$lock" 2>/dev/null || true)
        tries=$((tries + 1))
        # A run that has just ended lets go within a second.
        if [ -n "$holder" ] && [ -d "/proc/$holder" ] || [ $tries -ge 5 ]; then
            echo "Another run is going in this tree (PID ${holder:-unknown}, lock $lock): wait for it, or stop it" >&2
            return 1
        fi
        sleep 1
    done
    export KZ_TREE_LOCKED="$KZ_ROOT"
    kz_end_leftovers
}

# Unmounts the free-space tests' volume (tests/wine/small_volume.sh) where
# it is mounted: ctest unmounts it after those tests, but not when it is
# ended before. False when nothing was mounted there.
kz_end_small_volume() {
    local volume="$KZ_ROOT/build/windows/small_volume"
    [ "$(id -u)" -eq 0 ] && mountpoint -q "$volume" 2>/dev/null || return 1
    umount "$volume" 2>/dev/null || umount -l "$volume"
}

# Ends what a run that was killed left in build/: its Wine servers (and the
# programs in them) and the free-space tests' volume. Only with the tree's
# lock held, so nothing of a live run is touched.
kz_end_leftovers() {
    local prefix volume ended=()
    kz_find_wineserver || true
    for prefix in "$KZ_ROOT/build/wineprefix" "$KZ_ROOT/build/wineprefix-managed" "$KZ_ROOT"/build/wine-sessions/*; do
        [ -d "$prefix" ] || continue
        WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1 && ended+=("the Wine server of ${prefix#"$KZ_ROOT"/}")
    done
    # The sessions' prefixes are made afresh by each run.
    rm -rf "$KZ_ROOT/build/wine-sessions"
    kz_end_small_volume && ended+=("the volume at build/windows/small_volume")
    [ ${#ended[@]} -eq 0 ] || echo "Ended what a stopped run left: $(IFS=,; echo "${ended[*]}" | sed 's/,/, /g')"
    rm -f "$KZ_ROOT/build/run.steps"
}

KZ_STEP_PIDS=()
# Runs a command in a process group of its own, in the background, and
# waits for it: a signal to this script is acted on at once (bash runs no
# trap while a foreground command runs), and kz_stop_steps ends the whole
# group. A shell function runs in a fresh bash with lib.sh sourced.
kz_run_step() {
    kz_start_step "$@"
    kz_wait_step "$KZ_STEP_PID"
}

# As kz_run_step, named $1, and says how long it took: where a run's time goes.
kz_timed_step() {
    local name=$1 since=$SECONDS status=0
    shift
    kz_run_step "$@" || status=$?
    echo "---- $name: $((SECONDS - since)) s"
    return $status
}

# As kz_run_step, without waiting: the step's PID is in KZ_STEP_PID; wait
# for it with kz_wait_step. With KZ_STEP_LOG set, its output goes to that file.
kz_start_step() {
    [ "${#KZ_STEP_PIDS[@]}" -gt 0 ] || kz_trap_stop
    if [ "$(type -t "$1")" = function ]; then
        set -- bash -c 'source "$0"; "$@"' "$KZ_ROOT/scripts/lib.sh" "$@"
    fi
    # With KZ_STEP_CPU_GROUP set, the step joins that CPU accounting group
    # before it runs anything: every process it starts is counted there, the
    # Wine servers that leave its process group included.
    local start='setpgrp(0, 0);
        if (my $group = $ENV{KZ_STEP_CPU_GROUP}) {
            my $procs;
            open($procs, ">", "$group/cgroup.procs") and print $procs "$$\n";
        }
        delete $ENV{KZ_STEP_CPU_GROUP};
        exec { $ARGV[0] } @ARGV or die "cannot run $ARGV[0]: $!\n"'
    if [ -n "${KZ_STEP_LOG:-}" ]; then
        perl -e "$start" "$@" </dev/null >"$KZ_STEP_LOG" 2>&1 &
    else
        perl -e "$start" "$@" </dev/null &
    fi
    KZ_STEP_PID=$!
    KZ_STEP_PIDS+=("$KZ_STEP_PID")
    [ -z "${KZ_TREE_LOCKED:-}" ] ||
        flock "$KZ_ROOT/build/run.steps.lock" sh -c 'echo "$1" >>"$2"' sh "$KZ_STEP_PID" "$KZ_ROOT/build/run.steps"
}

kz_wait_step() {
    local status=0
    wait "$1" || status=$?
    kz_forget_step "$1"
    return $status
}

kz_forget_step() {
    local kept=() pid
    for pid in "${KZ_STEP_PIDS[@]}"; do
        [ "$pid" = "$1" ] || kept+=("$pid")
    done
    KZ_STEP_PIDS=("${kept[@]}")
    # Steps of several scripts of a run come and go at once.
    [ -f "$KZ_ROOT/build/run.steps" ] &&
        flock "$KZ_ROOT/build/run.steps.lock" sed -i "/^$1\$/d" "$KZ_ROOT/build/run.steps" 2>/dev/null
    return 0
}

# Ends every step still running: TERM to each group, KILL to what is left
# after a few seconds.
kz_stop_steps() {
    local pid tries=0
    [ "${#KZ_STEP_PIDS[@]}" -gt 0 ] || return 0
    for pid in "${KZ_STEP_PIDS[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null || true
    done
    while [ $tries -lt 50 ]; do
        for pid in "${KZ_STEP_PIDS[@]}"; do
            kill -0 -- "-$pid" 2>/dev/null && break
            pid=""
        done
        [ -z "$pid" ] && break
        sleep 0.1
        tries=$((tries + 1))
    done
    for pid in "${KZ_STEP_PIDS[@]}"; do
        kill -KILL -- "-$pid" 2>/dev/null || true
    done
    KZ_STEP_PIDS=()
}

# INT, TERM and HUP stop the steps, then the script (its EXIT trap runs).
kz_trap_stop() {
    trap 'kz_stopped INT 130' INT
    trap 'kz_stopped TERM 143' TERM
    trap 'kz_stopped HUP 129' HUP
}

kz_stopped() {
    trap '' INT TERM HUP
    echo "Stopped ($1): ending what this run started" >&2
    kz_stop_steps
    kz_end_small_volume || true
    exit "$2"
}

# --- steps run at once, each as soon as the steps it needs have passed --------

# kz_step ID TITLE NEEDS COMMAND...: a step of the run, named TITLE in what
# is printed, started once every step in NEEDS (IDs, space-separated) has
# passed; not run when one of them failed. Its output goes to
# build/logs/ID.log, printed whole when it ends: steps run at once, and a log
# read in one piece says what that step did. kz_steps_run runs them.
KZ_STEP_IDS=()
declare -gA KZ_STEP_TITLE=() KZ_STEP_NEEDS=() KZ_STEP_COMMAND=() KZ_STEP_STATE=() KZ_STEP_PID_OF=()
declare -gA KZ_STEP_STARTED=() KZ_STEP_ENDED=()
KZ_STEPS_SINCE=$SECONDS
kz_step() {
    local id=$1 title=$2 needs=$3
    shift 3
    KZ_STEP_IDS+=("$id")
    KZ_STEP_TITLE[$id]=$title
    KZ_STEP_NEEDS[$id]=$needs
    KZ_STEP_COMMAND[$id]=$(printf '%q ' "$@")
    KZ_STEP_STATE[$id]=waiting
}

# Starts every waiting step whose needs have passed; marks those with a need
# that did not pass as not run (and so on down).
kz_steps_start() {
    local id need ready failed_need changed=1
    mkdir -p "$KZ_ROOT/build/logs"
    while [ -n "$changed" ]; do
        changed=""
        for id in "${KZ_STEP_IDS[@]}"; do
            [ "${KZ_STEP_STATE[$id]}" = waiting ] || continue
            ready=1 failed_need=""
            for need in ${KZ_STEP_NEEDS[$id]}; do
                case "${KZ_STEP_STATE[$need]:-}" in
                    passed) ;;
                    waiting | running) ready="" ;;
                    *) failed_need=$need ;;
                esac
            done
            if [ -n "$failed_need" ]; then
                KZ_STEP_STATE[$id]="not run"
                changed=1
                echo "---- ${KZ_STEP_TITLE[$id]}: not run (${KZ_STEP_TITLE[$failed_need]:-$failed_need} did not pass)"
                continue
            fi
            [ -n "$ready" ] || continue
            KZ_STEP_LOG="$KZ_ROOT/build/logs/$id.log"
            kz_cpu_group "$id"
            export KZ_STEP_CPU_GROUP
            eval "kz_start_step ${KZ_STEP_COMMAND[$id]}"
            unset KZ_STEP_CPU_GROUP
            KZ_STEP_LOG=""
            KZ_STEP_PID_OF[$id]=$KZ_STEP_PID
            KZ_STEP_STARTED[$id]=$SECONDS
            KZ_STEP_STATE[$id]=running
            echo "---- ${KZ_STEP_TITLE[$id]}: started"
        done
    done
}

# Runs the steps, as many at once as their needs allow, until all have ended;
# each one's log is printed as it ends. Fails when one did not pass.
kz_steps_run() {
    local id running ended status
    while :; do
        kz_steps_start
        running=()
        for id in "${KZ_STEP_IDS[@]}"; do
            [ "${KZ_STEP_STATE[$id]}" = running ] && running+=("${KZ_STEP_PID_OF[$id]}")
        done
        [ ${#running[@]} -gt 0 ] || break
        ended="" status=0
        wait -n -p ended "${running[@]}" || status=$?
        [ -n "$ended" ] || continue
        kz_forget_step "$ended"
        for id in "${KZ_STEP_IDS[@]}"; do
            [ "${KZ_STEP_PID_OF[$id]:-}" = "$ended" ] || continue
            KZ_STEP_ENDED[$id]=$SECONDS
            [ "$status" -eq 0 ] && KZ_STEP_STATE[$id]=passed || KZ_STEP_STATE[$id]=failed
            echo "==== ${KZ_STEP_TITLE[$id]} (build/logs/$id.log) ===="
            cat "$KZ_ROOT/build/logs/$id.log"
            echo "---- ${KZ_STEP_TITLE[$id]}: $((SECONDS - KZ_STEP_STARTED[$id])) s, ${KZ_STEP_STATE[$id]}"
        done
    done
    # A need that names no step leaves its step waiting.
    for id in "${KZ_STEP_IDS[@]}"; do
        [ "${KZ_STEP_STATE[$id]}" = waiting ] && KZ_STEP_STATE[$id]="not run"
    done
    [ -z "$(kz_steps_not_passed)" ]
}

# The steps that did not pass, by ID, one a line.
kz_steps_not_passed() {
    local id
    for id in "${KZ_STEP_IDS[@]}"; do
        [ "${KZ_STEP_STATE[$id]}" = passed ] || echo "$id"
    done
}

# Sets KZ_STEP_CPU_GROUP to the CPU accounting group of step $1 (cgroup v1
# cpuacct, made below this process's own); to nothing when this machine
# gives none (not root, no cpuacct hierarchy): the table then shows no CPU
# time.
KZ_CPU_GROUPS=""
kz_cpu_group() {
    local base=/sys/fs/cgroup/cpuacct own
    KZ_STEP_CPU_GROUP=""
    [ -w "$base/cgroup.procs" ] || return 0
    if [ -z "$KZ_CPU_GROUPS" ]; then
        own=$(sed -n 's/^[0-9]*:\([^:]*,\)\{0,1\}cpuacct\(,[^:]*\)\{0,1\}://p' /proc/self/cgroup)
        # The groups of runs that are gone, once their last process has
        # ended too (a group that holds one cannot be removed).
        local old
        for old in "$base${own%/}"/kz-steps.*; do
            [ -d "$old" ] && [ ! -d "/proc/${old##*.}" ] || continue
            find "$old" -depth -type d -exec rmdir {} + 2>/dev/null || true
        done
        KZ_CPU_GROUPS="$base${own%/}/kz-steps.$$"
        mkdir -p "$KZ_CPU_GROUPS" 2>/dev/null || { KZ_CPU_GROUPS=""; return 0; }
    fi
    mkdir -p "$KZ_CPU_GROUPS/$1" 2>/dev/null && [ -w "$KZ_CPU_GROUPS/$1/cgroup.procs" ] &&
        KZ_STEP_CPU_GROUP="$KZ_CPU_GROUPS/$1"
    return 0
}

# The user and system CPU seconds that the processes of step $1 used ("- -"
# without accounting).
kz_step_cpu() {
    local group="$KZ_CPU_GROUPS/$1" user sys
    if [ -n "$KZ_CPU_GROUPS" ] && user=$(cat "$group/cpuacct.usage_user" 2>/dev/null) &&
        sys=$(cat "$group/cpuacct.usage_sys" 2>/dev/null); then
        echo "$(((user + 500000000) / 1000000000)) $(((sys + 500000000) / 1000000000))"
    else
        echo "- -"
    fi
}

# Where the time went: each step's start and end, in seconds from the first
# step's start, and its length; steps overlap. With accounting, the CPU
# seconds (user, system) its processes used: the work, which on few cores is
# what the length of a run is made of.
kz_steps_table() {
    local id width=4 start end user sys all_user=0 all_sys=0
    for id in "${KZ_STEP_IDS[@]}"; do
        [ ${#KZ_STEP_TITLE[$id]} -le $width ] || width=${#KZ_STEP_TITLE[$id]}
    done
    echo "Where the time went (seconds from the start; steps run at once; CPU seconds of each step's processes):"
    printf "  %-${width}s %6s %6s %8s %6s %6s  %s\n" step start end seconds user system result
    for id in "${KZ_STEP_IDS[@]}"; do
        read -r user sys < <(kz_step_cpu "$id")
        [ "$user" = - ] || { all_user=$((all_user + user)); all_sys=$((all_sys + sys)); }
        if [ -n "${KZ_STEP_STARTED[$id]:-}" ]; then
            start=$((KZ_STEP_STARTED[$id] - KZ_STEPS_SINCE))
            end=$((${KZ_STEP_ENDED[$id]:-$SECONDS} - KZ_STEPS_SINCE))
            printf "  %-${width}s %6s %6s %8s %6s %6s  %s\n" "${KZ_STEP_TITLE[$id]}" "$start" "$end" $((end - start)) \
                "$user" "$sys" "${KZ_STEP_STATE[$id]}"
        else
            printf "  %-${width}s %6s %6s %8s %6s %6s  %s\n" "${KZ_STEP_TITLE[$id]}" - - - - - "${KZ_STEP_STATE[$id]}"
        fi
    done
    [ -n "$KZ_CPU_GROUPS" ] || all_user=- all_sys=-
    printf "  %-${width}s %6s %6s %8s %6s %6s\n" "the whole run" 0 $((SECONDS - KZ_STEPS_SINCE)) \
        $((SECONDS - KZ_STEPS_SINCE)) "$all_user" "$all_sys"
    kz_forget_cpu_groups
}

# Removes the accounting groups (a group that a process still holds stays).
kz_forget_cpu_groups() {
    [ -n "$KZ_CPU_GROUPS" ] || return 0
    # Those of scripts that the steps ran lie below (the scripts' tests run
    # the test command).
    find "$KZ_CPU_GROUPS" -depth -type d -exec rmdir {} + 2>/dev/null || true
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
    # Ended with this shell, even when it is killed.
    setpriv --pdeathsig KILL Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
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
# the windows, as on a player's desktop. Steps that start at once (a suite's
# sessions, two suites in a root) wait for the one that makes it.
kz_prepare_prefix() {
    export WINEPREFIX="$KZ_ROOT/build/wineprefix${KZ_WINE_MANAGED:+-managed}"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install prompts
    [ -f "$WINEPREFIX/.kz-ready" ] && return 0
    local lock_fd status=0
    mkdir -p "$KZ_ROOT/build"
    exec {lock_fd}>"$WINEPREFIX.lock"
    if ! flock -w 600 "$lock_fd"; then
        echo "The Wine prefix $WINEPREFIX was still being made by another step after 600 s" >&2
        exec {lock_fd}>&-
        return 1
    fi
    [ -f "$WINEPREFIX/.kz-ready" ] || kz_make_prefix || status=$?
    exec {lock_fd}>&-
    return $status
}

kz_make_prefix() {
    echo "Preparing the Wine prefix in $WINEPREFIX"
    kz_need_wineserver || return 1
    # A stop meanwhile ends the server that wineboot started (kz_stop_wine).
    KZ_WINE_STARTED=1
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # wineboot opens windows: on a display of its own when none is given.
    local own_display="" status=0
    if [ -z "${DISPLAY:-}" ]; then
        kz_start_display || return 1
        own_display=$KZ_XVFB_PID
    fi
    # In this shell's process group (--foreground), so that a Ctrl-C reaches them.
    {
        timeout --foreground 300 wineboot -i >/dev/null 2>&1 &&
            timeout --foreground 120 wineserver -w &&
            { [ -n "$KZ_WINE_MANAGED" ] ||
                wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1; } &&
            cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    } || status=1
    timeout 60 wineserver -k || true
    timeout 60 wineserver -w || true
    KZ_WINE_STARTED=""
    if [ -n "$own_display" ]; then
        kill "$own_display" 2>/dev/null || true
        wait "$own_display" 2>/dev/null || true
        KZ_XVFB_PID=""
        unset DISPLAY
    fi
    if [ $status -ne 0 ]; then
        echo "Preparing the Wine prefix in $WINEPREFIX failed" >&2
        return 1
    fi
    touch "$WINEPREFIX/.kz-ready"
}

# kz_shadow_prefix BASE SHADOW: SHADOW becomes a prefix of its own for one
# Wine session, made from the prefix BASE in a moment: BASE's registry and
# users folder copied (programs write them), the rest of drive C linked
# (Wine's own files, which nothing here writes). Each session has its own
# server, registry (the system DPI a test sets), drives and temporary folder.
kz_shadow_prefix() {
    local base=$1 shadow=$2 entry
    rm -rf "$shadow"
    mkdir -p "$shadow/drive_c"
    for entry in "$base"/*.reg "$base/.update-timestamp" "$base/dosdevices"; do
        [ ! -e "$entry" ] || cp -a "$entry" "$shadow/" || return 1
    done
    for entry in "$base/drive_c"/*; do
        [ -e "$entry" ] || continue
        case "${entry##*/}" in
            users) cp -a "$entry" "$shadow/drive_c/" || return 1 ;;
            desktop-kept) ;;
            *) ln -s "$entry" "$shadow/drive_c/" || return 1 ;;
        esac
    done
    touch "$shadow/.kz-ready"
}

# Prints "PID COMMAND" for each Windows program still running in our prefix,
# other than Wine's own (under C:\windows).
kz_leftover_processes() {
    local file pid args
    # One grep for every environment: two programs a process are slow on a
    # loaded machine. Without the prefix in its own, it does not find itself.
    while IFS= read -r file; do
        pid=${file#/proc/} pid=${pid%/environ}
        args=$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null) || continue
        case "${args,,}" in
            *.exe*) ;;
            *) continue ;;
        esac
        case "${args,,}" in
            'c:\windows\'* | *desktop_keeper.exe' '*) continue ;;
        esac
        echo "$pid $args"
    done < <(WINEPREFIX='' grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null || true)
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

# Wine closes its desktop a second after the last program using it has ended,
# and the next program that needs one starts it again: the desktop process
# then has that program's standard error (Wine hands every process it starts
# the starter's). A test program whose tests are over would hold ctest's pipe,
# and so be waited for, as long as other tests keep the desktop busy, up to
# its time limit. A program of ours, its output going nowhere, keeps the
# desktop up from before the first test to kz_stop_wine.
# Usage: kz_keep_desktop BUILD_FOLDER (a Windows build, with its tests)
KZ_DESKTOP_KEEPER_PID=""
kz_keep_desktop() {
    local keeper="$1/tests/wine/desktop_keeper.exe" ready="$WINEPREFIX/drive_c/desktop-kept" tries=0
    [ -z "$KZ_DESKTOP_KEEPER_PID" ] || return 0
    rm -f "$ready"
    wine "$keeper" 'C:\desktop-kept' </dev/null >/dev/null 2>&1 &
    KZ_DESKTOP_KEEPER_PID=$!
    while [ ! -e "$ready" ] && [ $tries -lt 300 ] && kill -0 "$KZ_DESKTOP_KEEPER_PID" 2>/dev/null; do
        sleep 0.1
        tries=$((tries + 1))
    done
    [ -e "$ready" ] && return 0
    if kill -0 "$KZ_DESKTOP_KEEPER_PID" 2>/dev/null; then
        echo "Wine's desktop was not up within 30 s of starting $keeper" >&2
    else
        echo "$keeper ended before Wine's desktop was up (is the Windows build there?)" >&2
    fi
    return 1
}

kz_stop_wine() {
    kz_unwatch_wine_server
    if [ -n "$KZ_DESKTOP_KEEPER_PID" ]; then
        kill -KILL "$KZ_DESKTOP_KEEPER_PID" 2>/dev/null || true
        wait "$KZ_DESKTOP_KEEPER_PID" 2>/dev/null || true
        KZ_DESKTOP_KEEPER_PID=""
    fi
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
    if [ -n "$KZ_WINE_SESSION" ]; then
        rm -rf "$KZ_WINE_SESSION"
        KZ_WINE_SESSION=""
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

# Display, prefix, and one Wine server kept up until kz_stop_wine. Takes the
# tree's run lock unless this run holds it.
# kz_start_wine [SESSION]: the session runs in a prefix of its own
# (kz_shadow_prefix), in the folder SESSION or a new one below
# build/wine-sessions, removed by kz_stop_wine. So sessions run at once, apart,
# and the prefix they are made from is never run in: nothing a session does
# reaches the next.
KZ_WINE_SESSION=""
kz_start_wine() {
    local session=${1:-}
    kz_lock_tree
    trap kz_stop_wine EXIT
    kz_start_display
    kz_prepare_prefix
    if [ -z "$session" ]; then
        mkdir -p "$KZ_ROOT/build/wine-sessions"
        session=$(mktemp -d "$KZ_ROOT/build/wine-sessions/session.XXXXXX")
    fi
    KZ_WINE_SESSION=$session
    kz_shadow_prefix "$WINEPREFIX" "$session" || {
        echo "Could not make the Wine session's prefix $session from $WINEPREFIX" >&2
        return 1
    }
    export WINEPREFIX=$session
    kz_need_wineserver || return 1
    # A server of this prefix that is still up was left by a killed run: it
    # holds no work of ours.
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    local status=0
    wineserver -p || status=$?
    if [ $status -ne 0 ]; then
        echo "The Wine server of $WINEPREFIX did not start (wineserver -p: $status)" >&2
        return 1
    fi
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
    kz_build windows extras >/dev/null
    kz_start_wine
    wine "build/windows/bench/$name.exe" "$@"
}

# The other generation: a root of that Debian release made by mmdebstrap from
# the mirror apt already uses, kept under build/debian<N>/root and reused. Its
# own builds and Wine prefix live in build/debian<N>/build, which it sees as
# the build folder of its copy of this tree (/kz/src); this tree itself is
# also there at its own path, so the host's builds run inside it as they are.

# What runs in a root: the Windows side, and what the reproducibility check
# varies the build with. Missing ones are installed into it as on a host.
kz_root_packages() {
    echo "${KZ_WINDOWS_PACKAGES[*]} faketime hostname procps util-linux"
}

# The URL of the Debian archive that this host's apt takes its release from.
kz_debian_mirror() {
    local suites
    case "$KZ_HOST_RELEASE" in
        "") return 0 ;;
        "$KZ_NEXT_RELEASE") suites="sid unstable" ;;
        *) suites="$(kz_codename "$KZ_HOST_RELEASE") $(. /etc/os-release && echo "${VERSION_CODENAME:-}")" ;;
    esac
    # apt's caches read, never written: an apt-get of another step may be
    # writing them.
    apt-cache -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= policy 2>/dev/null | awk -v suites=" $suites " '
        $2 ~ /^https?:/ && split($3, suite, "/") == 2 && suite[2] == "main" && index(suites, " " suite[1] " ") {
            print $2; exit }'
}

# What makes a root: mmdebstrap, and what it runs as root (mount for the
# root's /proc and /sys, gpg to read the archive's keys), which it only
# recommends.
KZ_ROOT_MAKER_PACKAGES=(mmdebstrap mount gpg)

# Fails, saying why and what to do instead, on a machine where the roots'
# mount and PID namespaces cannot be made (a container without the right to
# make them, a chroot whose / is no mount point).
kz_check_namespaces() {
    local errors
    errors=$($(kz_sudo) unshare --mount --pid --fork --kill-child true 2>&1) && return 0
    echo "This machine cannot make the mount and PID namespaces that the other generation's root runs in" \
        "(${errors//$'\n'/; }): run this host's generation alone with KZ_GENERATIONS=$KZ_HOST_RELEASE" >&2
    return 1
}

# The mounts below $1, as this mount namespace sees them, one a line.
kz_mounts_below() {
    findmnt -rn -o TARGET | awk -v root="$1" 'index($0, root "/") == 1 || $0 == root'
}

# Makes the root of Debian $1 (kept and reused once made). mmdebstrap runs in
# mount and PID namespaces of its own: stopped at any point, its mounts and
# processes go with it. A half-made root is removed, never across a mount.
kz_make_root() {
    local release=$1 codename root stamp mirror mounted log status=0
    codename=$(kz_codename "$release") || return 1
    root="$KZ_ROOT/build/debian$release/root"
    stamp="Debian $release ($codename)"
    [ -f "$root/.kz-ready" ] && [ "$(cat "$root/.kz-ready")" = "$stamp" ] && return 0
    if [ -e "$root" ] || [ -L "$root" ]; then
        mounted=$(kz_mounts_below "$root")
        if [ -n "$mounted" ]; then
            echo "The unfinished Debian $release root $root has mounts below it (${mounted//$'\n'/, }):" \
                "unmount them (umount -R), then run again; nothing was removed" >&2
            return 1
        fi
        if ! $(kz_sudo) rm -rf --one-file-system "$root"; then
            echo "Could not remove the unfinished Debian $release root $root" >&2
            return 1
        fi
    fi
    kz_install_packages "${KZ_ROOT_MAKER_PACKAGES[@]}" || return 1
    mirror=$(kz_debian_mirror)
    if [ -z "$mirror" ]; then
        kz_apt_update
        mirror=$(kz_debian_mirror)
    fi
    [ -n "$mirror" ] || { echo "No Debian mirror found in apt's sources (apt-cache policy)" >&2; return 1; }
    log="$KZ_ROOT/build/debian$release/mmdebstrap.log"
    local packages started=$SECONDS caller=$BASHPID options=() expired
    packages=$(kz_root_packages)
    while :; do
        mkdir -p "$root"
        echo "Making a Debian $release root in $root from $mirror (log: $log)"
        status=0
        $(kz_sudo) unshare --mount --pid --fork --kill-child -- bash "$KZ_ROOT/scripts/in_root.sh" "$caller" make \
            mmdebstrap --variant=apt "${options[@]}" --include="${packages// /,}" "$codename" "$root" "$mirror" \
            >"$log" 2>&1 || status=$?
        # sid's Release file is valid for a week and a mirror may serve an
        # older one: apt accepts it when told to, and the root's apt keeps
        # being told (mmdebstrap writes the option into it).
        expired=$(grep -m 1 -E '^E: Release file for .* is expired' "$log" || true)
        [ $status -ne 0 ] && [ -n "$expired" ] && [ ${#options[@]} -eq 0 ] || break
        echo "The Debian $release Release file at $mirror has expired (apt: ${expired#E: }): making the root" \
            "again with Acquire::Check-Valid-Until false, as apt allows"
        options=(--aptopt='Acquire::Check-Valid-Until "false"')
        mounted=$(kz_mounts_below "$root")
        if [ -n "$mounted" ] || ! $(kz_sudo) rm -rf --one-file-system "$root"; then
            echo "Could not remove the unfinished Debian $release root $root" >&2
            return 1
        fi
    done
    echo "Ran mmdebstrap for the Debian $release root: $((SECONDS - started)) s"
    if [ $status -ne 0 ]; then
        # apt's own reason, not the line that says apt failed.
        local cause
        cause=$(grep -E '^(E|Err):' "$log" | grep -v -E 'apt-get update .* failed|mmdebstrap failed to run' | head -n 2)
        [ -n "$cause" ] || cause=$(grep -v '^I:' "$log" | tail -n 2)
        echo "Making the Debian $release root failed (mmdebstrap: $status): ${cause//$'\n'/ / } (log: $log)" >&2
        return 1
    fi
    # Without mount or gpg mmdebstrap goes on after a warning, its packages'
    # scripts run without /proc: said, not hidden in the log.
    local warned
    warned=$(grep -E '^W: (cannot execute mount|skipping mount|gpg --version failed)' "$log" | head -n 3 || true)
    [ -z "$warned" ] || echo "mmdebstrap warned while making the Debian $release root: ${warned//$'\n'/; } (log: $log)" >&2
    echo "$stamp" | $(kz_sudo) tee "$root/.kz-ready" >/dev/null
}

# Runs a command in the root of Debian $1, from /kz/src, in mount and PID
# namespaces of its own: its mounts are gone, and whatever it started is
# ended, when the command returns, when this shell is stopped, or when it is
# gone (even killed). As the caller's user: root runs only the mounts and
# the package check, so nothing it writes in build/ is root's.
kz_in_root() {
    local release=$1
    shift
    local generation="$KZ_ROOT/build/debian$release"
    if [ ! -f "$generation/root/.kz-ready" ]; then
        echo "There is no Debian $release root in $generation/root: kz_make_root $release makes it" >&2
        return 1
    fi
    mkdir -p "$generation/build"
    local caller=$BASHPID saved_traps
    saved_traps=$(trap -p INT TERM HUP)
    # A run that holds this tree's lock holds the root's build folder (in
    # build/) too: what it runs in the root takes no lock of its own there, so
    # that several of its steps can be in the root at once.
    local locked=""
    [ "${KZ_TREE_LOCKED:-}" != "$KZ_ROOT" ] || locked=1
    $(kz_sudo) env CI="${CI:-}" KZ_TREE_LOCKED_OUTSIDE="$locked" unshare --mount --pid --fork --kill-child -- \
        bash "$KZ_ROOT/scripts/in_root.sh" "$caller" enter "$generation/root" "$generation/build" "$KZ_ROOT" \
        "$(id -u)" "$(id -g)" "$(id -un)" "$@" &
    local pid=$! status=0
    # in_root.sh ends the namespace once this shell is gone.
    trap 'kill -KILL "'"$pid"'" 2>/dev/null; exit 143' INT TERM HUP
    wait "$pid" || status=$?
    trap - INT TERM HUP
    eval "$saved_traps"
    return $status
}
