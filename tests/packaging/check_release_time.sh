#!/bin/bash
# check_release_time.sh BUILD_DIR SOURCE_DIR VERSION
# Everything dated in what cpack makes on Linux (a .tar.gz of the install
# tree; the Debian package comes from debian/) carries the release's time,
# the one the configure took, and nothing of the moment or the place it was
# packed: the manual's title line, every tar entry and the gzip header.
# Packed again later, in another time zone, under another umask and with
# another SOURCE_DATE_EPOCH for cpack alone, it is the same bytes.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
build=$1 source=$2 version=$3
need cpack tar gzip od
make_scratch

epoch=$(sed -n 's/^set(CPACK_MAPFIX_SOURCE_DATE_EPOCH "\([0-9]*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$epoch" ] || { fail "no release time in $build/CPackConfig.cmake"; finish; exit; }
day=$(date -u -d "@$epoch" +%F)
when=$(date -u -d "@$epoch" '+%F %T')

expect "the shipped manual's title line" ".TH MAPFIX 1 $day \"mapfix $version\" \"User Commands\"" \
  "$(head -n 1 "$build/man/mapfix.1")"
if cmp -s <(tail -n +2 "$build/man/mapfix.1") <(tail -n +2 "$source/man/mapfix.1"); then
  pass
else
  fail "the shipped manual differs from man/mapfix.1 below its title line"
fi

# pack OUT [VAR=VALUE...]: makes the archive in OUT and names it.
pack() {
  local out=$1
  shift
  if env "$@" cpack -G TGZ --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1; then
    ls "$out"/*.tar.gz
  else
    cat "$out.log" >&2
    return 1
  fi
}
if ! first=$(pack "$scratch/first") ||
   ! second=$( (umask 0002 && pack "$scratch/second" TZ=Pacific/Kiritimati SOURCE_DATE_EPOCH=1)); then
  fail "cpack -G TGZ failed"
  finish
  exit
fi
if cmp -s "$first" "$second"; then pass; else fail "packed twice, the archives differ"; fi
expect "the gzip header: no time, no name" "1f 8b 08 00 00 00 00 00" \
  "$(od -An -tx1 -N8 "$first" | xargs)"
expect "the entries all carry the release time" "$when" \
  "$(tar --utc --full-time -tvzf "$first" | awk '{ print $4, $5 }' | sort -u)"
names=$(tar -tzf "$first")
expect "the entries in the order of their names" "$(LC_ALL=C sort <<<"$names")" "$names"
mkdir -p "$scratch/unpacked"
tar -C "$scratch/unpacked" -xzf "$first"
expect "the manual inside is the shipped one" "$(cat "$build/man/mapfix.1")" \
  "$(cat "$scratch"/unpacked/*/share/man/man1/mapfix.1)"
finish
