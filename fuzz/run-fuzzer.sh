#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run-fuzzer.sh TARGET SEEDS: a short run of one fuzz target, FUZZ_SECONDS
# long (30 by default), over a scratch copy of its seed corpus, so the
# checked-in seeds stay as they are.  The target's own scratch files go under
# TMPDIR inside the same scratch folder (on tmpfs where there is one, so that
# fsyncs cost nothing), which is removed afterwards: libFuzzer ends a timed run
# without running the target's exit handlers.
set -euo pipefail
target=$1 seeds=$2
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d -p /dev/shm vorncd-fuzz-XXXXXX)
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/tmp"
[ -d "$seeds" ] && cp -r "$seeds"/. "$work/corpus"/
echo "== $(basename "$target") for ${FUZZ_SECONDS:-30}s"
TMPDIR="$work/tmp" "$target" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=1 "$work/corpus"
