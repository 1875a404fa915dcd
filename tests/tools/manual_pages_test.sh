#!/bin/bash
# SPDX-License-Identifier: MIT
# The manual pages and the bash completion against the programs: each page
# renders without a groff warning and with its quotes paired, names only
# pages that exist, its option list (and vorncd(1)'s command
# list) is exactly what --help prints, and the completion offers exactly the
# commands and each command's options that the tool's help gives.
# The section 3 reference (MAN3_DIR, written from the headers at build
# time) is held to the same rendering rules, and each of its link pages
# (".so") leads to a page there.
#   manual_pages_test.sh VORNCD VORNCD_TABLEC MAN_DIR COMPLETION_FILE MAN3_DIR
set -u
tool=$1 tablec=$2 man=$3 completion=$4 man3=$5
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Options of a --help text: the "--name" at the start of each line of its
# options section.
help_options() { sed -n '/^options:/,/^$/p' | grep -o '^  --[a-z-]*' | sed 's/^  //' | sort -u; }
# Options of a page's OPTIONS section: the .B/.BI lines that start with \-\-.
page_options() {
    sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$1" | grep -E '^\.BI? \\-\\-' |
        sed -E 's/^\.BI? //; s/ .*//; s/\\-/-/g' | sort -u
}
compare() { # what, expected, got
    [ "$2" == "$3" ] || fail "$1 differ: expected [$(echo $2)] got [$(echo $3)]"
}

command -v groff >/dev/null || { echo "groff is missing (apt-get install groff-base)"; exit 1; }
pages=("$man"/*.[15])
for page in "$man3"/*.3; do
    if head -1 "$page" | grep -q '^\.so '; then
        target=$(sed -n '1s|^\.so man3/||p' "$page")
        [ -f "$man3/$target" ] || fail "$page leads to $target, which is not there"
    else
        pages+=("$page")
    fi
done
[ -e "$man3/vorncd-text.3" ] || fail "no section 3 pages in $man3"
for page in "${pages[@]}"; do
    out=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$out" ] || fail "$page: groff says: $out"
done

# Two kinds of mistake that render without a warning: a quote that roff
# took for an argument's delimiter, or kept where it was one, leaves a
# rendered line with an odd number of double quotes (every quote on these
# pages comes in a pair, but an escaped one and one that stands alone
# between spaces, as the character being talked about); and a reference "name(section)" to a page that is
# not among these.
for page in "${pages[@]}"; do
    MANWIDTH=200 groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | sed 's/[“”]/"/g' |
        awk -v page="$page" '{ t = $0; gsub(/\\"/, "", t); gsub(/ " /, " ", t)
                               n = gsub(/"/, "", t); if (n % 2) print page ": unbalanced quotes: " $0 }' \
        >"${TMPDIR:-/tmp}/vorncd-quotes.$$"
    while read -r line; do fail "$line"; done <"${TMPDIR:-/tmp}/vorncd-quotes.$$"
    rm -f "${TMPDIR:-/tmp}/vorncd-quotes.$$"
    grep -E '^\.BR ("[^"]+"|[^ "]+) \([0-9]\)' "$page" |
        sed -E 's/^\.BR "?([^"]+[^ "]|[^ "]+)"? \(([0-9])\).*/\1.\2/; s/\\-/-/g' | sort -u |
        while read -r named; do
            [ -e "$man/$named" ] || [ -e "$man3/$named" ] || echo "$page names $named, which is not a page here"
        done >"${TMPDIR:-/tmp}/vorncd-refs.$$"
    while read -r line; do fail "$line"; done <"${TMPDIR:-/tmp}/vorncd-refs.$$"
    rm -f "${TMPDIR:-/tmp}/vorncd-refs.$$"
done

compare "vorncd(1) options and vorncd --help" \
    "$("$tool" --help | help_options)" "$(page_options "$man/vorncd.1")"
compare "vorncd-tablec(1) options and vorncd-tablec --help" \
    "$("$tablec" --help | help_options)" "$(page_options "$man/vorncd-tablec.1")"
"$tablec" --version | grep -q '^vorncd-tablec [0-9]' || fail "vorncd-tablec --version"
for program in "$tool" "$tablec"; do
    for flag in --help --version; do
        "$program" $flag >/dev/null || fail "$program $flag exits with $?"
    done
done

help_commands=$("$tool" --help | sed -n '/^commands:/,/^options:/p' | grep -oE '^  [a-z]+' |
    sed 's/^  //' | sort -u)
page_commands=$(sed -n '/^\.SH COMMANDS/,/^\.SH OPTIONS/p' "$man/vorncd.1" |
    grep -A1 '^\.TP' | grep '^\.B ' | sed 's/^\.B //' | sort -u)
compare "vorncd(1) commands and vorncd --help" "$(echo "$help_commands" help | tr ' ' '\n' | sort -u)" \
    "$page_commands"

# The completion, sourced into a shell without bash-completion's helpers.
complete_words() { # words of the command line; the last is being completed
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1));
             _vorncd; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | sort -u
}
bash -c "source '$completion'; complete -p vorncd" | grep -q -- '-F _vorncd vorncd' ||
    fail "the completion does not register _vorncd for vorncd"
