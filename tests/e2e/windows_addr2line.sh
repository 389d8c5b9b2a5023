#!/bin/sh
# windows_addr2line.sh ADDR2LINE HIGH MAPFIX EMULATOR...
# The raise address that mapfix.exe shows names its source line through
# the toolchain's addr2line; HIGH is what the eight digits leave out of the
# image's address (1 for the 64-bit image, nothing for the 32-bit one).
set -u
addr2line=$1 high=$2 mapfix=$3
shift 3
out=$("$@" "$mapfix" -m no-such-file.map)
address=$(printf '%s\n' "$out" | sed -n 's/^Exception at \([0-9A-F]\{8\}\): EFOpenError:.*/\1/p')
if [ -z "$address" ]; then
  echo "no EFOpenError line in: $out"
  exit 1
fi
line=$("$addr2line" -e "$mapfix" "0x$high$address")
case $line in
  *src/maprewrite/*) echo "$address: $line"; exit 0 ;;
esac
echo "addr2line named \"$line\" for $address"
exit 1
