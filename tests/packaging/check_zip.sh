#!/bin/bash
# check_zip.sh BUILD_DIR SOURCE_DIR VERSION
# Reads the zip file that `cpack -G ZIP` wrote in a Windows build tree: its
# exact list of files and their contents, a mapfix.exe that imports nothing
# but Windows' own DLLs, and that mapfix.exe run under wine from the folder
# the zip unpacks to, far from the build tree: its usage lines and one
# rewrite of a scratch file.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
build=$(realpath -e "$1") || exit 1
source=$(realpath -e "$2") || exit 1
version=$3
need cmake mandoc wine
make_scratch

objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$build/CMakeCache.txt")
host=$(basename "${objdump:-none}" -objdump)
case $host in
  i686-w64-mingw32) bits=32 arch=win32 ;;
  x86_64-w64-mingw32) bits=64 arch=win64 ;;
  *) fail "$build is not a Windows build tree (compiler host '$host')"; finish; exit ;;
esac
need "$objdump"
name=mapfix-$version-win$bits
zip=$build/$name.zip
[ -f "$zip" ] || { fail "no $zip"; finish; exit; }

expect "files in $name.zip" \
  "$(printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/mapfix.exe" "$name/mapfix.html")" \
  "$(cmake -E tar tf "$zip" | LC_ALL=C sort)"
(cd "$scratch" && cmake -E tar xf "$zip")
folder=$scratch/$name
# The texts as in the sources, but with CR LF line ends, every one.
for pair in "LICENSE.txt=$source/LICENSE" "README.txt=$source/docs/windows/README.txt"; do
  if cmp -s <(tr -d '\r' <"$folder/${pair%%=*}") <(tr -d '\r' <"${pair#*=}") &&
     [ "$(grep -c $'\r$' "$folder/${pair%%=*}")" = "$(wc -l <"$folder/${pair%%=*}")" ]; then
    pass
  else
    fail "${pair%%=*} is not ${pair#*=} with CR LF line ends"
  fi
done
# Its checksum beside it, which sha256sum checks.
if (cd "$build" && sha256sum --quiet -c "$name.zip.sha256" >/dev/null 2>&1); then
  pass
else
  fail "no $name.zip.sha256 that matches the zip"
fi
# The Windows manual: the common sections of mapfix.1 and the Windows part.
cmake -DLINUX_PAGE="$build/man/mapfix.1" -DWINDOWS_PART="$source/man/mapfix-windows-part.roff" \
  -DOUT="$scratch/mapfix-windows.1" -P "$source/cmake/windows_manual.cmake"
mandoc -T html "$scratch/mapfix-windows.1" >"$scratch/manual.html"
if cmp -s "$folder/mapfix.html" "$scratch/manual.html"; then
  pass
else
  fail "mapfix.html is not the Windows manual as mandoc -T html renders it"
fi
mandoc -T lint -W warning "$scratch/mapfix-windows.1" >"$scratch/lint" 2>&1
expect "the Windows manual has no mandoc warning" "" "$(cat "$scratch/lint")"
for linux_only in flock XDG_STATE_HOME chattr SIGINT ulimit; do
  if grep -q -- "$linux_only" "$scratch/mapfix-windows.1"; then
    fail "the Windows manual speaks of $linux_only"
  else
    pass
  fi
done

prefix=$build/wineprefix
run() { "$source/cmake/wine-run.sh" "$arch" "$prefix" "$folder/mapfix.exe" "$@"; }
expect "unpacked mapfix.exe -h" "$(printf 'Usage: -h or --help\r\nUsage: -m <value> or --map=<value>\r\n' | od -An -c)
status 0" "$(run -h 2>&1 | od -An -c; echo "status ${PIPESTATUS[0]}")"
printf 'a\033b\nc\r\n\033d' >"$scratch/some.map"
expect "unpacked mapfix.exe -m: output and status" "status 0" \
  "$(cd "$scratch" && run -m some.map 2>&1; echo "status $?")"
expect "unpacked mapfix.exe -m: the file afterwards" "$(printf 'a,b\r\nc\r\n,d\r\n' | od -An -c)" \
  "$(od -An -c "$scratch/some.map")"

case $bits in
  32) format=pei-i386 ;;
  64) format=pei-x86-64 ;;
esac
expect "mapfix.exe is a $bits-bit console program" "$format subsystem 3" \
  "$("$objdump" -p "$folder/mapfix.exe" |
     awk '/file format/ {f = $NF} $1 == "Subsystem" {s = $2 + 0} END {print f, "subsystem", s}')"
# Windows' own DLLs are those that wine keeps in its system folder, in the
# prefix the runs above made; the compiler's run-times (libstdc++, libgcc,
# winpthread) are not among them.
system=$prefix/drive_c/windows/system32
dlls=$("$objdump" -p "$folder/mapfix.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || fail "mapfix.exe imports no DLL at all"
for dll in $dlls; do
  if [ -n "$(find "$system" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)" ]; then
    pass
  else
    fail "mapfix.exe needs $dll, which is not one of Windows' own"
  fi
done
finish
