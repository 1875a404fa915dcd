#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dependency step of every make target and of CI: checks that the Debian
# packages a target needs are installed, installs the missing ones when run
# as root, and otherwise stops with the one command that would install them.
#
# usage: scripts/deps.sh TARGET...    (build, test, style, sanitize, bench, perfcheck, fuzz, package, soak)
set -euo pipefail

build=(cmake ninja-build g++)
# What the test suite needs: the one list in scripts/test-packages (which
# tests/CMakeLists.txt reads too).  clang only for the sanitizer and fuzz
# builds.
tests=$(awk '!/^#/ && NF { print $1 }' "$(dirname "$0")/test-packages" | tr '\n' ' ')
declare -A extra=(
  [build]=""
  [test]="$tests"
  [sanitize]="$tests clang"
  [bench]="libbenchmark-dev libsqlite3-dev sqlite3 liblmdb-dev strace"
  # The bench preset's configure needs the benchmarks' packages too.
  [style]="clang-format"
  [perfcheck]="libbenchmark-dev libsqlite3-dev sqlite3 liblmdb-dev valgrind"
  [fuzz]="clang libgtest-dev"
  [package]="dpkg-dev file lintian devscripts"
  [soak]="libgtest-dev libgmock-dev nlohmann-json3-dev"
)

want=("${build[@]}")
for target in "${@:-build}"; do
  [[ -v extra[$target] ]] || { echo "deps.sh: unknown target '$target'" >&2; exit 2; }
  # shellcheck disable=SC2206
  want+=(${extra[$target]})
done

need=()
for pkg in $(printf '%s\n' "${want[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    echo "missing packages; run: sudo apt-get install ${need[*]}" >&2
  else
    echo "missing packages; as root: apt-get install ${need[*]}" >&2
  fi
  exit 1
fi
echo "installing ${need[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
