# Bash completion for quavertell: its commands, each command's options and their values, entry
# names where an entry goes and file names. The commands and options are read from the command's
# own --help, the devices from ALSA's hints and the entry names from the archive on the line, so
# this file never falls behind.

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

    local options=() takes=() value=""
    read -r -a line <<<"$leaf"
    while IFS= read -r path; do
        options+=("${path%% *}")
        [[ $path == *" "* ]] && takes+=("${path%% *}")
        [[ $path == "$prev "* ]] && value=${path#* }
    done < <(_quavertell_options "$command" "${line[@]}")
    [[ $prev == -D ]] && value=NAME prev=--device

    # The archive the line names, and how many operands come before the word being completed.
    local archive="" operands=() word skip=""
    for ((i = 1 + ${#line[@]}; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $skip ]]; then
            [[ $skip == --archive ]] && archive=$word
            skip=""
        elif [[ $word == -D ]]; then
            skip=--device
        elif [[ $word == --* && $word != *=* && " ${takes[*]} " == *" $word "* ]]; then
            skip=$word
        elif [[ $word == --archive=* ]]; then
            archive=${word#--archive=}
        elif [[ $word != -* ]]; then
            operands+=("$word")
        fi
    done

    # An option's value: the devices ALSA offers, the volume switch's positions, one of the words
    # of "a|b|c", nothing to offer for a number, a name or a fault rule, else a file name.
    if [[ -n $value ]]; then
        case $prev in
        --device) COMPREPLY=($(compgen -W "$("$command" play --list-devices 2>/dev/null | awk '{ print $1 }')" -- "$cur")) ;;
        --volume-switch) COMPREPLY=($(compgen -W "0 1 2 3" -- "$cur")) ;;
        *)
            case $value in
            *"|"*) COMPREPLY=($(compgen -W "${value//|/ }" -- "$cur")) ;;
            N | MS | SECONDS | NAME | CALL*) COMPREPLY=() ;;
            *) COMPREPLY=($(compgen -f -- "$cur")) ;;
            esac
            ;;
        esac
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${options[*]}" -- "$cur"))
        return
    fi

    # Where an entry goes: play's operands, of --archive or of the demo archive beside the command;
    # extract's after the archive. Entries are named; an index is typed as it is.
    local entries=""
    case ${line[*]} in
    play)
        if [[ -z $archive ]]; then
            local bin
            bin=$(dirname "$(command -v "$command")")
            archive=$bin/../share/quavertell/demo.oda
        fi
        entries=yes
        ;;
    "oda extract")
        [[ ${#operands[@]} -ge 1 ]] && archive=${operands[0]} entries=yes
        ;;
    esac
    if [[ -n $entries ]]; then
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "$("$command" oda list --names "$archive" 2>/dev/null)" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}

complete -o filenames -o bashdefault -F _quavertell quavertell
