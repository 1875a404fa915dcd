#!/usr/bin/env bash
# run-fuzzer.sh TARGET SEEDS: a short run of one fuzz target, FUZZ_SECONDS
# long (30 by default), over a scratch copy of its seed corpus, so the
# checked-in seeds stay as they are.
set -euo pipefail
target=$1 seeds=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
echo "== $(basename "$target") for ${FUZZ_SECONDS:-30}s"
"$target" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=1 "$work"
