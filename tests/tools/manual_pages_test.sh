#!/bin/bash
# SPDX-License-Identifier: MIT
# The manual pages and the bash completion against the programs: each page
# renders without a groff warning and with its quotes paired, names only
# pages that exist, its option list (and vorncd(1)'s command
# list) is exactly what --help prints, and the completion offers exactly the
# commands and each command's options that the tool's help gives.
#   manual_pages_test.sh VORNCD VORNCD_TABLEC MAN_DIR COMPLETION_FILE
set -u
tool=$1 tablec=$2 man=$3 completion=$4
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
for page in "$man"/*.[15]; do
    out=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$out" ] || fail "$page: groff says: $out"
done

# Two kinds of mistake that render without a warning: a quote that roff
# took for an argument's delimiter, or kept where it was one, leaves a
# rendered line with an odd number of double quotes (every quote on these
# pages comes in a pair, but an escaped one and one that stands alone
# between spaces, as the character being talked about); and a reference "name(section)" to a page that is
# not among these.
for page in "$man"/*.[15]; do
    MANWIDTH=200 groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | sed 's/[“”]/"/g' |
        awk -v page="$page" '{ t = $0; gsub(/\\"/, "", t); gsub(/ " /, " ", t)
                               n = gsub(/"/, "", t); if (n % 2) print page ": unbalanced quotes: " $0 }' \
        >"${TMPDIR:-/tmp}/vorncd-quotes.$$"
    while read -r line; do fail "$line"; done <"${TMPDIR:-/tmp}/vorncd-quotes.$$"
    rm -f "${TMPDIR:-/tmp}/vorncd-quotes.$$"
    grep -E '^\.BR ("[^"]+"|[^ "]+) \([0-9]\)' "$page" |
        sed -E 's/^\.BR "?([^"]+[^ "]|[^ "]+)"? \(([0-9])\).*/\1.\2/; s/\\-/-/g' | sort -u |
        while read -r named; do
            [ -e "$man/$named" ] || echo "$page names $named, which is not a page here"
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

[ $failures -eq 0 ] && echo "manual pages and completion agree with the programs"
exit $((failures > 0))
