#!/usr/bin/env bash
# scripts/check-reproducible.sh [REVISION]: the release comes out the same,
# byte for byte, wherever and whenever it is built. Builds it twice, from two
# clones of REVISION (HEAD by default) in different folders (the second with
# a blank in its path, under another umask and time zone, later), each with
# only what the packages need (no tests), and compares the Debian package
# built from debian/ (with its -dbgsym), the .tar.gz cpack makes on Linux and
# both Windows zips. What differs is shown: by diffoscope where it is
# installed, otherwise as the members that differ and where.
# SOURCE_DATE_EPOCH is unset, as on a developer's machine: the build must
# find its time by itself.
# Status 0: the same; 1: they differ, or a build failed.
set -euo pipefail
top=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
revision=$(git -C "$top" rev-parse --verify "${1:-HEAD}^{commit}")
unset SOURCE_DATE_EPOCH
jobs=$(nproc)

for tool in git cmake cpack ninja dpkg-deb dpkg-buildpackage ar x86_64-w64-mingw32-g++-posix \
            i686-w64-mingw32-g++-posix mandoc; do
  command -v "$tool" >/dev/null || { echo "check-reproducible: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mapfix-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
work=$(cd "$work" && pwd)

# build_release FOLDER OUT: clones the revision into FOLDER, builds the
# Debian package and both zips there, and copies them into OUT. Each build
# tree goes once its package is out, so that TMPDIR holds one at a time.
build_release() {
  local source=$1 out=$2 log=$2.log
  mkdir -p "$out"
  git init --quiet "$source"
  git -C "$source" fetch --quiet "$top" "$revision"
  git -C "$source" -c advice.detachedHead=false checkout --quiet "$revision"
  local preset tree generator
  for preset in default windows-x86 windows-x64; do
    tree=$source/build-$preset generator=ZIP
    [[ $preset != default ]] || tree=$source/build generator=TGZ
    if ! { (cd "$source" && cmake --preset "$preset" -DMAPFIX_BUILD_TESTS=OFF) &&
           cmake --build "$tree" -j "$jobs" &&
           (cd "$tree" && cpack -G "$generator"); } >>"$log" 2>&1; then
      tail -n 40 "$log" >&2
      echo "check-reproducible: the $preset build in $source failed" >&2
      exit 1
    fi
    if [[ $generator == TGZ ]]; then cp "$tree"/*.tar.gz "$out"/; else cp "$tree"/*.zip "$out"/; fi
    rm -rf "$tree"
  done
  # The Debian package, as a distribution builds it, less its tests; it
  # lands beside the clone.
  if ! (cd "$source" &&
        DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b) >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "check-reproducible: the Debian package build in $source failed" >&2
    exit 1
  fi
  cp "$(dirname "$source")"/*.deb "$out"/
  rm -rf "$source"/obj-*
}

# unpack PACKAGE FOLDER: every member, the Debian package's control files too.
unpack() {
  mkdir -p "$2"
  case $1 in
    *.deb) dpkg-deb -R "$1" "$2" ;;
    *.zip | *.tar.gz) (cd "$2" && cmake -E tar xf "$1") ;;
  esac
}

# listing PACKAGE: the members with their modes, owners, sizes and times.
listing() {
  case $1 in
    *.deb)
      ar tv "$1"
      dpkg-deb -c "$1"
      ;;
    *.zip | *.tar.gz) TZ=UTC cmake -E tar tvf "$1" ;;
  esac
}

# explain A B: what differs between two packages of the same name.
explain() {
  if command -v diffoscope >/dev/null; then
    diffoscope --text - "$1" "$2" || true
    return
  fi
  local name scratch
  name=$(basename "$1")
  scratch=$work/explain/$name
  diff <(listing "$1") <(listing "$2") | sed 's/^/  listing: /' || true
  unpack "$1" "$scratch/a"
  unpack "$2" "$scratch/b"
  (cd "$scratch/a" && find . -type f | LC_ALL=C sort) >"$scratch/files"
  local member differing=0
  while read -r member; do
    if ! cmp -s "$scratch/a/$member" "$scratch/b/$member"; then
      differing=$((differing + 1))
      printf '  member %s differs: %s bytes, %s\n' "${member#./}" \
        "$(cmp -l "$scratch/a/$member" "$scratch/b/$member" 2>/dev/null | wc -l)" \
        "$(cmp "$scratch/a/$member" "$scratch/b/$member" 2>&1 | sed "s|$scratch/||g")"
    fi
  done <"$scratch/files"
  diff <(cd "$scratch/a" && find . | LC_ALL=C sort) <(cd "$scratch/b" && find . | LC_ALL=C sort) |
    sed -n 's/^[<>] /  only in one: /p' || true
  if [[ $differing -eq 0 ]]; then
    # Then the archive's own headers differ: where, and the bytes there.
    echo "  every member is the same; the archive's own bytes differ (offset, octal bytes):"
    cmp -l "$1" "$2" | head -n 8 | sed 's/^/    /' || true
  fi
}

start=$SECONDS
echo "check-reproducible: building $revision in two clones"
build_release "$work/one/mapfix" "$work/out-one"
echo "  first build: $((SECONDS - start))s"
(
  umask 0002
  export TZ=Pacific/Kiritimati
  build_release "$work/two with a blank/mapfix" "$work/out-two"
)
echo "  both builds: $((SECONDS - start))s"

status=0
packages=$(cd "$work/out-one" && ls)
expected=5
if [[ $(wc -w <<<"$packages") -ne $expected ]]; then
  echo "check-reproducible: expected $expected packages, got: $packages" >&2
  exit 1
fi
for package in $packages; do
  if cmp -s "$work/out-one/$package" "$work/out-two/$package"; then
    printf 'same: %s (sha256 %s)\n' "$package" \
      "$(sha256sum <"$work/out-one/$package" | cut -d' ' -f1)"
  else
    printf 'DIFFERS: %s\n' "$package"
    explain "$work/out-one/$package" "$work/out-two/$package"
    status=1
  fi
done
exit $status
