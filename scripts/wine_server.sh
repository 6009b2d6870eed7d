# Sourced: the Wine server of a prefix, found and sampled on the unix side,
# and what tells a spin (the CPU used without one system call) from a server
# at work. For scripts/wine_server_watch.sh and tests/wine/own_server.sh.

KZ_CLOCK_TICKS=$(getconf CLK_TCK)

# kz_server_of_prefix PREFIX: the pid of the wineserver whose working folder
# is named after the prefix's device and inode; nothing when none runs.
kz_server_of_prefix() {
    local dev ino folder pid
    read -r dev ino < <(stat -L -c '%d %i' "$1" 2>/dev/null) || return 0
    folder=$(printf 'server-%x-%x' "$dev" "$ino")
    for pid in $(pgrep -u "$(id -u)" wineserver || true); do
        [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$folder" ] && { echo "$pid"; return 0; }
    done
    return 0
}

# kz_server_sample PID: "CPU_TICKS CALLS": its user and system time, then what
# shows system calls (voluntary context switches: a blocking call; read and
# write calls: every request and reply), joined by commas. Fails when the
# process is gone.
kz_server_sample() {
    local fields calls
    fields=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$fields" ] || return 1
    calls=$({ awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status" &&
        awk '/^sysc[rw]:/ { print $2 }' "/proc/$1/io"; } 2>/dev/null | tr '\n' ',')
    set -- $fields
    echo "$((${12} + ${13})) $calls"
}

# kz_server_spun FIRST SECOND MS: true when two samples MS milliseconds apart
# show a spin. On a loaded machine a spinning process gets a small share of
# a core: a tenth of one is plenty for a server that makes no call at all,
# and a server that waits uses none.
kz_server_spun() {
    local cpu_a calls_a cpu_b calls_b
    read -r cpu_a calls_a <<<"$1"
    read -r cpu_b calls_b <<<"$2"
    [ -n "$calls_a" ] && [ "$calls_a" = "$calls_b" ] &&
        [ $(((cpu_b - cpu_a) * 1000 * 10)) -ge $(($3 * KZ_CLOCK_TICKS)) ]
}
