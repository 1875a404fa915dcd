#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and uses it as an outsider
# would: every header compiles alone as C (C89 to C11) and C++ (17, 20), the umbrella header
# reaches every public header, a C program builds with find_package(vorncd)
# and another with pkg-config, both run against the installed module, and
# the installed tool works with its own module, also after the whole prefix
# has been moved elsewhere; a module of its own with a table and an ordinal
# export is installed through the installed CDTable; a module that links the
# support archive exports only its own function.
#
# usage: package_test.sh BUILD_DIR CONSUMER_SRC CC CXX GENERATOR [FLAGS [LIBS]]
# (FLAGS for compiling and linking the consumers, LIBS appended to the
# pkg-config consumer's link.)
set -euo pipefail
build=$1 consumer=$2 cc=$3 cxx=$4 generator=$5 flags=${6:-} libs=${7:-}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorncd-package-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
pc=$(find "$tmp/prefix" -name vorncd.pc)
[ -n "$pc" ] || fail "no vorncd.pc installed"
libdir=$(dirname "$(dirname "$pc")")
inc=$tmp/prefix/include/vorncd incroot=$tmp/prefix/include
for f in "$libdir/libvornhost.so" "$libdir/libvornsupport.a" "$libdir/vorncd/libvorncd.so" \
         "$tmp/prefix/bin/vorncd" "$inc/vorncd.h" "$inc/host.h" "$inc/cdtable.h" \
         "$libdir/cmake/vorncd/vorncdConfig.cmake"; do
  [ -e "$f" ] || fail "missing ${f#$tmp/prefix/}"
done

# Every header alone, as each C standard from C89 on and as C++17 and
# C++20, pedantic: a consumer may build with any of them.
for h in "$inc"/*.h; do
  for std in c89 c99 c11; do
    echo "#include <vorncd/$(basename "$h")>" | "$cc" -std=$std -fsyntax-only -Wall -Wextra -pedantic -Werror \
      -I"$incroot" -x c - || fail "$(basename "$h") does not compile alone as $std"
  done
  for std in c++17 c++20; do
    echo "#include <vorncd/$(basename "$h")>" | "$cxx" -std=$std -fsyntax-only -Wall -Wextra -pedantic -Werror \
      -I"$incroot" -x c++ - || fail "$(basename "$h") does not compile alone as $std"
  done
done
# The umbrella reaches every public header but the test control interface.
deps=$(echo '#include <vorncd/vorncd.h>' | "$cc" -M -I"$incroot" -x c -)
for h in "$inc"/*.h; do
  name=$(basename "$h")
  [ "$name" = host_control.h ] && continue
  grep -q "/$name" <<<"$deps" || fail "vorncd.h does not include $name"
done

# A consumer built with find_package.
cmake -S "$consumer" -B "$tmp/cmake-build" -G "$generator" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log"; fail "configure"; }
cmake --build "$tmp/cmake-build" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "build"; }
mkdir "$tmp/d1"
[ "$("$tmp/cmake-build/consumer" "$tmp/d1")" = ok ] || fail "the find_package consumer"
# Its module of two drives and an ordinal export, installed by its own
# program through the installed CDTable.
mkdir "$tmp/d5"
"$tmp/cmake-build/consumer_check" "$tmp/d5" || fail "the module of its own, installed by CDTable"
# Its own table module, installed with the installed tool.
table_module=$(find "$tmp/cmake-build" -name 'libconsumer_table.so')
mkdir "$tmp/d4"
out=$("$tmp/prefix/bin/vorncd" install "$tmp/d4" --module "$table_module") || fail "installing its own table"
[[ $out == "created $tmp/d4/VORNCD.INI: 1 model written, 0 kept"* ]] || fail "own table: $out"
"$tmp/prefix/bin/vorncd" lookup "$tmp/d4" PKGTEST "OUTSIDE DRIVE" | grep -q '^driver   "PKGDRV"$' \
  || fail "own table: the model is not in the profile"

# Its module that links the support archive exports its own function and
# nothing of the archive's.  Left out: inline functions of the C++ library's
# namespace std, which it declares visible and an unoptimised build emits,
# and the descriptions of function types that the undefined-behaviour
# sanitizer's function check emits (_ZTIF, _ZTSF): the compiler's, not the
# archive's.
support_module=$(find "$tmp/cmake-build" -name 'libconsumer_support.so')
exports=$("${NM:-nm}" -D --defined-only --format=just-symbols "$support_module" |
  grep -Ev '^_ZN?K?St|^_ZT[IS]F' || true)
[ "$exports" = support_module_entry ] || fail "a module linking libvornsupport.a exports: $(echo $exports)"

# A consumer built with pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
pkg-config() { "${PKG_CONFIG:-pkg-config}" "$@"; }
module=$(pkg-config --variable=module vorncd)
[ "$(realpath "$module")" = "$(realpath "$libdir/vorncd/libvorncd.so")" ] || fail "pkg-config module is $module"
# shellcheck disable=SC2046
"$cc" $flags "$consumer/consumer.c" $(pkg-config --cflags vorncd) -DVORNCD_MODULE="\"$module\"" \
  $(pkg-config --libs vorncd) $libs -Wl,-rpath,"$(pkg-config --variable=libdir vorncd)" \
  -o "$tmp/pc-consumer" \
  || fail "the pkg-config consumer does not build"
mkdir "$tmp/d2"
[ "$("$tmp/pc-consumer" "$tmp/d2")" = ok ] || fail "the pkg-config consumer"

# The installed tool uses the installed module, wherever the tree is moved,
# and the module finds the host library of its own tree.
mv "$tmp/prefix" "$tmp/moved"
moved_libdir=$tmp/moved/${libdir#"$tmp/prefix/"}
found=$(ldd "$moved_libdir/vorncd/libvorncd.so" | awk '$1 == "libvornhost.so.1" { print $3 }')
[ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$moved_libdir/libvornhost.so.1")" ] \
  || fail "the moved module finds libvornhost.so.1 at '$found'"
mkdir "$tmp/d3"
out=$("$tmp/moved/bin/vorncd" install "$tmp/d3") || fail "installed vorncd install"
[[ $out == "created $tmp/d3/VORNCD.INI: 53 models written, 0 kept"* ]] || fail "vorncd install said: $out"
out=$("$tmp/moved/bin/vorncd" table) || fail "installed vorncd table"
grep -q "^module   $tmp/moved/" <<<"$out" || fail "the installed tool used another module: $out"
echo "package test: passed"
