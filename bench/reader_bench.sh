#!/usr/bin/env bash
# Under Wine: 256 MB from a child through the launcher's reader into the log,
# against a plain pipe-to-file copy of the same bytes. Prints the figures.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
cd "$KZ_ROOT"
kz_run_wine_bench reader_bench
