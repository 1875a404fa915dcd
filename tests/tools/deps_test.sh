#!/bin/bash
# SPDX-License-Identifier: MIT
# scripts/deps.sh as an unprivileged user on a machine that has none of the
# packages (id and dpkg-query replaced on PATH): `test` asks for the list of
# scripts/test-packages and not for clang, `sanitize` adds clang, and the
# hint names sudo only where sudo exists.
#   deps_test.sh DEPS_SH
set -u
deps=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorncd-deps-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin" "$tmp/sudo"
printf '#!/bin/sh\necho 1000\n' >"$tmp/bin/id"
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$tmp/sudo/sudo"
chmod +x "$tmp/bin/"* "$tmp/sudo/sudo"
# A PATH with the shims, bash and the core tools, and no sudo.
for tool in bash awk sort tr grep dirname; do ln -s "$(command -v "$tool")" "$tmp/bin/$tool"; done
hint() { PATH=$1 "$tmp/bin/bash" "$deps" "$2" 2>&1; }

out=$(hint "$tmp/bin" test)
[[ $out == "missing packages; as root: apt-get install "* ]] || fail "the hint without sudo: $out"
list=$(awk '!/^#/ && NF { print $1 }' "$(dirname "$deps")/test-packages")
for pkg in $list; do
  grep -qw -- "$pkg" <<<"$out" || fail "deps.sh test does not ask for $pkg"
done
grep -qw clang <<<"$out" && fail "deps.sh test asks for clang: $out"
grep -qw clang <<<"$(hint "$tmp/bin" sanitize)" || fail "deps.sh sanitize does not ask for clang"
out=$(hint "$tmp/sudo:$tmp/bin" test)
[[ $out == "missing packages; run: sudo apt-get install "* ]] || fail "the hint with sudo: $out"

[ $failures -eq 0 ] && echo "deps.sh asks for the right packages in the right words"
exit $((failures > 0))
