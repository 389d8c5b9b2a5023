#!/bin/sh
# Installs the Debian packages that building, testing and packaging mapfix
# need and that this machine lacks. Safe to run again: when everything is
# present it changes nothing and prints nothing.
set -eu

# The toolchain (with the sanitizer and fuzzer runtimes, which clang only
# recommends), then what the documentation, completion and package checks
# call: mandoc (manual lint), man-db (manual render), bash-completion,
# dos2unix and GNU time (tests and benchmark), strace and python3 (the
# crash-state tests, which rebuild a crash from the recorded calls, and
# the tests that stop or kill a run at a chosen call), btrfs-progs (a full
# copy-on-write disk in a loop image), dosfstools and fusefat (vfat through
# FUSE, which grows a file only by writing), dpkg-dev, debhelper and file
# (the Debian package built from debian/, and its dependencies computed by
# dpkg-shlibdeps), lintian (the package's own check). The Windows builds
# need the mingw-w64 POSIX-threads compilers, GoogleTest's sources (built
# with them) and wine to run the tests, 32-bit wine among it. The file
# system tests make images of ext4, xfs, btrfs, NTFS, exFAT and vfat and
# mount them, the last three through FUSE, as bindfs mounts a folder.
wanted="cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev mandoc bash-completion dos2unix time dpkg-dev debhelper file lintian strace python3"
wanted="$wanted g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest wine wine64 wine32:i386"
wanted="$wanted e2fsprogs xfsprogs btrfs-progs ntfs-3g exfatprogs exfat-fuse dosfstools fusefat bindfs fuse3"
if ! command -v man >/dev/null 2>&1; then
  wanted="$wanted man-db"
fi

missing=""
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $pkg" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "install-deps.sh: missing packages:$missing; run this script as root" >&2
  exit 1
fi

echo "install-deps.sh: installing$missing" >&2
# apt's chatter is kept back and shown only when a step fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
# 32-bit wine comes from the i386 half of the archive.
case "$missing" in
  *:i386*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      $as_root dpkg --add-architecture i386
    fi ;;
esac
# shellcheck disable=SC2086 # the list is meant to split into words
if ! { $as_root apt-get update -qq &&
       $as_root apt-get install -y -qq --no-install-recommends $missing; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps.sh: installing$missing failed" >&2
  exit 1
fi
