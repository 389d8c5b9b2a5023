#!/bin/bash
# check_release_time.sh BUILD_DIR SOURCE_DIR VERSION
# Everything dated in the Debian package carries the release's time, the one
# the configure took, and nothing of the moment or the place it was packed:
# the manual's title line, the ar members, every tar entry and gzip header.
# Packed again later, in another time zone, under another umask and with
# another SOURCE_DATE_EPOCH for cpack alone, it is the same bytes.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
build=$1 source=$2 version=$3
need cpack dpkg-deb tar gzip od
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

# pack OUT [VAR=VALUE...]: makes the package in OUT and names it.
pack() {
  local out=$1
  shift
  if env "$@" cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1; then
    ls "$out"/*.deb
  else
    cat "$out.log" >&2
    return 1
  fi
}
if ! first=$(pack "$scratch/first") ||
   ! second=$( (umask 0002 && pack "$scratch/second" TZ=Pacific/Kiritimati SOURCE_DATE_EPOCH=1)); then
  fail "cpack -G DEB failed"
  finish
  exit
fi
if cmp -s "$first" "$second"; then pass; else fail "packed twice, the packages differ"; fi

# ar_members DEB: each member's name, time and mode, from its header (name,
# time, owner, group, mode, size: 16, 12, 6, 6, 8 and 10 bytes).
ar_members() {
  local offset=8 total header size
  total=$(stat -c %s "$1")
  while [ "$offset" -lt "$total" ]; do
    header=$(dd if="$1" bs=1 skip="$offset" count=60 2>/dev/null)
    size=${header:48:10}
    printf '%s %s %s\n' "${header:0:16}" "${header:16:12}" "${header:40:8}" | tr -s ' '
    offset=$((offset + 60 + size + size % 2))
  done
}
expect "ar members, their times and modes" \
  "$(printf '%s\n' "debian-binary $epoch 100644 " "control.tar.gz $epoch 100644 " \
    "data.tar.gz $epoch 100644 ")" \
  "$(ar_members "$second")"

mkdir -p "$scratch/members" "$scratch/unpacked"
(cd "$scratch/members" && ar x "$first")
for member in control data; do
  tar_file=$(ls "$scratch/members/$member".tar.*)
  expect "$member.tar's gzip header: no time, no name" "1f 8b 08 00 00 00 00 00" \
    "$(od -An -tx1 -N8 "$tar_file" | xargs)"
  expect "$member.tar's entries all carry the release time" "$when" \
    "$(tar --utc --full-time -tvf "$tar_file" | awk '{ print $4, $5 }' | sort -u)"
done
names=$(tar -tf "$scratch/members/data.tar.gz")
expect "data.tar's entries in the order of their names" "$(LC_ALL=C sort <<<"$names")" "$names"

dpkg-deb -x "$first" "$scratch/unpacked"
for page in usr/share/man/man1/mapfix.1.gz usr/share/doc/mapfix/changelog.gz; do
  expect "$page's gzip header: no time, no name" "1f 8b 08 00 00 00 00 00" \
    "$(od -An -tx1 -N8 "$scratch/unpacked/$page" | xargs)"
done
finish
