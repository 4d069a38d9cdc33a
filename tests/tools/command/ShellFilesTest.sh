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

pages=(quavertell quavertell-oda)
while IFS= read -r command; do
    pages+=("quavertell-${command// /-}")
done < <(quavertell --help | awk '/^Commands:$/ { l = 1; next } l && /^$/ { exit } l && /^  [^ ]/ { sub(/^  /, ""); sub(/  +.*/, ""); print }')
[ ${#pages[@]} -eq 10 ] || fail "expected 8 subcommands in --help, found $((${#pages[@]} - 2))"
for page in "${pages[@]}"; do
    file=$prefix/share/man/man1/$page.1
    [ -f "$file" ] || { fail "no manual page $file"; continue; }
    warnings=$(groff -man -ww -z "$file" 2>&1) || true
    [ -z "$warnings" ] || fail "$page.1 renders with warnings: $warnings"
    words=${page//-/ }
    [ "$page" = quavertell ] || [ "$page" = quavertell-oda ] && words="$words COMMAND"
    text=$(MANWIDTH=200 man -l "$file" 2>/dev/null)
    # The synopsis, then each section the help is laid out for, with the text under it.
    grep -A1 '^SYNOPSIS$' <<<"$text" | grep -q "^ *$words \[options\]" || fail "$page.1 has no synopsis of '$words'"
    for section in OPTIONS EXAMPLES "EXIT STATUS"; do
        grep -q "^$section$" <<<"$text" || fail "$page.1 has no $section section"
    done
    grep -A2 '^EXIT STATUS$' <<<"$text" | grep -q 'the job was done' || fail "$page.1: the exit statuses are not listed"
    # Long names stay whole: no word is broken at the end of a line.
    ! grep -q -- '[a-z]‐$' <<<"$text" || fail "$page.1 hyphenates a word: $(grep -- '[a-z]‐$' <<<"$text" | head -1)"
done
# Each service name of run's page stands on a line of its own.
run_page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/quavertell-run.1" 2>/dev/null)
for service in Quavertell.Speaker.OSoundVectorData.S Quavertell.Result.TivenAgentResult.S \
    Quavertell.Command.TivenAgentCommand.O HostSpeaker.Speaker.OSoundVectorData.O; do
    grep -q "^ *$service *\$" <<<"$run_page" || grep -q "  $service\$" <<<"$run_page" ||
        fail "quavertell-run.1 runs $service into other text"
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
    _quavertell || true  # as bash runs it: not under set -e
    [ "${COMPREPLY[*]}" = "$want" ] || fail "completing '$*' gave '${COMPREPLY[*]}', not '$want'"
}
expect "play run replay inspect oda" quavertell ""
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
# Values: the volume switch's positions, the devices ALSA offers, entry names from the archive on
# the line or the demo archive beside the command.
cp "$prefix/share/quavertell/demo.oda" mine.oda
expect "0 1 2 3" quavertell play --volume-switch ""
expect "null" quavertell play --device nu
expect "null" quavertell play -q -D nu
expect "chime" quavertell play ch
expect "double-beep doorbell" quavertell play --archive mine.oda -q d
expect "sweep" quavertell play --archive=mine.oda 0 sw
expect "mine.oda" quavertell oda extract mi
expect "beep" quavertell oda extract mine.oda be
expect "" quavertell play --archive sound.wav ch

# bash-completion (which tools/install-deps installs) loads the installed file by itself: from
# ~/.local, its user folder (XDG_DATA_HOME), and from any prefix named in XDG_DATA_DIRS.
for variable in XDG_DATA_HOME XDG_DATA_DIRS; do
    loaded=$(env "$variable=$prefix/share" bash -c 'source /usr/share/bash-completion/bash_completion &&
                  _completion_loader quavertell; complete -p quavertell' 2>&1) || true
    [[ $loaded == *"-F _quavertell quavertell"* ]] || fail "bash-completion does not load the file by $variable: $loaded"
done
[ "$failures" -eq 0 ]
