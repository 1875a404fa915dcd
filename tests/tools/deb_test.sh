#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages of a build tree: CPack makes the four .deb files,
# lintian --pedantic finds no error and no warning in them, they follow
# Debian's conventions for a library (the package named after the SONAME,
# the dependencies, Multi-Arch, ldconfig by trigger only, a symbols file that
# matches the library's exports, the hardening flags), every manual page that
# an installed page names is installed with it, every file of a plain
# install is in exactly one package and in the right one, the changelog's
# latest entry is the packages' version, and the tools of the unpacked
# packages tell that version and install the built-in table.
#
# usage: deb_test.sh BUILD_DIR     (a tree configured with the DEB settings)
set -euo pipefail
build=$(realpath "$1")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorncd-deb-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "deb test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log"; fail "cpack"; }
deb() { find "$tmp/out" -maxdepth 1 -name "$1_*.deb"; }
library=$(deb libvornhost1) runtime=$(deb vorncd) compiler=$(deb vorncd-tablec) dev=$(deb vorncd-dev)
[ -n "$library" ] && [ -n "$runtime" ] && [ -n "$compiler" ] && [ -n "$dev" ] \
  || fail "cpack made $(ls "$tmp/out")"
version=$(dpkg-deb -f "$runtime" Version)
all=("$library" "$runtime" "$compiler" "$dev")

# A tree configured for /usr/local (the test suite's) keeps its libraries
# in lib/, outside the multiarch libdir: its packages have no Multi-Arch
# field, and its pkg-config file cannot serve a cross build.  The package
# preset's tree (make package-check) is the one that ships.
multiarch=yes suppress=()
if ! dpkg-deb -c "$library" | grep -E '/usr/lib/[a-z0-9_]+-linux-[a-z0-9_]+/libvornhost\.so\.1' >/dev/null; then
  multiarch=no suppress=(--suppress-tags pkg-config-unavailable-for-cross-compilation)
  echo "deb test: $build installs outside the multiarch libdir; Multi-Arch not checked"
fi

# lintian at --pedantic: the infos are shown, a warning or an error fails.
lintian_rc=0
lintian --pedantic -I --fail-on error,warning --tag-display-limit 0 "${suppress[@]}" "${all[@]}" \
  >"$tmp/lintian.log" 2>&1 || lintian_rc=$?
grep -v 'root privileges' "$tmp/lintian.log" || true
[ "$lintian_rc" -eq 0 ] || fail "lintian reports warnings or errors"

# The fields: each package with its Multi-Arch and the dependencies the
# library conventions ask for (the tool and the headers on the library of
# their own version, the headers not on the tool).
for row in "libvornhost1 same" "vorncd foreign" "vorncd-tablec foreign" "vorncd-dev same"; do
  read -r pkg value <<<"$row"
  [ $multiarch = yes ] || value=no  # dpkg-deb -f gives the default
  [ "$(dpkg-deb -f "$(deb "$pkg")" Multi-Arch)" = "$value" ] || fail "$pkg is not Multi-Arch: $value"
done
depends() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//'; }
depends "$runtime" | grep -qxF "libvornhost1 (= $version)" || fail "vorncd does not depend on libvornhost1 $version"
depends "$dev" | grep -qxF "libvornhost1 (= $version)" || fail "vorncd-dev does not depend on libvornhost1 $version"
depends "$dev" | grep -qxF "vorncd-tablec (= $version)" || fail "vorncd-dev does not depend on vorncd-tablec $version"
! depends "$dev" | grep -q '^vorncd ' || fail "vorncd-dev depends on the tool"

# ldconfig runs by the trigger alone; the shlibs and symbols files are there.
mkdir "$tmp/control"
dpkg-deb -e "$library" "$tmp/control"
for f in postinst postrm prerm preinst; do
  [ ! -e "$tmp/control/$f" ] || fail "libvornhost1 has a $f: $(cat "$tmp/control/$f")"
