#!/bin/bash
# windows_disk_full.sh MAPFIX WINEPREFIX EMULATOR...
# mapfix.exe on a full disk: a small tmpfs, mounted here (root only), that
# the wine prefix reaches as drive Q:. The new content does not fit beside
# the old, so the save fails with a write error, and the old content stays
# with nothing beside it; once there is room the same run succeeds.
# Exit status 77: skipped (not root, or no tmpfs).
set -u
mapfix=$1 prefix=$2
shift 2
if [ "$(id -u)" != 0 ]; then echo "skipped: mounting a tmpfs needs root"; exit 77; fi
dir=$(mktemp -d)
if ! mount -t tmpfs -o size=1m tmpfs "$dir"; then rmdir "$dir"; echo "skipped: no tmpfs"; exit 77; fi
drive="$prefix/dosdevices/q:"
cleanup() { rm -f "$drive"; umount "$dir"; rmdir "$dir"; }
trap cleanup EXIT
mkdir -p "$prefix/dosdevices"
rm -f "$drive"
ln -s "$dir" "$drive"

# 400 KiB of lone LF lines grows to 600 KiB; 300 KiB are left free.
python3 -c "import sys; sys.stdout.buffer.write(b'\x1b\n' * (200 * 1024))" > "$dir/data.map"
head -c $((324 * 1024)) /dev/zero > "$dir/filler"
before=$(sha256sum < "$dir/data.map")

failures=0
check() { if ! eval "$2"; then echo "FAILED: $1"; failures=$((failures + 1)); fi; }
out=$("$@" "$mapfix" -m 'Q:\data.map'); status=$?
check "shows a write error (got \"$out\")" \
  '[[ $out =~ ^Exception\ at\ [0-9A-F]{8}:\ EWriteError:$'"'"'\n'"'"'Stream\ write\ error\.$'"'"'\r'"'"'$ ]]'
check "status 1 (got $status)" '[ "$status" = 1 ]'
check "old content kept" '[ "$(sha256sum < "$dir/data.map")" = "$before" ]'
check "nothing beside the file ($(ls -A "$dir" | tr '\n' ' '))" \
  '[ "$(ls -A "$dir" | tr "\n" " ")" = "data.map filler " ]'

rm "$dir/filler"
out=$("$@" "$mapfix" -m 'Q:\data.map'); status=$?
check "succeeds once there is room (status $status, \"$out\")" '[ "$status" = 0 ] && [ -z "$out" ]'
expected=$(python3 -c "import sys; sys.stdout.buffer.write(b',\r\n' * (200 * 1024))" | sha256sum)
check "rewritten exactly" '[ "$(sha256sum < "$dir/data.map")" = "$expected" ]'
echo "$failures failed"
[ "$failures" = 0 ]
