#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages of a build tree: CPack makes the two .deb files, lintian
# finds no error in them, every file of a plain install is in exactly one of
# them and in the right one, the changelog's latest entry is the packages'
# version, and the tools of the unpacked packages tell that version and
# install the built-in table.
#
# usage: deb_test.sh BUILD_DIR     (a tree configured with the DEB settings)
set -euo pipefail
build=$(realpath "$1")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorncd-deb-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "deb test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log"; fail "cpack"; }
runtime=$(find "$tmp/out" -maxdepth 1 -name 'vorncd_*.deb')
dev=$(find "$tmp/out" -maxdepth 1 -name 'vorncd-dev_*.deb')
[ -n "$runtime" ] && [ -n "$dev" ] || fail "cpack made $(ls "$tmp/out")"
version=$(dpkg-deb -f "$runtime" Version)

# lintian: warnings are shown, an error fails.
lintian_rc=0
lintian --fail-on error --tag-display-limit 0 "$runtime" "$dev" >"$tmp/lintian.log" 2>&1 || lintian_rc=$?
grep -v 'root privileges' "$tmp/lintian.log" || true
[ "$lintian_rc" -eq 0 ] || fail "lintian reports errors"

dpkg-deb -f "$dev" Depends | grep -qF "vorncd (= $version)" || fail "vorncd-dev does not depend on vorncd $version"
dpkg-deb --fsys-tarfile "$runtime" | tar -xO ./usr/share/doc/vorncd/changelog.gz | gzip -dc \
  | head -1 | grep -qF "vorncd ($version)" || fail "the changelog's latest entry is not $version"

# Where each installed file belongs: every file must match a row, and every
# row a file.
rows=(
  'runtime  ^usr/lib/(.*/)?libvornhost\.so\.1(\.[0-9.]+)?$'
  'runtime  ^usr/lib/(.*/)?vorncd/libvorncd\.so$'
  'runtime  ^usr/bin/vorncd$'
  'runtime  ^usr/share/doc/vorncd/(copyright|changelog\.gz)$'
  'runtime  ^usr/share/man/man1/vorncd\.1(\.gz)?$'
  'runtime  ^usr/share/bash-completion/completions/vorncd$'
  'dev      ^usr/include/vorncd/[a-z_]+\.h$'
  'dev      ^usr/lib/(.*/)?libvornsupport\.a$'
  'dev      ^usr/lib/(.*/)?libvornhost\.so$'
  'dev      ^usr/lib/(.*/)?cmake/vorncd/[A-Za-z-]+\.cmake$'
  'dev      ^usr/lib/(.*/)?pkgconfig/vorncd\.pc$'
  'dev      ^usr/bin/vorncd-tablec$'
  'dev      ^usr/share/doc/vorncd-dev/(copyright|changelog\.gz)$'
  'dev      ^usr/share/man/man1/vorncd-tablec\.1(\.gz)?$'
  'dev      ^usr/share/man/man5/vorncd-profile\.5(\.gz)?$'
)
list() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort; }
list "$runtime" >"$tmp/runtime.txt"
list "$dev" >"$tmp/dev.txt"
DESTDIR=$tmp/plain cmake --install "$build" --prefix /usr >/dev/null
(cd "$tmp/plain" && find . ! -type d | sed 's|^\./||' | sort) >"$tmp/plain.txt"
sort "$tmp/runtime.txt" "$tmp/dev.txt" | uniq -d | sed 's/^/in both packages: /' >"$tmp/errors"
comm -23 "$tmp/plain.txt" <(sort "$tmp/runtime.txt" "$tmp/dev.txt") | sed 's/^/in no package: /' >>"$tmp/errors"
for row in "${rows[@]}"; do
  read -r pkg pattern <<<"$row"
  grep -qE "$pattern" "$tmp/$pkg.txt" || echo "missing from $pkg: $pattern" >>"$tmp/errors"
done
for pkg in runtime dev; do
  while read -r f; do
    owner=
    for row in "${rows[@]}"; do
      read -r p pattern <<<"$row"
      grep -qE "$pattern" <<<"$f" && { owner=$p; break; }
    done
    [ "$owner" = "$pkg" ] || echo "$f is in $pkg, belongs in ${owner:-no known place}" >>"$tmp/errors"
  done <"$tmp/$pkg.txt"
done
[ -s "$tmp/errors" ] && { cat "$tmp/errors" >&2; fail "the packages' contents"; }

# The unpacked packages work where they lie.
dpkg-deb -x "$runtime" "$tmp/root"
dpkg-deb -x "$dev" "$tmp/root"
mkdir "$tmp/dir"
out=$("$tmp/root/usr/bin/vorncd" install "$tmp/dir") || fail "the packaged vorncd install: $out"
[[ $out == "created $tmp/dir/VORNCD.INI: 53 models written, 0 kept"* ]] || fail "the packaged vorncd said: $out"
for tool in vorncd vorncd-tablec; do
  out=$("$tmp/root/usr/bin/$tool" --version) || fail "$tool --version"
  [ "$out" = "$tool $version" ] || fail "$tool --version said '$out', the package is $version"
done
echo "deb test: passed ($(basename "$runtime"), $(basename "$dev"))"
