#!/usr/bin/env bash
# Benchmark of the map rewrite: builds mapfix and the floor helper, then
# runs bench.py with the arguments given here (--runs, --pause, --inputs,
# --sizes, --others-up-to, --timeout, --no-others, --media). A full run installs the tools it
# compares against when they are missing, and may mount a tmpfs when it is
# root and /dev/shm is not one. --quick is a smoke run that does neither:
# small files, one run each, only the tools already present; it takes a
# minute or two.
# --tree times trees of small files instead, one process a file through
# xargs (--directories: the sizes of the directories, 100 to 100,000 files
# by default).
# The generated large files stay in bench/data/ for the next run.
#
# usage: bench/run.sh [--quick] [--tree] [--mapfix PATH] [bench.py options]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

mapfix=""
quick=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --mapfix) mapfix="$2"; shift 2 ;;
    --quick) quick=1; args+=("$1"); shift ;;
    *) args+=("$1"); shift ;;
  esac
done

missing=()
[ -x /usr/bin/time ] || missing+=(time)
command -v python3 >/dev/null || missing+=(python3)
command -v cc >/dev/null || missing+=(gcc)
command -v xargs >/dev/null || missing+=(findutils)
if [ -z "$mapfix" ]; then
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja-build)
fi
if [ "$quick" = 0 ]; then
  command -v unix2dos >/dev/null || missing+=(dos2unix)
  command -v perl >/dev/null || missing+=(perl)
  command -v taskset >/dev/null || missing+=(util-linux)
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$quick" = 1 ]; then
    echo "bench: missing ${missing[*]}; a quick run installs nothing" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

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
