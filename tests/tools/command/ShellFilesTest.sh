#!/usr/bin/env bash
# The command's shell files as a user gets them from `cmake --install`: a manual page for the
# command and one for each subcommand its --help lists, each rendering without a warning, and a
# bash completion that completes commands, options and their values.
# Usage: ShellFilesTest.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
mkdir -p "$2"
prefix=$2/prefix
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" --component runtime >/dev/null
export PATH=$prefix/bin:$PATH
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

pages=(quavertell)
while IFS= read -r command; do
    pages+=("quavertell-${command// /-}")
done < <(quavertell --help | awk '/^commands:$/ { l = 1; next } l && /^$/ { exit } l { sub(/^  /, ""); sub(/  +.*/, ""); print }')
[ ${#pages[@]} -eq 8 ] || fail "expected 7 subcommands in --help, found $((${#pages[@]} - 1))"
for page in "${pages[@]}"; do
    file=$prefix/share/man/man1/$page.1
    [ -f "$file" ] || { fail "no manual page $file"; continue; }
    warnings=$(groff -man -ww -z "$file" 2>&1) || true
    [ -z "$warnings" ] || fail "$page.1 renders with warnings: $warnings"
    words=${page//-/ }
    [ "$page" = quavertell ] && words="quavertell COMMAND"
    MANWIDTH=200 man -l "$file" 2>/dev/null | grep -q "usage: $words" || fail "$page.1 has no usage line for '$words'"
done

source "$prefix/share/bash-completion/completions/quavertell"
cd "$2"
touch sound.wav
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quavertell
    [ "${COMPREPLY[*]}" = "$want" ] || fail "completing '$*' gave '${COMPREPLY[*]}', not '$want'"
}
expect "play run inspect oda" quavertell ""
expect "oda" quavertell o
expect "pack list check extract" quavertell oda ""
expect "--archive" quavertell play --arc
expect "--json" quavertell play -q 1 --js
expect "16k16 8k8" quavertell oda pack --format ""
expect "medium" quavertell oda pack --convert --quality m
expect "sound.wav" quavertell play --archive sou
expect "" quavertell play --tag ""
expect "" quavertell play --fail ""
expect "sound.wav" quavertell run --connect sou
expect "--version" quavertell --ver
[ "$failures" -eq 0 ]
