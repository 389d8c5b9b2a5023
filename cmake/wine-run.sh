#!/bin/sh
# wine-run.sh win32|win64 PREFIX PROGRAM [ARGUMENT...]
# Runs a Windows program under wine for ctest, in a wine prefix of the build
# tree's own, and ends with the program's status. The prefix is made on first
# use (a 32-bit program needs a 32-bit prefix); a wineserver that outlives
# each program keeps a start well under a second instead of one or more.
set -u
arch=$1 prefix=$2
shift 2
export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all
# No Mono or Gecko installer prompt, no menu entries written to the host.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Every wine process started from here must not hold ctest's pipes: ctest
# waits for them to close, and the server stays on after the test ends.
quietly() { "$@" </dev/null >/dev/null 2>&1; }

# A prefix is made for one arch, which its registry names; one of the
# other arch (a wine started by hand without WINEARCH) is made again.
ready() { grep -qx "#arch=$arch" "$prefix/system.reg" 2>/dev/null; }
if ! ready; then
  mkdir -p "$(dirname "$prefix")"
  # Tests start in parallel; one of them makes the prefix, the others wait.
  (
    flock 9
    if ! ready; then
      quietly wineserver -k
      rm -rf "$prefix"
      quietly wineboot -i && quietly wineserver -w
    fi
  ) 9>"$prefix.lock"
  if ! ready; then
    echo "wine-run.sh: wineboot could not make the wine prefix $prefix" >&2
    exit 125
  fi
fi

# The server stays a minute after the last program ends, then goes with
# wine's services (the delay must be joined to -p: "-p 60" means forever).
# Status 2 means a server for this prefix runs already. Whoever starts it
# also starts wine's services, which come up with the first program, so
# that they too are detached from ctest.
if quietly wineserver -p60; then
  quietly wine cmd.exe /c exit 0
fi

# wine itself may fail to start a program now and then, with a message of
# its own ("Application could not be started ... ShellExecuteEx failed")
# before the program runs at all. Such a start is not the program's result:
# it is tried again, a few times, and the test's log says so. Whatever the
# program itself prints and returns passes through as it is.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
attempt=1
while :; do
  wine "$@" 2>"$errors"
  status=$?
  cat "$errors" >&2
  if [ "$status" -eq 0 ] || [ "$attempt" -ge 3 ] ||
     ! grep -q -e 'ShellExecuteEx failed' -e 'Application could not be started' "$errors"; then
    exit "$status"
  fi
  echo "wine-run.sh: wine could not start $1 (attempt $attempt of 3); starting it again" >&2
  attempt=$((attempt + 1))
  sleep 1
done
