#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tree's formatting, by the repository's .clang-format: `check` (what
# `make style` and CI run) lists every source file that differs and fails;
# `fix` rewrites them in place.  Generated sources are left as their
# generator writes them.
#
# usage: scripts/style.sh check|fix
set -euo pipefail
cd "$(dirname "$0")/.."

generated=(host/nls/nls_case_tables.cpp)

files=()
while IFS= read -r f; do
  skip=0
  for g in "${generated[@]}"; do [ "$f" = "$g" ] && skip=1; done
  [ $skip -eq 0 ] && files+=("$f")
done < <(git ls-files '*.c' '*.cpp' '*.h')

case "${1:-check}" in
check)
  bad=()
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ ${#bad[@]} -ne 0 ]; then
    printf 'not formatted by .clang-format: %s\n' "${bad[@]}" >&2
    echo "style: ${#bad[@]} of ${#files[@]} files differ; scripts/style.sh fix (make format) rewrites them" >&2
    exit 1
  fi
  echo "style: ${#files[@]} files formatted"
  ;;
fix)
  clang-format -i "${files[@]}"
  ;;
*)
  echo "usage: scripts/style.sh check|fix" >&2
  exit 2
  ;;
esac
