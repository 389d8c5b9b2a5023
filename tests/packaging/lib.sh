# Shared by the packaging checks; sourced, never run.
# shellcheck shell=bash
#
# Each check prints one line per failed expectation and ends with
# "N passed, N failed". A tool that scripts/install-deps.sh would bring in
# makes a check skip (status 77) on a developer's machine, but fail under CI,
# where the script has run and a missing tool means the script is broken.

checks_passed=0
checks_failed=0

pass() { checks_passed=$((checks_passed + 1)); }

fail() {
  checks_failed=$((checks_failed + 1))
  printf 'FAIL: %s\n' "$*"
}

# expect DESCRIPTION EXPECTED ACTUAL
expect() {
  if [ "$2" = "$3" ]; then
    pass
  else
    fail "$1"
    printf '  expected: %s\n  actual:   %s\n' "$2" "$3"
  fi
}

finish() {
  printf '%d passed, %d failed\n' "$checks_passed" "$checks_failed"
  [ "$checks_failed" -eq 0 ]
}

# need TOOL...: each one a command name or an absolute path.
need() {
  for tool in "$@"; do
    case $tool in
      /*) [ -e "$tool" ] && continue ;;
      *) command -v "$tool" >/dev/null 2>&1 && continue ;;
    esac
    if [ -n "${CI:-}" ]; then
      echo "missing $tool although scripts/install-deps.sh has run"
      exit 1
    fi
    echo "SKIP: $tool is missing; run scripts/install-deps.sh as root"
    exit 77
  done
}

# Makes $scratch, a directory that goes away when the check ends.
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/mapfix-packaging.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
}
