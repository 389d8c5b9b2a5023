#!/usr/bin/env bash
# clang-tidy over the product's sources with the checks in .clang-tidy; any
# finding fails. Uses a compile database from a clang build of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tidy
CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMAPFIX_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
if ! log=$(run-clang-tidy -p "$build" -quiet -j "$(nproc)" "$PWD/src/" 2>&1); then
  grep -v -E '^(clang-tidy|[0-9]+ warnings? generated|Suppressed|Use -header-filter)' <<<"$log"
  echo "static checks: findings above" >&2
  exit 1
fi
echo "static checks: no findings"
