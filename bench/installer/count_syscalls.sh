#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Counts the system calls of one CDTable into a new profile and of a re-merge
# into the profile it left, with strace -c -f; the process's start-up and the
# module's loading are counted by a run that makes no CDTable call, and taken
# off.  usage: count_syscalls.sh CDTABLE_ONCE
set -euo pipefail
once=$1
if ! command -v strace >/dev/null; then
  echo "count_syscalls: strace is not installed; no count" >&2
  exit 0
fi
dir=$(mktemp -d "$PWD/cdtable-syscalls-XXXXXX")
trap 'rm -rf "$dir"' EXIT
calls() { strace -c -f -o "$dir/count" "$@" >/dev/null 2>&1 || true; awk '$NF == "total" {print ($4 ~ /^[0-9]+$/) ? $4 : $3}' "$dir/count"; }
base=$(calls "$once" -)             # start-up and the module's loading, no call
new=$(calls "$once" "$dir")
again=$(calls "$once" "$dir")
echo "CDTable system calls (strace -c -f, less the $base of start-up and loading):"
echo "  into a new profile:           $((new - base))"
echo "  re-merge of an unchanged table: $((again - base))"
