#!/bin/bash
# check_docs_match_tool.sh MAPFIX MANPAGE README
# Runs the built tool and finds what it prints, and the status it ends with,
# in the rendered manual: the usage lines word for word, each message in the
# form the manual gives it (placeholders for the variable parts), the error
# line's class line and the report for a failed console. The README, which
# the package carries too, must show the same usage lines and messages.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
# Absolute, as the check works in a scratch directory.
mapfix=$(realpath -e "$1") || exit 1
page=$(realpath -e "$2") || exit 1
readme=$(realpath -e "$3") || exit 1
need man col
make_scratch
cd "$scratch" || exit 1

# The manual as a reader sees it, one trimmed line per output line.
MANWIDTH=200 man -l "$page" 2>/dev/null | col -bx | sed 's/^ *//; s/ *$//' >man.txt

# in_manual DESCRIPTION LINE: LINE is a whole line of the rendered manual.
in_manual() {
  if grep -qxF -- "$2" man.txt; then pass; else fail "$1: manual lacks the line: $2"; fi
}

in_readme() {
  if grep -qF -- "$2" "$readme"; then pass; else fail "$1: README lacks: $2"; fi
}

# Usage lines, read from the binary.
"$mapfix" -h >out 2>err
status=$?
expect "-h exits with 0" 0 "$status"
expect "-h writes nothing to standard error" "" "$(cat err)"
expect "-h prints two lines" 2 "$(wc -l <out)"
while IFS= read -r line; do
  line=${line%$'\r'}
  in_manual "usage line" "$line"
  in_readme "usage line" "$line"
done <out

# One error per kind the tool can be made to show here. Each row: the
# arguments, the class, the message as the manual writes it, and what its
# placeholders stand for in this run, longest placeholder first.
cases=(
  '-x|Exception|Invalid option at position N: "NAME".|NAME=x N=1'
  'f --help=1|Exception|Option at position N does not allow an argument: NAME.|NAME=help N=2'
  '-m|Exception|Option at position N needs an argument : NAME.|NAME=m N=1'
  '--map|Exception|Option at position N needs an argument : NAME.|NAME=map N=1'
  '-m missing.map|EFOpenError|Unable to open file "FILE".|FILE=missing.map'
)
in_manual "error line" "Exception at HHHHHHHH: CLASS:"
for row in "${cases[@]}"; do
  IFS='|' read -r args class form values <<<"$row"
  concrete=$form
  for pair in $values; do
    concrete=${concrete//${pair%%=*}/${pair#*=}}
  done
  # shellcheck disable=SC2086 # the arguments are meant to split
  "$mapfix" $args >out 2>err
  status=$?
  expect "mapfix $args: exit status" 1 "$status"
  expect "mapfix $args: standard error" "" "$(cat err)"
  first=$(sed -n '1p' out) second=$(sed -n '2p' out)
  case $first in
    "Exception at "[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]": $class:") pass ;;
    *) fail "mapfix $args: first line is '$first', not the error line of $class" ;;
  esac
  expect "mapfix $args: message" "$concrete"$'\r' "$second"
  in_manual "mapfix $args" "$form"
  in_readme "mapfix $args" "$form"
  if [ "$class" != Exception ] && ! grep -qF "Class $class." man.txt; then
    fail "mapfix $args: manual does not name the class $class"
  else
    pass
  fi
done

# A console that cannot be written: the report on standard error.
"$mapfix" -h >&- 2>err
status=$?
expect "-h with standard output closed: exit status" 217 "$status"
# shellcheck disable=SC2016 # the dollar signs are literal
report_head=$(sed -n '1s/\$[0-9A-F]\{8\}:/$HHHHHHHH:/p; 2p' err | tr -d '\r')
expect "report's first two lines" \
  $'An unhandled exception occurred at $HHHHHHHH:\nEInOutError: Disk Full' "$report_head"
# shellcheck disable=SC2016
in_manual "report" 'An unhandled exception occurred at $HHHHHHHH:'
in_manual "report" 'EInOutError: Disk Full'

# Every status seen above has its entry under EXIT STATUS.
statuses=$(sed -n '/^EXIT STATUS$/,/^NOTES$/p' man.txt | awk '/^[0-9]+ /{print $1}' | paste -sd' ')
expect "statuses listed in the manual" "0 1 217" "$statuses"

finish
