#!/bin/bash
# check_windows_manual.sh SOURCE_DIR
# Puts the Windows manual together as the zip's build does and reads it as a
# user of each zip would: every file error of the Linux manual has its entry
# here too; each program's address is looked up with the addr2line of its
# own width, in the form its error line needs; Out of memory is not put down
# to the address space, which the program no longer fills; every cmd loop
# over *.map checks the extension and every PowerShell -Filter *.map is
# followed by a check of it, as the wildcard matches 8.3 short names too; a
# leftover is listed whatever its attributes. Runs without a Windows build.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
source=$(realpath -e "$1") || exit 1
need cmake mandoc
make_scratch
page=$scratch/mapfix-windows.1
cmake -DLINUX_PAGE="$source/man/mapfix.1" -DWINDOWS_PART="$source/man/mapfix-windows-part.roff" \
  -DOUT="$page" -P "$source/cmake/windows_manual.cmake" >"$scratch/log" 2>&1 ||
  { fail "windows_manual.cmake failed: $(cat "$scratch/log")"; finish; exit; }
expect "mandoc -T lint -W warning reports nothing" "" "$(mandoc -T lint -W warning "$page" 2>&1)"
mandoc -T utf8 -O width=200 "$page" | col -bx | sed 's/^ *//; s/ *$//' >"$scratch/page.txt"
text=$scratch/page.txt

# diagnostics_entry CLASS: the text of the entry that names CLASS, as one line.
# Up to the next entry's class, or the section's end.
diagnostics_entry() {
  sed -n '/^DIAGNOSTICS$/,/^EXAMPLES$/p' "$text" | tr '\n' ' ' | sed 's/Class /\nClass /g' |
    grep "^Class $1\."
}
classes=$(grep -A1 '^Class$' "$source/man/mapfix.1" | sed -n 's/^\.BR \(E[A-Za-z]*\) \.$/\1/p')
expect "file error classes of the Linux manual" "EFOpenError EFCreateError EWriteError EReadError EOutOfMemory" \
  "$(printf '%s\n' "$classes" | paste -sd' ')"
for class in $classes; do
  if [ -n "$(diagnostics_entry "$class")" ]; then pass; else fail "no entry for $class"; fi
done
case $(diagnostics_entry EOutOfMemory) in
  *"address space"*) fail "Out of memory is put down to the address space: $(diagnostics_entry EOutOfMemory)" ;;
  *) pass ;;
esac

for lookup in 'i686-w64-mingw32-addr2line -f -C -e mapfix.exe 0x0040xxxx' \
              'x86_64-w64-mingw32-addr2line -f -C -e mapfix.exe 0x1HHHHHHHH'; do
  if tr '\n' ' ' <"$text" | grep -qF -- "$lookup"; then pass; else fail "the manual lacks: $lookup"; fi
done
if grep -q 'addr2line -e mapfix 0x\|i686-w64-mingw32-addr2line -e mapfix.exe 0xHHHHHHHH' "$text"; then
  fail "the manual still gives one address form for both programs"
else
  pass
fi

loops=0
while IFS= read -r line; do
  loops=$((loops + 1))
  case $line in
    *'if /i "%~xf"==".map"'* | *'if /i "%%~xf"==".map"'*) pass ;;
    *) fail "a cmd loop over *.map without a check of the extension: $line" ;;
  esac
done < <(grep -E '^for .*\(\*\.map\) do' "$text" | grep -v '($')
# A loop whose body is a block checks the extension on the next line.
while IFS= read -r line; do
  loops=$((loops + 1))
  if grep -A1 -xF -- "$line" "$text" | tail -1 | grep -qF 'if /i "%%~xf"==".map"'; then
    pass
  else
    fail "a cmd block loop over *.map without a check of the extension: $line"
  fi
done < <(grep -E '^for .*\(\*\.map\) do \($' "$text")
while IFS= read -r line; do
  loops=$((loops + 1))
  if grep -A1 -F -- "$line" "$text" | grep -qF "Where-Object Extension -eq '.map'"; then
    pass
  else
    fail "a PowerShell -Filter *.map without a check of the extension: $line"
  fi
done < <(grep -E '^\$.*Get-ChildItem.*-Filter \*\.map' "$text")
expect "loops over *.map found in EXAMPLES (two in cmd, one block, one in PowerShell)" 4 "$loops"

if grep -qx 'dir /a /b ".tiles.map.\*.tmp"' "$text" && ! grep -q 'del /a:h' "$text"; then
  pass
else
  fail "a leftover is not listed whatever its attributes (dir /a), or is looked for as hidden only"
fi
finish
