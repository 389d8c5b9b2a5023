#!/bin/sh
# Builds mapfix if needed, then rewrites a scratch copy of samples/sample.map
# and shows its bytes before and after. samples/sample.map is only read.
#
# Only the program is built, in build-demo/, with the tests off: the demo
# needs a C++ compiler, CMake and Ninja, and nothing the test suite needs.
# build/ is left to the test suite's preset.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# What is missing, said before anything is built, with the Debian package
# that brings it.
missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v ninja >/dev/null 2>&1 || missing="$missing ninja-build"
if ! command -v "${CXX:-c++}" >/dev/null 2>&1 && ! command -v g++ >/dev/null 2>&1 &&
   ! command -v clang++ >/dev/null 2>&1; then
  missing="$missing g++"
fi
if [ -z "$missing" ]; then
  # The presets, and this project, need CMake 3.25.
  version=$(cmake --version | sed -n '1s/^cmake version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')
  # shellcheck disable=SC2086 # the two numbers are meant to split
  set -- $version
  if [ "$#" -ne 2 ] || [ "$1" -lt 3 ] || { [ "$1" -eq 3 ] && [ "$2" -lt 25 ]; }; then
    echo "demo: CMake 3.25 or later is needed; this is $(cmake --version | sed -n 1p)" >&2
    exit 1
  fi
else
  echo "demo: missing:$missing" >&2
  echo "demo: install them (on Debian: apt-get install$missing)," \
    "or run scripts/install-deps.sh, which installs them with what the tests need" >&2
  exit 1
fi

mkdir -p build-demo
log=build-demo/demo.log
if [ ! -f build-demo/CMakeCache.txt ]; then
  echo "== configuring the program alone (build-demo/, tests off)"
  cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMAPFIX_BUILD_TESTS=OFF >"$log" 2>&1 || {
    cat "$log" >&2
    echo "demo: configuring failed; the log is above and in $log" >&2
    exit 1
  }
fi
echo "== building mapfix (cmake --build build-demo --target mapfix)"
cmake --build build-demo --target mapfix >"$log" 2>&1 || {
  cat "$log" >&2
  echo "demo: building failed; the log is above and in $log" >&2
  exit 1
}
rm -f "$log"

scratch=$(mktemp "${TMPDIR:-/tmp}/sample.XXXXXX.map")
trap 'rm -f "$scratch"' EXIT
cp samples/sample.map "$scratch"

echo "== before: $scratch (033 is ESC)"
od -c "$scratch"
echo "== build-demo/src/mapfix -m $scratch"
status=0
build-demo/src/mapfix -m "$scratch" || status=$?
echo "== after"
od -c "$scratch"
echo "== exit status: $status"
exit "$status"
