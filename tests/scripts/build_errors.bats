#!/usr/bin/env bats
# A build that fails says why: the compiler's own error lines.

load helpers

@test "check_reproducible.sh shows the compiler's error when the release does not compile" {
    copy_sources
    # A file the build compiles among the first: it fails at once.
    echo 'int kz_does_not_compile = ;' >>"$tree/src/setup/line_cut.cpp"
    clean 600 "$tree/scripts/check_reproducible.sh"
    echo "$status: $output"
    [ "$status" -ne 0 ]
    [[ $output == *"line_cut.cpp"*"error"* ]]
}
