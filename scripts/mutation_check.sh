#!/usr/bin/env bash
# Tests the tests: applies each mutation of a table (tests/mutations/mutations.tsv)
# to a scratch copy of this tree (build/mutants/tree), builds what changed,
# runs only the tests the row names, and prints whether they caught it.
# One mutation at a time: apply, build, run, put back. The copy and its
# builds are kept for the next run; this tree's own files are never changed.
# A row's text that is not found once in its file is "stale". Exits 1 when
# any mutation is missed, stale, timed out or does not build.
# Usage: scripts/mutation_check.sh [--table FILE] [--no-baseline] [--wine10] [NAME...]
#   NAME                 only these rows (default: every row)
#   --table FILE         another table (default tests/mutations/mutations.tsv)
#   --no-baseline        skip the run of the named tests on the unchanged copy
#   --wine10             run the tests named wine10: under a Debian 13 root's
#                        Wine 10 (made first when missing) where this host's
#                        Wine is older; without it they run only under Wine 10
#   KZ_MUTATION_LIMIT    seconds one test run may take (default 900)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
called_from=$PWD
cd "$KZ_ROOT"

table=tests/mutations/mutations.tsv baseline=1 wine10="" names=()
while [ $# -gt 0 ]; do
    case $1 in
        --table)
            [ $# -ge 2 ] || { echo "--table needs a file" >&2; exit 2; }
            table=$2
            [[ $table == /* ]] || table="$called_from/$table"
            shift 2
            ;;
        --no-baseline) baseline="" && shift ;;
        --wine10) wine10=1 && shift ;;
        -*) echo "Unknown option $1 (--table FILE, --no-baseline, --wine10, or names of rows)" >&2 && exit 2 ;;
        *) names+=("$1") && shift ;;
    esac
done
limit=${KZ_MUTATION_LIMIT:-900}
if ! [[ $limit =~ ^[1-9][0-9]*$ ]]; then
    echo "KZ_MUTATION_LIMIT=\"$limit\": give the seconds a test run may take, 1 or more" >&2
    exit 2
fi
[ -f "$table" ] || { echo "No table of mutations at $table" >&2; exit 2; }

# One run at a time: the copy and its builds are shared.
mkdir -p "$KZ_ROOT/build/mutants"
exec {lock_fd}>"$KZ_ROOT/build/mutants/run.lock"
flock -n "$lock_fd" || { echo "Another mutation run is going in this tree: wait for it, or stop it" >&2; exit 1; }

# In the tree, where a root's tests see it at the same path.
work=$(mktemp -d "$KZ_ROOT/build/mutants/work.XXXXXX")
scratch="$KZ_ROOT/build/mutants/tree"
restore=""
# A stopped run puts back what it changed; the copy is refreshed at the next
# run anyway.
trap 'kz_stop_steps; [ -z "$restore" ] || cp "$work/original" "$scratch/$restore"; rm -rf "$work"' EXIT
kz_trap_stop

# The rows as NUL-separated fields, each row checked first: a bad table is
# said in one line per fault before anything is built.
python3 - "$table" "${names[@]}" >"$work/rows" <<'END' || exit 2
import re, sys

table, wanted = sys.argv[1], sys.argv[2:]
escapes = {"n": "\n", "t": "\t", "\\": "\\"}
decode = lambda text: re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(0)), text)
faults, rows, seen = [], [], set()
for number, line in enumerate(open(table, encoding="utf-8"), 1):
    line = line.rstrip("\n")
    if not line.strip() or line.startswith("#"):
        continue
    fields = line.split("\t")
    where = f"{table}:{number}"
    if len(fields) != 6:
        faults.append(f"{where}: {len(fields)} fields, not 6 (name, behaviour, file, text, replacement, tests)")
        continue
    name, behaviour, path, find, replace, tests = fields
    if not re.fullmatch(r"[a-z0-9][a-z0-9-]*", name):
        faults.append(f"{where}: the name \"{name}\" is not lower-case words joined by -")
    elif name in seen:
        faults.append(f"{where}: the name {name} is given twice")
    seen.add(name)
    if not re.fullmatch(r"src/[A-Za-z0-9_./-]+", path) or ".." in path.split("/"):
        faults.append(f"{where}: the file \"{path}\" is not one of src/")
    if not find:
        faults.append(f"{where}: no text to find")
    elif decode(find) == decode(replace):
        faults.append(f"{where}: the replacement is the text itself")
    items = tests.split()
    if not items:
        faults.append(f"{where}: no tests named")
    for item in items:
        kind, _, rest = item.partition(":")
        if kind not in ("native", "wine", "wine10", "bats") or not rest:
            faults.append(f"{where}: \"{item}\" is not native:FILTER, wine:TEST[:FILTER], wine10:TEST[:FILTER] or bats:FILE")
    rows.append((name, behaviour, path, decode(find), decode(replace), tests))
for name in wanted:
    if name not in seen:
        faults.append(f"{table}: no row named {name}")
if not rows and not faults:
    faults.append(f"{table}: no rows")
if faults:
    print("\n".join(faults), file=sys.stderr)
    sys.exit(1)
for row in rows:
    if not wanted or row[0] in wanted:
        sys.stdout.write("\0".join(row) + "\0")
END

# The copy: this tree's files as they are now (not its build/ or .git). Only
# a file that differs is written, with a new time, so the kept builds rebuild
# what changed and only that.
python3 - "$KZ_ROOT" "$scratch" <<'END'
import os, shutil, sys

source, copy = sys.argv[1:]
for folder, folders, files in os.walk(source):
    if folder == source:
        folders[:] = [f for f in folders if f not in ("build", ".git", "dist")]
    there = os.path.join(copy, os.path.relpath(folder, source))
    os.makedirs(there, exist_ok=True)
    for name in files:
        mine, theirs = os.path.join(folder, name), os.path.join(there, name)
        with open(mine, "rb") as f:
            data = f.read()
        try:
            with open(theirs, "rb") as f:
                same = f.read() == data
        except FileNotFoundError:
            same = False
        if not same:
            with open(theirs, "wb") as f:
                f.write(data)
            shutil.copymode(mine, theirs)
END

# Builds the copy's native and Windows sides (what changed since the last
# build), its output in $work/build.log.
build_copy() {
    KZ_STEP_LOG="$work/build.log" kz_run_step bash -c 'cd "$1" &&
        { [ -f build/native/build.ninja ] || cmake --preset native; } &&
        { [ -f build/windows/build.ninja ] || cmake --preset windows; } &&
        cmake --build build/native && cmake --build build/windows' bash "$scratch"
}

# run_item ITEM LOG: runs one named test on the copy, bounded; its status.
# A gtest program writes its report to $work/report.xml (Wine's Z: is /).
run_item() {
    local item=$1 log=$2 kind rest program filter
    kind=${item%%:*} rest=${item#*:}
    program=${rest%%:*} filter=""
    [ "$program" = "$rest" ] || filter=${rest#*:}
    local filtered=()
    [ -z "$filter" ] || filtered=(GTEST_FILTER="$filter")
    rm -f "$work/report.xml"
    case $kind in
        native)
            KZ_STEP_LOG=$log kz_run_step env GTEST_FILTER="$program" GTEST_OUTPUT="xml:$work/report.xml" \
                timeout -k 20 "$limit" ctest --test-dir "$scratch/build/native" -R '^unit_tests$' \
                --no-tests=error --output-on-failure
            ;;
        wine10)
            if [ "$wine_major" -lt 10 ]; then
                # The root's Wine 10 runs this host's build (its own environment).
                KZ_STEP_LOG=$log kz_run_step timeout -k 60 "$limit" \
                    bash -c 'source "$1/scripts/lib.sh" && shift && kz_in_root 13 "$@"' bash "$KZ_ROOT" \
                    env "${filtered[@]}" GTEST_OUTPUT="xml:Z:$work/report.xml" \
                    scripts/wine_tests.sh "$scratch/build/windows" -R "^${program}\$"
                return
            fi
            ;&
        wine)
            KZ_STEP_LOG=$log kz_run_step env "${filtered[@]}" GTEST_OUTPUT="xml:Z:$work/report.xml" \
                timeout -k 60 "$limit" "$scratch/scripts/wine_tests.sh" "$scratch/build/windows" \
                -R "^${program}\$"
            ;;
        bats)
            KZ_STEP_LOG=$log kz_run_step bash -c 'cd "$1" && exec timeout -k 20 "$2" bats "$3"' \
                bash "$scratch" "$limit" "$program"
            ;;
    esac
}

# How many tests the last gtest run of run_item ran, by its report; none
# without one.
tests_run() {
    [ -f "$work/report.xml" ] || { echo 0; return; }
    python3 -c 'import sys, xml.etree.ElementTree as tree
print(tree.parse(sys.argv[1]).getroot().get("tests", "0"))' "$work/report.xml" 2>/dev/null || echo 0
}

# The rows' tests that can run: a wine10 test only under Wine 10, this
# host's or (--wine10) the root's.
runnable() {
    local item
    for item in $1; do
        [[ $item != wine10:* ]] || [ "$wine_major" -ge 10 ] || [ -n "$wine10" ] || continue
        echo "$item"
    done
}

echo "== Mutations of $table on a copy in ${scratch#"$KZ_ROOT"/}, under $(wine --version 2>/dev/null || echo "no Wine") =="
kz_install_packages "${KZ_WINDOWS_PACKAGES[@]}"
wine_major=$(wine --version 2>/dev/null | sed -nE 's/^wine-([0-9]+).*/\1/p')
wine_major=${wine_major:-0}
if [ -n "$wine10" ] && [ "$wine_major" -lt 10 ]; then
    KZ_STEP_LOG="$work/root.log" kz_run_step kz_make_root 13 || {
        echo "Could not make the Debian 13 root for --wine10: $(tail -n 1 "$work/root.log")" >&2
        exit 1
    }
fi
if ! build_copy; then
    echo "The unchanged copy in ${scratch#"$KZ_ROOT"/} does not build:" >&2
    kz_show_build_errors "$work/build.log" >&2 || true
    exit 1
fi

if [ -n "$baseline" ]; then
    # Each named test must pass without a mutation, or its failing says nothing.
    items=()
    while IFS= read -r -d '' name && IFS= read -r -d '' _ && IFS= read -r -d '' _ &&
        IFS= read -r -d '' _ && IFS= read -r -d '' _ && IFS= read -r -d '' tests; do
        items+=($(runnable "$tests"))
    done <"$work/rows"
    failing=() empty=()
    for item in $(printf '%s\n' "${items[@]}" | sort -u); do
        if ! run_item "$item" "$work/baseline.log" >/dev/null 2>&1; then
            failing+=("$item")
            cp "$work/baseline.log" "$work/baseline-${#failing[@]}.log"
        elif [[ $item != bats:* ]] && [ "$(tests_run)" = 0 ]; then
            # A filter that matches nothing passes whatever the launcher does.
            empty+=("$item")
        fi
    done
    [ ${#empty[@]} -eq 0 ] ||
        echo "These select no test (no gtest report, or 0 tests in it): ${empty[*]}" >&2
    [ ${#failing[@]} -eq 0 ] ||
        echo "Without any mutation these tests fail already: ${failing[*]} (logs: $work/baseline-*.log, kept)" >&2
    if [ ${#failing[@]} -gt 0 ] || [ ${#empty[@]} -gt 0 ]; then
        [ ${#failing[@]} -eq 0 ] || trap 'kz_stop_steps' EXIT
        exit 1
    fi
    echo "Without a mutation every named test passes (${#items[@]} runs)"
fi

printf '%-26s %-12s %6s  %s\n' MUTATION RESULT SECONDS "TESTS THAT FAILED (of those named)" | tee "$work/table"
bad=0
while IFS= read -r -d '' name && IFS= read -r -d '' behaviour && IFS= read -r -d '' file &&
    IFS= read -r -d '' find && IFS= read -r -d '' replace && IFS= read -r -d '' tests; do
    started=$SECONDS result="" failed=() passed=() timed=()
    if [ ! -f "$scratch/$file" ]; then
        result=stale detail="no file $file"
    else
        cp -p "$scratch/$file" "$work/original"
        count=$(python3 -c 'import sys; print(open(sys.argv[1], encoding="utf-8").read().count(sys.argv[2]))' \
            "$scratch/$file" "$find")
        if [ "$count" != 1 ]; then
            result=stale detail="its text is found $count times in $file, not once"
        fi
    fi
    if [ -z "$result" ]; then
        restore=$file
        python3 -c 'import sys; p, f, r = sys.argv[1:]; t = open(p, encoding="utf-8").read()
open(p, "w", encoding="utf-8").write(t.replace(f, r, 1))' "$scratch/$file" "$find" "$replace"
        mine=$(runnable "$tests")
        if [ -z "$mine" ]; then
            result="not-here" detail="shows only under Wine 10 (--wine10): ${tests}"
        elif ! build_copy; then
            result=broken-build detail="$(grep -m 1 -E 'error:' "$work/build.log" || echo "see the build's log")"
        else
            for item in $mine; do
                status=0
                run_item "$item" "$work/test.log" || status=$?
                if [ $status -eq 124 ] || [ $status -eq 137 ]; then
                    timed+=("$item")
                elif [ $status -ne 0 ]; then
                    failed+=("$item")
                else
                    passed+=("$item")
                fi
            done
            if [ ${#timed[@]} -gt 0 ]; then
                result=timed-out detail="past ${limit} s: ${timed[*]}"
            elif [ ${#passed[@]} -gt 0 ]; then
                result=missed detail="passed: ${passed[*]}${failed:+; failed: ${failed[*]}}"
            else
                result=caught detail="${failed[*]}"
            fi
        fi
        cp "$work/original" "$scratch/$file"
        restore=""
    fi
    case $result in caught | not-here) ;; *) bad=1 ;; esac
    printf '%-26s %-12s %6s  %s\n' "$name" "$result" "$((SECONDS - started))" "$detail" | tee -a "$work/table"
done <"$work/rows"
# The copy as this tree is: its build is what the next run starts from.
build_copy || true
if [ $bad -ne 0 ]; then
    echo "Some mutations were not caught (missed, stale, timed out or not built): see the table above" >&2
    exit 1
fi
echo "Every mutation that can show here was caught"
