# Bash completion for quavertell: its commands, each command's options and file names. The
# commands and options are read from the command's own --help, so this file never falls behind.

# The command paths of `quavertell --help`'s listing, one a line ("play", "oda pack", ...).
_quavertell_commands()
{
    "$1" --help 2>/dev/null | awk '/^Commands:$/ { listing = 1; next } listing && /^$/ { exit }
        listing && /^  [^ ]/ { sub(/^  /, ""); sub(/  +.*/, ""); print }'
}

# The options of one command's --help, one a line, each as "--name" or "--name VALUE".
_quavertell_options()
{
    local command=$1
    shift
    "$command" "$@" --help 2>/dev/null | awk '/^Options:$/ { listing = 1; next } listing && /^  -/ {
        sub(/^  (-[a-zA-Z], )?/, ""); sub(/  +.*/, ""); print }'
}

_quavertell()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command=${COMP_WORDS[0]}
    local typed=() i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -* ]] || typed+=("${COMP_WORDS[i]}")
    done

    # The command the typed words name, when they name one; else the words that may come next.
    local path line leaf="" next=()
    while IFS= read -r path; do
        read -r -a line <<<"$path"
        if [[ " ${typed[*]:0:${#line[@]}} " == " ${line[*]} " ]]; then
            leaf=$path
            break
        fi
        if [[ " ${line[*]:0:${#typed[@]}} " == " ${typed[*]} " || ${#typed[@]} -eq 0 ]] &&
            [[ " ${next[*]} " != *" ${line[${#typed[@]}]} "* ]]; then
            next+=("${line[${#typed[@]}]}")
        fi
    done < <(_quavertell_commands "$command")

    if [[ -z $leaf ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "${next[*]}" -- "$cur"))
        fi
        return
    fi

    local options=() value=""
    read -r -a line <<<"$leaf"
    while IFS= read -r path; do
        options+=("${path%% *}")
        [[ $path == "$prev "* ]] && value=${path#* }
    done < <(_quavertell_options "$command" "${line[@]}")

    # An option's value, by the placeholder its help shows: one of the words of "a|b|c", nothing
    # to offer for a number, a name or a fault rule, else a file name (FILE, TABLE, ...).
    if [[ -n $value ]]; then
        case $value in
        *"|"*) COMPREPLY=($(compgen -W "${value//|/ }" -- "$cur")) ;;
        N | MS | SECONDS | NAME | CALL*) COMPREPLY=() ;;
        *) COMPREPLY=($(compgen -f -- "$cur")) ;;
        esac
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${options[*]}" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -o filenames -o bashdefault -F _quavertell quavertell
