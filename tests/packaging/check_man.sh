#!/bin/bash
# check_man.sh lint|render MANPAGE VERSION
#   lint:   mandoc finds nothing at warning level or above, and man-db can
#           read the NAME line that whatis and apropos show.
#   render: man -l formats the page without a groff warning, the sections of
#           a section-1 page come in their usual order, and no line is wider
#           than the 80 columns it is rendered for.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
mode=$1 page=$2 version=$3

expect "title line names the project version" \
  ".TH MAPFIX 1 X \"mapfix $version\" \"User Commands\"" \
  "$(sed -n '1s/^\(\.TH MAPFIX 1\) [0-9-]* /\1 X /p' "$page")"

case $mode in
  lint)
    need mandoc lexgrog
    out=$(mandoc -T lint -W warning "$page" 2>&1)
    expect "mandoc -T lint -W warning reports nothing" "" "$out"
    expect "whatis line" \
      "$page: \"mapfix - rewrite a map file: ESC becomes a comma, lines end with CR LF\"" \
      "$(lexgrog "$page" 2>&1)"
    ;;
  render)
    need man col
    warnings=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)
    expect "man --warnings -l prints no warning" "" "$warnings"
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
    expect "section headings in order" \
      "NAME SYNOPSIS DESCRIPTION OPTIONS EXIT STATUS ENVIRONMENT FILES NOTES DIAGNOSTICS EXAMPLES AUTHORS REPORTING BUGS COPYRIGHT SEE ALSO" \
      "$(printf '%s\n' "$text" | grep -E '^[A-Z][A-Z ]+$' | paste -sd' ')"
    expect "no rendered line wider than 80 columns" "" \
      "$(printf '%s\n' "$text" | awk 'length > 80')"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
finish
