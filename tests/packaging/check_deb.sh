#!/bin/bash
# check_deb.sh DEB SOURCE_DIR VERSION
# Reads the fields and contents of the Debian package that debian/ builds
# (and of its -dbgsym package beside it), installs it into a scratch root
# with dpkg and unpacks it with dpkg-deb, then runs the packaged mapfix from
# there: its usage lines and one rewrite of a scratch file.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
deb=$1 source=$2 version=$3
need dpkg-deb dpkg readelf
make_scratch
arch=$(dpkg --print-architecture)
expect "package file" "mapfix_${version}_${arch}.deb" "${deb##*/}"
[ -f "$deb" ] || { fail "no $deb"; finish; exit; }

field() { dpkg-deb -f "$deb" "$1"; }
expect "Package" mapfix "$(field Package)"
expect "Version" "$version" "$(field Version)"
expect "Architecture" "$arch" "$(field Architecture)"
expect "Section" utils "$(field Section)"
expect "Maintainer" "mapfix developers <mapfix@mapfix.invalid>" "$(field Maintainer)"
expect "Priority" optional "$(field Priority)"
expect "Multi-Arch" foreign "$(field Multi-Arch)"
description=$(field Description)
expect "one-line description" \
  "rewrite map files: ESC becomes a comma, lines end with CR LF" "${description%%$'\n'*}"
expect "long description has four lines" 4 "$(printf '%s\n' "$description" | sed 1d | wc -l)"

# The dependencies are dpkg-shlibdeps' reading of the binary; each one must
# be met by this machine, where the binary was built and runs. The C++
# run-time is linked in, so the C library is the one left to depend on.
depends=$(field Depends)
case $depends in
  *libc6*) pass ;;
  *) fail "Depends lacks the C run-time library: '$depends'" ;;
esac
IFS=',' read -ra deps <<<"$depends"
for dep in "${deps[@]}"; do
  read -r name op want <<<"${dep//[()]/ }"
  have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null)
  if [ -n "$have" ] && { [ -z "${op:-}" ] || dpkg --compare-versions "$have" "$op" "$want"; }; then
    pass
  else
    fail "dependency '$dep' is not met here (installed: '${have:-none}')"
  fi
done

expect "contents" \
  "$(printf '%s\n' \
    "-rwxr-xr-x root/root ./usr/bin/mapfix" \
    "-rw-r--r-- root/root ./usr/share/bash-completion/completions/mapfix" \
    "-rw-r--r-- root/root ./usr/share/doc/mapfix/README.md.gz" \
    "-rw-r--r-- root/root ./usr/share/doc/mapfix/changelog.Debian.gz" \
    "-rw-r--r-- root/root ./usr/share/doc/mapfix/changelog.gz" \
    "-rw-r--r-- root/root ./usr/share/doc/mapfix/copyright" \
    "-rw-r--r-- root/root ./usr/share/lintian/overrides/mapfix" \
    "-rw-r--r-- root/root ./usr/share/man/man1/mapfix.1.gz")" \
  "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | LC_ALL=C sort -k3)"

dpkg-deb -x "$deb" "$scratch/unpacked"
doc=$scratch/unpacked/usr/share/doc/mapfix
if cmp -s "$doc/copyright" "$source/debian/copyright"; then pass; else fail "copyright is not debian/copyright"; fi
for pair in "README.md.gz=README.md" "changelog.gz=CHANGELOG.md" "changelog.Debian.gz=debian/changelog"; do
  if gzip -dc "$doc/${pair%%=*}" | cmp -s - "$source/${pair#*=}"; then
    pass
  else
    fail "${pair%%=*} does not hold ${pair#*=}"
  fi
done
# The title line may be made at build time; the rest is the page as written.
page=$scratch/unpacked/usr/share/man/man1/mapfix.1.gz
expect "manual page's title names the version" "mapfix ${version%-*}" \
  "$(gzip -dc "$page" | sed -n '1s/^\.TH [^"]*"\([^"]*\)".*/\1/p')"
expect "manual page compressed, same page inside" "$(sed 1d "$source/man/mapfix.1")" \
  "$(gzip -dc "$page" | sed 1d)"
expect "changelog's entry is this version" "mapfix ($version) unstable; urgency=medium" \
  "$(gzip -dc "$doc/changelog.Debian.gz" | sed -n 1p)"

# The binary is stripped; its debug information is in the -dbgsym package,
# found by the binary's build ID, so that addr2line can still read it.
# readelf complains on stderr of the debug file's empty interpreter section.
build_id() { readelf --notes "$1" 2>/dev/null | sed -n 's/^ *Build ID: //p'; }
binary=$scratch/unpacked/usr/bin/mapfix
id=$(build_id "$binary")
expect "binary has no debug sections" "" \
  "$(readelf -S "$binary" | grep -o '\.debug_[a-z]*' | sort -u)"
dbgsym=${deb%/*}/mapfix-dbgsym_${version}_${arch}.deb
if [ -n "$id" ] && [ -f "$dbgsym" ]; then
  dpkg-deb -x "$dbgsym" "$scratch/dbgsym"
  debug=$scratch/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  expect "the -dbgsym package's file has the binary's build ID" "$id" "$(build_id "$debug")"
  case $(readelf -S "$debug" 2>/dev/null) in
    *.debug_info*) pass ;;
    *) fail "the -dbgsym package's file has no .debug_info" ;;
  esac
else
  fail "no build ID ('$id') or no $dbgsym"
fi
mapfix=$scratch/unpacked/usr/bin/mapfix
tools=("$mapfix")

# dpkg itself accepts the package: an empty database in a scratch root,
# dependencies not checked as that root has no libc. dpkg -i insists on
# root even for a scratch root.
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: dpkg -i into a scratch root needs root"
else
  admin=$scratch/dpkgroot/var/lib/dpkg
  mkdir -p "$admin/info" "$admin/updates" && : >"$admin/status"
  if dpkg --root="$scratch/dpkgroot" --force-depends --log=/dev/null -i "$deb" \
      >"$scratch/dpkg.log" 2>&1; then
    expect "dpkg status in the scratch root" "install ok installed" \
      "$(dpkg-query --admindir="$admin" -W -f='${Status}' mapfix)"
  else
    cat "$scratch/dpkg.log"
    fail "dpkg -i into a scratch root failed"
  fi
  tools+=("$scratch/dpkgroot/usr/bin/mapfix")
fi

for tool in "${tools[@]}"; do
  expect "$tool -h" $'Usage: -h or --help\r\nUsage: -m <value> or --map=<value>\r\nstatus 0' \
    "$("$tool" -h 2>&1; echo "status $?")"
done

printf 'a\033b\nc\r\n\033d' >"$scratch/some.map"
expect "packaged mapfix -m: output and status" "status 0" \
  "$("$mapfix" -m "$scratch/some.map" 2>&1; echo "status $?")"
expect "packaged mapfix -m: the file afterwards" "$(printf 'a,b\r\nc\r\n,d\r\n' | od -An -c)" \
  "$(od -An -c "$scratch/some.map")"
finish
