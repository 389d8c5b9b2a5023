#!/bin/bash
# check_install.sh BUILD_DIR SOURCE_DIR
# Installs the build tree under DESTDIR into a scratch folder, for two
# prefixes, and compares the exact list of files, their modes and their
# contents with what the project ships. The installed binary must run.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
build=$1 source=$2
make_scratch

for prefix in /usr /opt/mapfix; do
  root=$scratch/root${prefix//\//_}
  if ! DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
    fail "cmake --install --prefix $prefix failed"
    cat "$scratch/install.log"
    continue
  fi
  p=${prefix#/}
  expect "files installed under $prefix" \
    "$(printf '%s\n' \
      "755 $p/bin/mapfix" \
      "644 $p/share/bash-completion/completions/mapfix" \
      "644 $p/share/doc/mapfix/LICENSE" \
      "644 $p/share/doc/mapfix/README.md" \
      "644 $p/share/man/man1/mapfix.1")" \
    "$(cd "$root" && find . ! -type d -printf '%m %P\n' | LC_ALL=C sort -k2)"
  for pair in "bin/mapfix=$build/src/mapfix" \
              "share/man/man1/mapfix.1=$build/man/mapfix.1" \
              "share/bash-completion/completions/mapfix=$source/completion/mapfix" \
              "share/doc/mapfix/README.md=$source/README.md" \
              "share/doc/mapfix/LICENSE=$source/LICENSE"; do
    if cmp -s "$root$prefix/${pair%%=*}" "${pair#*=}"; then
      pass
    else
      fail "$prefix/${pair%%=*} differs from ${pair#*=}"
    fi
  done
  expect "installed mapfix -h under $prefix" \
    $'Usage: -h or --help\r\nUsage: -m <value> or --map=<value>\r\nstatus 0' \
    "$("$root$prefix/bin/mapfix" -h 2>&1; echo "status $?")"
done
finish
