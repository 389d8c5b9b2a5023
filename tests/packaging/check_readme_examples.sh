#!/bin/bash
# check_readme_examples.sh MAPFIX README
# Runs the README's shell examples with the built tool, as a user would copy
# them, in a scratch folder: the script that checks the status must report
# the error without a CR in it; each loop of "One file per run" must rewrite
# every file, names with a blank or a leading - among them; each line marked
# wrong there must rewrite exactly one file and end with status 0, as the
# README warns.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
mapfix=$(realpath -e "$1") || exit 1
readme=$(realpath -e "$2") || exit 1
make_scratch
bin=$scratch/bin
mkdir "$bin" && ln -s "$mapfix" "$bin/mapfix"

# block TEXT: the first ```sh block after the line that starts with TEXT.
block() {
  awk -v text="$1" 'index($0, text) == 1 { seen = 1 }
    seen && inside && /^```/ { exit }
    inside { print }
    seen && /^```sh/ { inside = 1 }' "$readme"
}

# fresh: a folder of maps, each with an ESC and an LF line; prints it.
fresh() {
  rm -rf "$scratch/maps" && mkdir "$scratch/maps"
  for name in a.map "two words.map" -dash.map; do
    printf 'x\033y\n' >"$scratch/maps/$name"
  done
  echo "$scratch/maps"
}
# rewritten: how many of the maps are in their new form.
rewritten() {
  local count=0 file
  for file in "$scratch"/maps/*.map; do
    [ "$(od -An -c "$file" | tr -s ' ')" = " x , y \r \n" ] && count=$((count + 1))
  done
  echo "$count"
}
run() { (cd "$1" && PATH=$bin:$PATH bash -c "$2" >"$scratch/out" 2>"$scratch/err"); }

script=$(block "In a script, check the status")
[ -n "$script" ] || fail "README has no script after \"In a script, check the status\""
run "$(fresh)" "$script"
expect "the script's status for a missing tiles.map" 1 "$?"
second=$(sed -n 2p "$scratch/err")
expect "the script's report, second line, without a CR" 'Unable to open file "tiles.map".' "$second"
case $(sed -n 1p "$scratch/err") in
  "mapfix failed (status 1): Exception at "????????": EFOpenError:") pass ;;
  *) fail "the script's report starts with: $(sed -n 1p "$scratch/err" | od -c | head -2)" ;;
esac

# Runs each line of a README block in a fresh folder of three maps, after
# the given commands: each must end with status 0 having rewritten count.
each_line_rewrites() {
  local lines=$1 before=$2 count=$3 line status
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    run "$(fresh)" "$before$line"
    status=$?
    expect "[$line] status" 0 "$status"
    expect "[$line] files rewritten" "$count" "$(rewritten)"
  done <<<"$lines"
}

right=$(block "Run mapfix once per file:")
[ -n "$right" ] || fail "README has no loops after \"Run mapfix once per file:\""
each_line_rewrites "$right" "" 3

wrong=$(block "ignored, so each of these rewrites")
[ -n "$wrong" ] || fail "README has no wrong lines after \"ignored, so each of these rewrites\""
# A name that begins with - would stop the list with an option error,
# which is another trap; the warning is about plain names.
each_line_rewrites "$wrong" "rm -f ./-dash.map; " 1
finish
