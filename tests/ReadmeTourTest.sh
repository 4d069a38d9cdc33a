#!/usr/bin/env bash
# README's tour run as a reader runs it: its set-up block, with this build's folder for
# build/default, then every command of its console blocks in order, each one's output (standard
# output and standard error as a terminal shows them) compared with the lines README shows. A
# line "..." in README stands for any lines; addresses (hex numbers of four digits or more) vary
# by build and are not compared.
# Usage: ReadmeTourTest.sh README.md BUILD_DIR
set -uo pipefail
readme=$1
build_dir=$2

setup=()
commands=()
expected=()
in_tour=0 block=""
while IFS= read -r line; do
    if [[ $line == "## A tour of the"* ]]; then in_tour=1; continue; fi
    [[ $line == "## "* ]] && in_tour=0
    ((in_tour)) || continue
    if [[ -z $block ]]; then
        case $line in
        '```sh') [ ${#setup[@]} -eq 0 ] && block=sh || block=other ;;
        '```console') block=console ;;
        '```'*) block=other ;;
        esac
        continue
    fi
    if [[ $line == '```' ]]; then block=""; continue; fi
    case $block in
    sh) setup+=("$line") ;;
    console)
        if [[ $line == '$ '* ]]; then
            commands+=("${line#\$ }")
            expected+=("")
        else
            last=$((${#expected[@]} - 1))
            expected[last]+="${expected[last]:+$'\n'}$line"
        fi
        ;;
    esac
done <"$readme"
if [ ${#setup[@]} -eq 0 ] || [ ${#commands[@]} -eq 0 ]; then
    echo "FAILED: no set-up block or no commands found in the tour of $readme" >&2
    exit 1
fi

for line in "${setup[@]}"; do
    eval "${line//\$PWD\/build\/default/$build_dir}" || { echo "FAILED: set-up line: $line" >&2; exit 1; }
done
scratch=$PWD
trap 'rm -rf "$scratch"' EXIT
case $scratch in "$build_dir"* | "$(dirname "$readme")"*) echo "FAILED: the tour runs inside the tree" >&2; exit 1 ;; esac

addresses() { sed -E 's/0x[0-9a-f]{4,}/0xADDRESS/g'; }
failures=0 status=0
for i in "${!commands[@]}"; do
    actual=$( (exit $status); eval "${commands[i]}" 2>&1)
    status=$?
    want=$(printf '%s' "${expected[i]}" | addresses)
    got=$(printf '%s' "$actual" | addresses)
    if [[ $want == *$'\n...\n'* ]]; then
        head=${want%%$'\n...\n'*} tail=${want#*$'\n...\n'}
        [[ $got == "$head"$'\n'* && $got == *$'\n'"$tail" ]] && continue
    elif [[ $got == "$want" ]]; then
        continue
    fi
    echo "FAILED: \$ ${commands[i]}" >&2
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") >&2
    failures=$((failures + 1))
done
echo "${#commands[@]} commands of the tour run, $failures with other output than README shows"
[ "$failures" -eq 0 ]
