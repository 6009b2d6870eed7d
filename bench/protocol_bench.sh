#!/usr/bin/env bash
# Natively: line cutting and protocol interpretation in MB/s and lines/s.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
cd "$KZ_ROOT"
kz_build native >/dev/null
build/native/protocol_bench