done
grep -qx 'activate-noawait ldconfig' "$tmp/control/triggers" || fail "libvornhost1 has no ldconfig trigger"
grep -qx "libvornhost 1 libvornhost1 (>= $version)" "$tmp/control/shlibs" || fail "libvornhost1's shlibs"
# The symbols file against what the packaged library exports: any symbol
# added or gone fails (dpkg-gensymbols -c4).
dpkg-deb -x "$library" "$tmp/lib"
soname=$(find "$tmp/lib" -name 'libvornhost.so.1.*' -type f)
dpkg-gensymbols -plibvornhost1 -v"$version" -P"$tmp/lib" -e"$soname" -I"$tmp/control/symbols" \
  -O"$tmp/symbols.out" -c4 >"$tmp/gensymbols.log" 2>&1 \
  || { cat "$tmp/gensymbols.log"; fail "libvornhost1's symbols file does not match the library's exports"; }

# Debian's hardening flags, in a tree built with them (the release and
# package presets set VORNCD_DEB_BUILDFLAGS): every packaged ELF file has
# the stack protector, fortified calls, relro and bindnow (and is PIE where
# it is a program).  Control-flow protection is not among Debian 12's
# default flags.
if grep -qx 'VORNCD_DEB_BUILDFLAGS:BOOL=ON' "$build/CMakeCache.txt"; then
  command -v hardening-check >/dev/null || fail "hardening-check is missing (apt-get install devscripts)"
  for d in "${all[@]}"; do dpkg-deb -x "$d" "$tmp/hardening"; done
  mapfile -t elves < <(find "$tmp/hardening" -type f -exec file {} + | grep -E ': +ELF .*(executable|shared object)' | cut -d: -f1)
  [ "${#elves[@]}" -ge 4 ] || fail "found ${#elves[@]} ELF files to check for hardening"
  hardening-check --nocfprotection --quiet "${elves[@]}" || fail "hardening flags missing"
else
  echo "deb test: hardening not checked ($build is not built with VORNCD_DEB_BUILDFLAGS)"
fi
dpkg-deb --fsys-tarfile "$runtime" | tar -xO ./usr/share/doc/vorncd/changelog.gz | gzip -dc \
  | head -1 | grep -qF "vorncd ($version)" || fail "the changelog's latest entry is not $version"

# Where each installed file belongs: every file must match a row, and every
# row a file.
rows=(
  'library  ^usr/lib/(.*/)?libvornhost\.so\.1(\.[0-9.]+)?$'
  'library  ^usr/share/doc/libvornhost1/(copyright|changelog\.gz)$'
  'runtime  ^usr/lib/(.*/)?vorncd/libvorncd\.so$'
  'runtime  ^usr/bin/vorncd$'
  'runtime  ^usr/share/doc/vorncd/(copyright|changelog\.gz|cli\.md|profile-format\.md)$'
  'runtime  ^usr/share/man/man1/vorncd\.1(\.gz)?$'
  'runtime  ^usr/share/man/man5/vorncd-profile\.5(\.gz)?$'
  'runtime  ^usr/share/bash-completion/completions/vorncd$'
  'compiler ^usr/bin/vorncd-tablec$'
  'compiler ^usr/share/doc/vorncd-tablec/(copyright|changelog\.gz|drive-table\.md)$'
  'compiler ^usr/share/man/man1/vorncd-tablec\.1(\.gz)?$'
  'dev      ^usr/include/vorncd/[a-z_]+\.h$'
  'dev      ^usr/lib/(.*/)?libvornsupport\.a$'
  'dev      ^usr/lib/(.*/)?libvornhost\.so$'
  'dev      ^usr/lib/(.*/)?cmake/vorncd/[A-Za-z-]+\.cmake$'
  'dev      ^usr/lib/(.*/)?pkgconfig/vorncd\.pc$'
  'dev      ^usr/share/doc/vorncd-dev/(copyright|changelog\.gz|[a-z-]+\.md)$'
  'dev      ^usr/share/man/man3/[A-Za-z-]+\.3(\.gz)?$'
)
pkgs=(library runtime compiler dev)
list() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort; }
for pkg in "${pkgs[@]}"; do list "${!pkg}" >"$tmp/$pkg.txt"; done
DESTDIR=$tmp/plain cmake --install "$build" --prefix /usr >/dev/null
(cd "$tmp/plain" && find . ! -type d | sed 's|^\./||' | sort) >"$tmp/plain.txt"
(cd "$tmp" && sort "${pkgs[@]/%/.txt}") >"$tmp/packaged.txt"
uniq -d "$tmp/packaged.txt" | sed 's/^/in two packages: /' >"$tmp/errors"
comm -23 "$tmp/plain.txt" "$tmp/packaged.txt" | sed 's/^/in no package: /' >>"$tmp/errors"
for row in "${rows[@]}"; do
  read -r pkg pattern <<<"$row"
  grep -qE "$pattern" "$tmp/$pkg.txt" || echo "missing from $pkg: $pattern" >>"$tmp/errors"
