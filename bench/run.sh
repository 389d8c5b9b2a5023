#!/usr/bin/env bash
# Benchmark of the map rewrite: installs the tools it compares against,
# builds mapfix and the floor helper, then runs bench.py with the arguments
# given here (--quick for a small smoke run, --scale, --runs, --timeout).
# The generated files stay in bench/data/ for the next run.
#
# usage: bench/run.sh [--quick] [--scale F] [--runs N] [--mapfix PATH]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

missing=()
[ -x /usr/bin/time ] || missing+=(time)
command -v unix2dos >/dev/null || missing+=(dos2unix)
command -v perl >/dev/null || missing+=(perl)
command -v python3 >/dev/null || missing+=(python3)
command -v cc >/dev/null || missing+=(gcc)
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

mapfix=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --mapfix) mapfix="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

mkdir -p "$here/data"
if [ -z "$mapfix" ]; then
  build="$here/data/build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMAPFIX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target mapfix >/dev/null
  mapfix="$build/src/mapfix"
fi
cc -O2 -Wall -Wextra -o "$here/data/floor_copy" "$here/floor_copy.c"

echo "mapfix: $mapfix ($(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown))"
exec python3 "$here/bench.py" --mapfix "$mapfix" --floor "$here/data/floor_copy" ${args[@]+"${args[@]}"}
