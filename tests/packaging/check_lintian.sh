#!/bin/bash
# check_lintian.sh BUILD_DIR
# Builds the Debian package from a configured build tree and has lintian,
# Debian's own package checker, read it: no error and no warning. Tags the
# package overrides on purpose (its symbols stay in) count as passed.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
build=$1
need cpack lintian
make_scratch

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack -G DEB failed"
  finish
  exit
fi
# lintian's notice that it runs as root goes to standard error; its tags go
# to standard output, one per line, "E:" for an error, "W:" for a warning.
lintian --fail-on none "$scratch"/out/*.deb >"$scratch/tags" 2>"$scratch/lintian.err"
status=$?
expect "lintian ran" 0 "$status"
[ "$status" -eq 0 ] || cat "$scratch/lintian.err"
expect "errors and warnings" "" "$(grep -E '^[EW]: ' "$scratch/tags")"
finish
