# Sourced: what the Wine suites' margins and forgiven failures say, for
# wine_tests.sh's summary and test.sh's end table.
#
# A margins file holds a line per test, as the test programs write them
# (tests/wine/support/margins.h): PROGRAM, TEST, its milliseconds, then
# NAME=LONGEST/LIMIT for each bounded wait that got what it waited for,
# tab-separated.

# kz_margins_past_half FILE: a line "past half: PROGRAM TEST: WAIT took
# LONGEST ms of its LIMIT ms (P%)" for each wait that used more than half
# its limit, the closest first.
kz_margins_past_half() {
    awk -F '\t' '{
        for (i = 4; i <= NF; i++) {
            at = match($i, /=[0-9]+\/[0-9]+$/)
            if (!at) continue
            split(substr($i, at + 1), figures, "/")
            if (figures[1] * 2 > figures[2])
                printf "%d\tpast half: %s %s: %s took %d ms of its %d ms (%d%%)\n", figures[1] * 1000 / figures[2],
                    $1, $2, substr($i, 1, at - 1), figures[1], figures[2], figures[1] * 100 / figures[2]
        }
    }' "$1" | sort -t $'\t' -k1,1nr -s | cut -f 2-
}

# kz_margins_summary FILE: how many tests and waits FILE holds, then the
# waits past half their limit.
kz_margins_summary() {
    local past
    past=$(kz_margins_past_half "$1")
    awk -F '\t' -v file="$1" -v past="$(grep -c . <<<"$past")" \
        '{ tests++; waits += NF - 3 } END { printf "Margins: %d tests, %d kinds of wait in them (%s); past half their limit: %d\n", tests, waits, file, past }' "$1"
    [ -z "$past" ] || sed 's/^/  /' <<<"$past"
}

# kz_forgiven_in NAME OUTPUT STATUS: what the test NAME's run (its output in
# the file OUTPUT, its exit status) was forgiven, a line "forgiven: NAME: WHAT"
# each: a process Wine never finished starting, ended by run_test.sh; a spin
# of the Wine server in a run that counts spins as Wine's and passed.
kz_forgiven_in() {
    local name=$1 output=$2 status=$3 count
    count=$(grep -c 'run_test.sh: ended a process Wine never finished starting' "$output" || true)
    [ "$count" -eq 0 ] || echo "forgiven: $name: ended a process Wine never finished starting ($count)"
    if [ "$status" -eq 0 ]; then
        count=$(grep -cE 'own_server.sh: .*: SPIN in round' "$output" || true)
        [ "$count" -eq 0 ] || echo "forgiven: $name: a spin of the Wine server, counted as Wine's ($count)"
    fi
    return 0
}

# kz_end_table TITLE=LOG...: the test command's end table: from each Wine
# suite's log, the waits past half their limit, what was forgiven and what
# the flaw probe showed, under the suite's title.
kz_end_table() {
    local pair title log lines=""
    for pair in "$@"; do
        title=${pair%%=*} log=${pair#*=}
        [ -f "$log" ] || continue
        # A suite with nothing to name is no failure (the test command runs under set -e).
        lines+=$({ grep -E '^ *(past half|forgiven): |^Wine flaw probe: ' "$log" || true; } |
            sed -E "s/^ *(Wine flaw probe: )?/  $title: /")
        lines+=$'\n'
    done
    echo "Margins (waits past half their limit), what was forgiven, what the flaw probe showed:"
    if [ -n "${lines//$'\n'/}" ]; then
        grep . <<<"$lines"
    else
        echo "  nothing: no wait used more than half its limit, nothing was forgiven"
    fi
}
