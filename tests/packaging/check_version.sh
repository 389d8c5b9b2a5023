#!/bin/bash
# check_version.sh SOURCE_DIR VERSION
# The version is set once, in CMakeLists.txt, and handed to the build. What
# cannot take it from there is held to it here: the newest release in
# CHANGELOG.md, and debian/changelog, whose entries follow CHANGELOG.md's
# releases one for one (the version and the day), newest first.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
source=$1 version=$2
need dpkg-parsechangelog

# "VERSION DAY" for each release, newest first.
releases=$(sed -n 's/^## \([0-9][0-9.]*\) (\([0-9-]*\))$/\1 \2/p' "$source/CHANGELOG.md")
expect "CHANGELOG.md's newest release is the project's version" "$version" \
  "$(printf '%s\n' "$releases" | sed -n '1s/ .*//p')"

# Each entry's stanza has its Version and its Timestamp.
stanzas=$(dpkg-parsechangelog -l "$source/debian/changelog" --format rfc822 --all)
expect "debian/changelog's newest entry packages the project's version" "$version" \
  "$(printf '%s\n' "$stanzas" | sed -n 's/^Version: \(.*\)-[^-]*$/\1/p' | sed -n 1p)"
# One line for each release: the upstream part of each version and the day
# of its first entry; a later Debian revision of the same release adds none.
packaged=$(printf '%s\n' "$stanzas" | awk '
  /^Version: / { version = $2; sub(/-[^-]*$/, "", version) }
  /^Timestamp: / { if (!(version in day)) order[n++] = version; day[version] = $2 }
  END { for (i = 0; i < n; i++) print order[i], day[order[i]] }' |
  while read -r upstream timestamp; do
    printf '%s %s\n' "$upstream" "$(date -u -d "@$timestamp" +%F)"
  done)
expect "debian/changelog's entries are CHANGELOG.md's releases" "$releases" "$packaged"
finish