compare "completed commands" "$(echo "$help_commands" help | tr ' ' '\n' | sort -u)" \
    "$(complete_words vorncd '')"
compare "completion of 'vorncd ex'" "export" "$(complete_words vorncd ex)"
compare "completion of 'vorncd help li'" "list" "$(complete_words vorncd help li)"
for c in $help_commands; do
    compare "completed options of $c" "$("$tool" help "$c" | help_options)" \
        "$(complete_words vorncd "$c" --)"
done

# Operands and option values, with and without bash-completion's helpers:
# names from the profile named earlier on the line (as `vorncd list` gives
# them), one candidate each and quoted for the shell, and --name=VALUE as
# well as --name VALUE.  complete_at LINE WORD...: the line as typed and the
# words bash makes of it ('=' is a word of its own); the last is completed.
helpers=/usr/share/bash-completion/bash_completion
complete_at() {
    local line=$1
    shift
    for with in plain helpers; do
        [ $with == helpers ] && [ ! -r "$helpers" ] && continue
        (cd "$work" && bash -c 'with=$1 helpers=$2 completion=$3; shift 3
                 [ $with == helpers ] && source "$helpers"
                 source "$completion"
                 COMP_LINE=$1; COMP_POINT=${#COMP_LINE}; shift
                 COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
                 _vorncd; printf "%s\n" "${COMPREPLY[@]}"' _ $with "$helpers" "$completion" "$line" "$@" |
            LC_ALL=C sort -u | sed "s/^/$with: /")
    done
}
expect_completion() { # LINE EXPECTED(lines) WORD...
    local line=$1 expected=$2 got
    shift 2
    got=$(complete_at "$line" "$@")
    expected=$(printf '%s\n' "$expected" | LC_ALL=C sort -u)
    want=$(printf '%s\n' "$expected" | sed 's/^/plain: /')
    [ -r "$helpers" ] && want=$(printf '%s\n%s\n' "$want" "$(printf '%s\n' "$expected" | sed 's/^/helpers: /')")
    [ "$got" == "$want" ] || fail "completion of '$line': expected [$want] got [$got]"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
p=$work/P.INI
"$tool" set "$p" "A B" "k 1" v >/dev/null && "$tool" set "$p" "A B" k2 v >/dev/null &&
    "$tool" set "$p" plain x v >/dev/null && "$tool" set "$p" 'q"x' y v >/dev/null ||
    fail "cannot make the completion's profile"
mkdir "$work/sub" && : >"$work/m y.so" && : >"$work/value"
expect_completion "$tool get $p " $'A\\ B\nplain\nq\\"x' "$tool" get "$p" ''
expect_completion "$tool get $p A\\ B " $'k\\ 1\nk2' "$tool" get "$p" 'A\ B' ''
expect_completion "$tool get $p 'A B' k\\ " 'k\ 1' "$tool" get "$p" "'A B'" 'k\ '
expect_completion "$tool delete $p pl" 'plain' "$tool" delete "$p" pl
expect_completion "$tool list $p q\\\"x " '' "$tool" list "$p" 'q\"x' ''
expect_completion "$tool set $p A\\ B k2 " '' "$tool" set "$p" 'A\ B' k2 ''
expect_completion "$tool table --module=m" 'm y.so' "$tool" table --module = m
expect_completion "$tool table --module=" $'m y.so\nsub' "$tool" table --module =
expect_completion "$tool table --module m" 'm y.so' "$tool" table --module m
expect_completion "$tool set $p a k --from=v" 'value' "$tool" set "$p" a k --from = v
expect_completion "$tool install --table=v" 'value' "$tool" install --table = v
expect_completion "$tool diff --table v" 'value' "$tool" diff --table v
expect_completion "$tool table --table=value --m" '--module' "$tool" table --table = value --m
expect_completion "$tool get --wait=1" $'1\n10' "$tool" get --wait = 1
expect_completion "$tool get --wait=1 $p " $'A\\ B\nplain\nq\\"x' "$tool" get --wait = 1 "$p" ''

[ $failures -eq 0 ] && echo "manual pages and completion agree with the programs"
exit $((failures > 0))
