#!/bin/sh
# Runs the crash-state script with the python3 that whoever runs the suite
# has in PATH now; status 77 (skipped) where there is none.
if ! command -v python3 >/dev/null 2>&1; then
  echo "crash_states: skipped: python3 is not installed"
  exit 77
fi
exec python3 "$@"
