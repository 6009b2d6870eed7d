#!/usr/bin/env bats
# Every relative link in README.md and docs/*.md leads somewhere: the file
# exists, and its #anchor is one of that file's headings as GitHub names them.

load helpers

# broken_links FILE...: "file: target" for each link that leads nowhere.
broken_links() {
    python3 - "$@" <<'PY'
import os
import re
import sys
from urllib.parse import unquote

def prose(path):
    """The file's lines outside fenced code blocks."""
    inside = False
    with open(path, encoding="utf-8") as text:
        for line in text:
            if line.lstrip().startswith("```"):
                inside = not inside
            elif not inside:
                yield line

def anchors(path):
    """GitHub's anchor of each heading: lower case, punctuation but - and _
    dropped, each space a hyphen; a repeated one gets -1, -2..."""
    seen, found = {}, set()
    for line in prose(path):
        heading = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        text = re.sub(r"[`*]|\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1)).lower()
        anchor = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
        count = seen.get(anchor, 0)
        seen[anchor] = count + 1
        found.add(anchor if count == 0 else f"{anchor}-{count}")
    return found

for source in sys.argv[1:]:
    for line in prose(source):
        for target in re.findall(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", line):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue  # http:, https:, mailto:
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(source), unquote(path))) if path else source
            if not os.path.exists(resolved):
                print(f"{source}: {target} (no {resolved})")
            elif anchor and (not resolved.endswith(".md") or anchor not in anchors(resolved)):
                print(f"{source}: {target} (no heading for #{anchor})")
PY
}

@test "every relative link and anchor in the README and the docs resolves" {
    command -v python3 >/dev/null || skip "needs python3"
    cd "$KZ_SOURCE"
    run broken_links README.md docs/*.md
    echo "$output"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "the check finds a missing file, a missing anchor and a repeated heading's anchor" {
    command -v python3 >/dev/null || skip "needs python3"
    local docs="$BATS_TEST_TMPDIR/docs"
    mkdir -p "$docs/sub"
    printf '# A page\n\n## Twice\n\n## Twice\n\n## `Code` and *stress*: done?\n' >"$docs/page.md"
    cat >"$docs/sub/links.md" <<'MD'
[fine](../page.md) [fine](../page.md#twice) [fine](../page.md#twice-1) [fine](../page.md#code-and-stress-done)
[fine](#here) [web](https://example.org/x.md#nowhere)

## Here

[gone](../missing.md) [no anchor](../page.md#twice-2) [no anchor](#there)

```
[in code](nowhere.md)
```
MD
    run broken_links "$docs/sub/links.md"
    echo "$output"
    [ "${#lines[@]}" -eq 3 ]
    [[ ${lines[0]} == *"links.md: ../missing.md (no "* ]]
    [[ ${lines[1]} == *"links.md: ../page.md#twice-2 (no heading for #twice-2)" ]]
    [[ ${lines[2]} == *"links.md: #there (no heading for #there)" ]]
}

# commits_named FILE...: "file:line: word" for each word that looks like a
# commit's hash (7 to 40 hexadecimal digits, letters and digits both).
commits_named() {
    grep -HnoE '\b[0-9a-f]{7,40}\b' "$@" | awk -F: '$NF ~ /[a-f]/ && $NF ~ /[0-9]/' || true
}

# The pages the README links, one a line.
readme_pages() {
    grep -oE '\]\(docs/[^)#]+\.md' "$KZ_SOURCE/README.md" | sed 's/^](//' | sort -u
}

@test "no page for the project's users names a commit: the README and the pages it links" {
    cd "$KZ_SOURCE"
    local pages
    pages=$(readme_pages)
    # The user pages are linked; the developers' page is not.
    [[ $pages == *"docs/setup-package.md"* ]]
    [[ $pages != *"docs/developers.md"* ]]
    # shellcheck disable=SC2086
    run commits_named README.md $pages
    echo "$output"
    [ -z "$output" ]
    # The check finds one.
    printf 'The build of 5e16d41 failed; 2147483647 is a number, deadbeef a word.\n' >"$BATS_TEST_TMPDIR/page.md"
    run commits_named "$BATS_TEST_TMPDIR/page.md"
    [ "$output" = "$BATS_TEST_TMPDIR/page.md:1:5e16d41" ]
}
