#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The section 3 reference against what the libraries offer: each function
# that a public header declares (as the C compiler reads the headers: gcc
# -aux-info), each name that libvornhost.so.1's version script exports, each
# C entry point and variable of libvornsupport.a and each export of the
# module has a link page, NAME.3, that leads to a page whose NAME line and
# SYNOPSIS give it; and no link page names anything else.
#
# usage: reference_pages_test.sh CC INCLUDE_DIR VERSION_SCRIPT SUPPORT_ARCHIVE MODULE MAN3_DIR
set -euo pipefail
cc=$1 include=$(realpath "$2") map=$3 archive=$4 module=$5 man3=$6
nm=${NM:-nm}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorncd-ref-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Declared in the headers: every function of the umbrella and the test
# interface, as the compiler saw the prototypes, by the header they are in.
printf '#include <vorncd/vorncd.h>\n#include <vorncd/host_control.h>\n' >"$tmp/all.c"
"$cc" -fsyntax-only -aux-info "$tmp/aux.txt" -I"$(dirname "$include")" "$tmp/all.c"
grep -F "/* $include/" "$tmp/aux.txt" | sed -E 's|^/\* [^ ]* \*/ ||; s/ \(.*//; s/.*[ *]//' |
    sort -u >"$tmp/declared"
# The shape of the answer: a parse that finds too little would pass.
for name in TxtCopyN DosOpen PrfOpenProfile HeapAlloc HostTestReset PathSplit; do
    grep -qx "$name" "$tmp/declared" || fail "the headers' parse misses $name"
done
# Exported by the host's version script, between global: and local:.
sed -n '/global:/,/local:/p' "$map" | sed 's|/\*.*\*/||' | grep -oE '^\s*[A-Za-z_][A-Za-z0-9_]*;' |
    tr -d ' ;' | sort -u >"$tmp/mapped"
[ -s "$tmp/mapped" ] || fail "no names read from $map"
# The support archive's C entry points and variables (C++ names are mangled).
"$nm" -g --defined-only --format=posix "$archive" | awk 'NF >= 2 && $2 ~ /^[TDBR]$/ && $1 !~ /^_Z/ { print $1 }' |
    sort -u >"$tmp/archived"
[ -s "$tmp/archived" ] || fail "no symbols read from $archive"
"$nm" -D --defined-only --format=posix "$module" | awk '$2 ~ /^[TDBRW]$/ { print $1 }' | sort -u >"$tmp/module"

sort -u "$tmp/declared" "$tmp/mapped" "$tmp/archived" "$tmp/module" >"$tmp/names"
(cd "$man3" && shopt -s nullglob && for f in *.3; do if head -1 "$f" | grep -q '^\.so '; then echo "${f%.3}"; fi; done) |
    sort >"$tmp/links"
comm -23 "$tmp/names" "$tmp/links" | sed 's/^/no reference page: /' >"$tmp/errors"
comm -13 "$tmp/names" "$tmp/links" | sed 's/^/a link page for a name no library has: /' >>"$tmp/errors"

while read -r name; do
    target=$(sed -n '1s|^\.so man3/||p' "$man3/$name.3")
    page=$man3/$target
    if [ ! -f "$page" ] || head -1 "$page" | grep -q '^\.so '; then
        echo "$name.3 leads to $target, which is no page" >>"$tmp/errors"
        continue
    fi
    sed -n '/^\.SH NAME/{n;p}' "$page" | grep -qE "(^|, )$name(,| \\\\-)" ||
        echo "$target does not give $name in its NAME line" >>"$tmp/errors"
    sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$page" | grep -qE "[ *]$name(\(|;)" ||
        echo "$target does not give $name in its SYNOPSIS" >>"$tmp/errors"
done < <(comm -12 "$tmp/names" "$tmp/links")

while read -r line; do fail "$line"; done <"$tmp/errors"
[ $failures -eq 0 ] && echo "reference pages: $(wc -l <"$tmp/names") names, each with its page"
exit $((failures > 0))
