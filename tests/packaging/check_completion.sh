#!/bin/bash
# check_completion.sh COMPLETION_FILE
# Drives the completion function the way bash calls it for a key press on
# the given line: COMP_WORDS split as readline splits them (at "=" too),
# COMP_CWORD, COMP_LINE and COMP_POINT set, then compares what it offers.
set -u
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
completion=$(realpath -e "$1") || exit 1
bash_completion=/usr/share/bash-completion/bash_completion
need "$bash_completion"
make_scratch
mkdir "$scratch/files" "$scratch/files/sub"
touch "$scratch/files/a.map" "$scratch/files/b.map" "$scratch/files/two words.map"
cd "$scratch/files" || exit 1

# Runs in a fresh non-interactive bash so that nothing of this shell leaks
# in. Prints the offered words sorted, one per line, then the compopt calls,
# which only take effect inside a real completion and are recorded instead.
offer() {
  bash --norc --noprofile -s -- "$@" <<'SCRIPT' 2>&1
    line=$1 bash_completion=$2 completion=$3
    shift 3
    . "$bash_completion"
    . "$completion"
    compopts=""
    compopt() { local IFS=" "; compopts+=" $*"; }
    COMP_LINE=$line COMP_POINT=${#line} COMP_WORDS=("$@") COMP_CWORD=$(($# - 1))
    COMP_TYPE=9 COMP_KEY=9
    COMPREPLY=()
    _mapfix mapfix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
    printf 'compopt:%s\n' "$compopts"
SCRIPT
}

# Each row: the line typed so far | its words as bash splits them, "~" an
# empty word | what is offered, "," between words | the compopt calls.
cases=(
  'mapfix |mapfix ~|--help,--map=,-h,-m|'
  'mapfix -|mapfix -|--help,--map=,-h,-m|'
  'mapfix --m|mapfix --m|--map=| -o nospace'
  'mapfix --h|mapfix --h|--help|'
  'mapfix -x|mapfix -x||'
  'mapfix -m |mapfix -m ~|a.map,b.map,sub,two words.map| -o filenames'
  'mapfix -m b|mapfix -m b|b.map| -o filenames'
  'mapfix -m t|mapfix -m t|two words.map| -o filenames'
  'mapfix --map=|mapfix --map =|a.map,b.map,sub,two words.map| -o filenames'
  'mapfix --map=a|mapfix --map = a|a.map| -o filenames'
  'mapfix --map=s|mapfix --map = s|sub| -o filenames'
  'mapfix x -m a|mapfix x -m a|a.map| -o filenames'
  'mapfix a|mapfix a||'
  'mapfix --help=|mapfix --help =||'
)
for row in "${cases[@]}"; do
  IFS='|' read -r line words want opts <<<"$row"
  read -ra argv <<<"$words"
  argv=("${argv[@]//\~/}")
  got=$(offer "$line" "$bash_completion" "$completion" "${argv[@]}")
  expect "[$line]" "$(printf '%s\n' "$want" | tr ',' '\n' | sed '/^$/d'; echo "compopt:$opts")" \
    "$(printf '%s\n' "$got" | sed '/^$/d')"
done
finish
