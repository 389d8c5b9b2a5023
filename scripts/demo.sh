#!/bin/sh
# Builds mapfix if needed, then rewrites a scratch copy of samples/sample.map
# and shows its bytes before and after. samples/sample.map is only read.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ ! -f build/CMakeCache.txt ]; then
  echo "== configuring (cmake --preset default)"
  cmake --preset default >/dev/null
fi
echo "== building mapfix (cmake --build --preset default --target mapfix)"
cmake --build --preset default --target mapfix >/dev/null

scratch=$(mktemp "${TMPDIR:-/tmp}/sample.XXXXXX.map")
trap 'rm -f "$scratch"' EXIT
cp samples/sample.map "$scratch"

echo "== before: $scratch (033 is ESC)"
od -c "$scratch"
echo "== build/src/mapfix -m $scratch"
status=0
build/src/mapfix -m "$scratch" || status=$?
echo "== after"
od -c "$scratch"
echo "== exit status: $status"
exit "$status"
