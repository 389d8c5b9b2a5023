#!/bin/bash
# check_source_date.sh SOURCE_DIR
# Where a build takes the release's time from, for each way the sources can
# come: a git work tree, the same with SOURCE_DATE_EPOCH set (empty, wrong),
# a tarball made by git archive (unpacked alone, or inside some other work
# tree), a bare copy; and a new commit in a configured tree. Each case
# configures a scratch project that has the sources' own SourceDate.cmake,
# manual and .gitattributes, and reads the time it reports.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
source=$1
need git cmake ninja
make_scratch
unset SOURCE_DATE_EPOCH GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE
git() { command git -c user.name=check -c user.email=check@mapfix.invalid "$@"; }

# The sources' own files, with the archive file as git keeps it.
make_tree() {
  mkdir -p "$1/cmake" "$1/man"
  cp "$source/cmake/SourceDate.cmake" "$1/cmake/"
  cp "$source/man/mapfix.1" "$1/man/"
  cp "$source/.gitattributes" "$1/"
  # shellcheck disable=SC2016 # the placeholder that git archive fills in
  printf '$Format:%%ct$\n' >"$1/cmake/source-date-epoch"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(mapfix NONE)' \
    'include(cmake/SourceDate.cmake)' >"$1/CMakeLists.txt"
}

# commit TREE EPOCH: everything in TREE, committed at EPOCH.
commit() {
  (cd "$1" && git add -A && GIT_COMMITTER_DATE="@$2 +0000" GIT_AUTHOR_DATE="@$2 +0000" \
    git commit --quiet -m "at $2")
}

# reported SOURCE BUILD [VAR=VALUE...]: the line the configure prints.
reported() {
  local from=$1 into=$2
  shift 2
  env "$@" cmake -G Ninja -S "$from" -B "$into" 2>&1 | sed -n 's/^-- Release date: //p; s/^CMake Error.*/error/p'
}

day() { date -u -d "@$1" +%F; }

repo=$scratch/repo
make_tree "$repo"
git init --quiet "$repo"
commit "$repo" 1600000000
expect "a work tree: the last commit" "$(day 1600000000) (1600000000, from the last commit)" \
  "$(reported "$repo" "$scratch/b1")"
expect "SOURCE_DATE_EPOCH before the commit" "$(day 1234567890) (1234567890, from SOURCE_DATE_EPOCH)" \
  "$(reported "$repo" "$scratch/b2" SOURCE_DATE_EPOCH=1234567890)"
expect "SOURCE_DATE_EPOCH set but empty: the last commit" \
  "$(day 1600000000) (1600000000, from the last commit)" \
  "$(reported "$repo" "$scratch/b7" SOURCE_DATE_EPOCH=)"
expect "SOURCE_DATE_EPOCH that is no number: the configure stops" "error" \
  "$(reported "$repo" "$scratch/b3" SOURCE_DATE_EPOCH=yesterday)"

# A tarball from git archive: alone, and unpacked inside another work tree
# whose commit is not the sources'.
mkdir -p "$scratch/tarball" "$scratch/outer/unpacked"
(cd "$repo" && git archive --format=tar HEAD) | tar -xf - -C "$scratch/tarball"
expect "a git archive tarball: the time it wrote" \
  "$(day 1600000000) (1600000000, from cmake/source-date-epoch)" \
  "$(reported "$scratch/tarball" "$scratch/b4")"
git init --quiet "$scratch/outer"
(cd "$repo" && git archive --format=tar HEAD) | tar -xf - -C "$scratch/outer/unpacked"
commit "$scratch/outer" 1700000000
expect "a tarball inside another work tree: not that tree's commit" \
  "$(day 1600000000) (1600000000, from cmake/source-date-epoch)" \
  "$(reported "$scratch/outer/unpacked" "$scratch/b5")"

bare=$scratch/bare
make_tree "$bare"
page_day=$(sed -n '1s/^\.TH MAPFIX 1 \([0-9-]*\) .*/\1/p' "$bare/man/mapfix.1")
expect "a bare copy: midnight of the manual's date" \
  "$page_day ($(date -u -d "$page_day" +%s), from the date of man/mapfix.1)" \
  "$(reported "$bare" "$scratch/b6")"

# A commit after the configure: the next build configures again and takes
# the new time, so that nothing built afterwards carries the old one.
echo note >"$repo/notes.txt"
commit "$repo" 1600086400
expect "a new commit: the next build takes its time" \
  "$(day 1600086400) (1600086400, from the last commit)" \
  "$(cmake --build "$scratch/b1" 2>&1 | sed -n 's/^-- Release date: //p')"
finish