done
for pkg in "${pkgs[@]}"; do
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

# Every manual page that an installed page names (.BR name (section)) is
# in the same package or in one that it depends on.
for pkg in "${pkgs[@]}"; do
  mkdir "$tmp/pages-$pkg"
  dpkg-deb -x "${!pkg}" "$tmp/pages-$pkg"
done
deps_of() { # a package file: the packages of ours it depends on
  dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -xE 'libvornhost1|vorncd|vorncd-tablec|vorncd-dev' || true
}
for pkg in "${pkgs[@]}"; do
  reach=("$tmp/$pkg.txt")
  for d in $(deps_of "${!pkg}"); do
    for p in "${pkgs[@]}"; do [ "$(dpkg-deb -f "${!p}" Package)" = "$d" ] && reach+=("$tmp/$p.txt"); done
  done
  while read -r page; do
    zcat -f "$tmp/pages-$pkg/$page" | { grep -E '^\.BR ("[^"]+"|[^ "]+) \([0-9]\)' || true; } | sed -E 's/^\.BR ("?)([^"]+[^ "]|[^ "]+)"? \(([0-9])\).*/\2.\3/; s/\\-/-/g' \
      | sort -u | while read -r named; do
        grep -qE "/man[0-9]/$named(\.gz)?$" "${reach[@]}" \
          || echo "$page (in $pkg) names $named, which is not installed with it" >>"$tmp/errors"
      done
  done < <(grep '^usr/share/man/' "$tmp/$pkg.txt")
done
[ -s "$tmp/errors" ] && { cat "$tmp/errors" >&2; fail "the manual pages' references"; }

# The packaged pkg-config file gives plain /usr paths, which pkg-config
# leaves out as the system's own (a relocatable ${pcfiledir} form would put
# -I.../pkgconfig/../../../include on every compile line).
pc=$(find "$tmp/pages-dev" -name vorncd.pc)
grep -qx 'prefix=/usr' "$pc" || fail "the packaged vorncd.pc: $(grep prefix= "$pc")"
cflags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags vorncd)
libs=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --libs vorncd)
[ -z "${cflags// /}" ] && [ "$(echo $libs)" = "-lvornsupport -lvornhost" ] \
  || fail "pkg-config of the packaged vorncd.pc gives '$cflags' '$libs'"

# The unpacked packages work where they lie.
for d in "${all[@]}"; do dpkg-deb -x "$d" "$tmp/root"; done
mkdir "$tmp/dir"
out=$("$tmp/root/usr/bin/vorncd" install "$tmp/dir") || fail "the packaged vorncd install: $out"
[[ $out == "created $tmp/dir/VORNCD.INI: 53 models written, 0 kept"* ]] || fail "the packaged vorncd said: $out"
for tool in vorncd vorncd-tablec; do
  out=$("$tmp/root/usr/bin/$tool" --version) || fail "$tool --version"
  [ "$out" = "$tool $version" ] || fail "$tool --version said '$out', the package is $version"
done
echo "deb test: passed ($(cd "$tmp/out" && echo *.deb))"
