#!/bin/bash
# check_demo_needs.sh SOURCE_DIR
# Runs scripts/demo.sh on machines that lack what it needs: each time it must
# say what is missing and how to get it, end with status 1, print nothing on
# standard output, and build nothing (no build-demo/ in the source tree). The
# missing tools are made by a PATH that holds only what the row gives: the
# shell's basic commands, and stand-ins for cmake, ninja and a compiler.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
source=$(realpath -e "$1") || exit 1
make_scratch
[ -e "$source/build-demo" ] && had_build_demo=1 || had_build_demo=0

# A folder of links to the basic commands the script itself runs.
basic=$scratch/basic
mkdir "$basic"
for tool in sh dirname sed cat mkdir rm mktemp cp od; do
  path=$(command -v "$tool") || { fail "no $tool on this machine"; finish; exit; }
  ln -s "$path" "$basic/$tool"
done

# stand_in DIR NAME OUTPUT: a program NAME in DIR that prints OUTPUT.
stand_in() {
  printf '#!/bin/sh\nprintf "%%s\\n" "%s"\n' "$3" >"$1/$2"
  chmod +x "$1/$2"
}

# Each row: the stand-ins (name=output, comma-separated; "-" for none), then
# the line standard error must contain.
cases=(
  '-|demo: missing: cmake ninja-build g++'
  'cmake=cmake version 3.25.1,g++=g++|demo: missing: ninja-build'
  'ninja=1.11.1,g++=g++|demo: missing: cmake'
  'cmake=cmake version 3.25.1,ninja=1.11.1|demo: missing: g++'
  'cmake=cmake version 3.22.1,ninja=1.11.1,g++=g++|demo: CMake 3.25 or later is needed; this is cmake version 3.22.1'
  'cmake=cmake version 2.8.12,ninja=1.11.1,clang++=clang++|demo: CMake 3.25 or later is needed; this is cmake version 2.8.12'
)
for row in "${cases[@]}"; do
  IFS='|' read -r tools want <<<"$row"
  bin=$scratch/bin
  rm -rf "$bin" && mkdir "$bin"
  if [ "$tools" != - ]; then
    IFS=',' read -ra pairs <<<"$tools"
    for pair in "${pairs[@]}"; do stand_in "$bin" "${pair%%=*}" "${pair#*=}"; done
  fi
  PATH=$bin:$basic CXX=/nonexistent/c++ "$basic/sh" "$source/scripts/demo.sh" \
    >"$scratch/out" 2>"$scratch/err"
  status=$?
  expect "[$tools] exit status" 1 "$status"
  expect "[$tools] standard output" "" "$(cat "$scratch/out")"
  if grep -qxF -- "$want" "$scratch/err"; then
    pass
  else
    fail "[$tools] standard error lacks the line: $want"
    sed 's/^/  | /' "$scratch/err"
  fi
  if grep -qF 'scripts/install-deps.sh' "$scratch/err" || [[ $want == *"CMake 3.25"* ]]; then
    pass
  else
    fail "[$tools] standard error does not point to scripts/install-deps.sh"
  fi
done
if [ "$had_build_demo" = 0 ] && [ -e "$source/build-demo" ]; then
  fail "the demo made build-demo/ although it could not build"
else
  pass
fi
finish
