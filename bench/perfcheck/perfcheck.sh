#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The instruction-count check of the hot paths: every case of perf_workload
# run under callgrind with each set of text walks (baseline and avx2), its
# retired instructions inside vornperf_measured() counted, and compared with
# baseline-<machine>.txt beside this script.  More than 10% above the
# baseline fails; with --update the counts of this run become the baseline.
# Counted instructions do not depend on the machine's load, only on the code
# and the compiler.
#
# usage: perfcheck.sh [--update] PERF_WORKLOAD    (PERFCHECK_JOBS: parallel runs, default 4)
set -euo pipefail
update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
workload=$1
baseline="$(cd "$(dirname "$0")" && pwd)/baseline-$(uname -m).txt"
command -v valgrind >/dev/null || { echo "perfcheck: valgrind is not installed (scripts/deps.sh perfcheck)" >&2; exit 1; }

cases="store_open store_query store_write cdtable_new cdtable_existing heap_steady"
for call in StrLength StrCompare StrCopy StrFindChar TxtCompareNoCase TxtFindChar932 TxtCompareNoCase932; do
  cases+=" text_${call}_16 text_${call}_64"
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# One case under one set of walks: "<case> <walks> <instructions>", or
# "<case> <walks> absent" where this processor has no such walks.
export workload out
count() {
  local rc=0
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect=vornperf_measured \
    --callgrind-out-file="$out/$1.$2.cg" "$workload" "$1" "$2" >"$out/$1.$2.log" 2>&1 || rc=$?
  if [ "$rc" -eq 77 ]; then
    echo "$1 $2 absent"
  elif [ "$rc" -ne 0 ]; then
    echo "$1 $2 failed"
    cat "$out/$1.$2.log" >&2
  else
    echo "$1 $2 $(awk '/^totals:/ { print $2 }' "$out/$1.$2.cg")"
  fi
}
export -f count
start=$SECONDS
for c in $cases; do printf '%s baseline\n%s avx2\n' "$c" "$c"; done |
  xargs -P "${PERFCHECK_JOBS:-4}" -n 2 bash -c 'count "$0" "$1"' | sort >"$out/counts"
echo "perfcheck: $(wc -l <"$out/counts") counts in $((SECONDS - start)) s"

if grep -q ' failed$' "$out/counts"; then
  echo "perfcheck: a workload failed" >&2
  exit 1
fi
if [ "$update" -eq 1 ]; then
  {
    echo "# Instructions retired in each perf_workload case (callgrind), by the"
    echo "# set of text walks it ran with.  Written by make perfcheck-update."
    grep -v ' absent$' "$out/counts"
  } >"$baseline"
  echo "perfcheck: baseline written to $baseline"
  exit 0
fi
[ -f "$baseline" ] || { echo "perfcheck: no $baseline; make perfcheck-update writes one" >&2; exit 1; }

awk -v limit=1.10 '
  NR == FNR { if ($1 !~ /^#/ && NF == 3) base[$1 " " $2] = $3; next }
  $3 == "absent" { printf "%-34s %-8s %12s  not on this processor\n", $1, $2, "-"; next }
  {
    key = $1 " " $2
    if (!(key in base)) { printf "%-34s %-8s %12d  no baseline\n", $1, $2, $3; bad = 1; next }
    ratio = $3 / base[key]
    verdict = ratio > limit ? "ABOVE the baseline by more than 10%" : ratio < 1 / limit ? "below: make perfcheck-update" : "ok"
    printf "%-34s %-8s %12d  expected %12d  %+6.1f%%  %s\n", $1, $2, $3, base[key], (ratio - 1) * 100, verdict
    if (ratio > limit) bad = 1
  }
  END { exit bad }
' "$baseline" "$out/counts" || { echo "perfcheck: FAILED" >&2; exit 1; }
echo "perfcheck: every count within 10% of its baseline"
