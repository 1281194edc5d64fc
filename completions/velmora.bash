# bash completion for velmora                                -*- shell-script -*-
#
# Follows the program's three levels: the program (develop/d, help/h and its two switches), the
# develop group (setup, install-dependencies and its aliases, help/h) and the flags of a
# subcommand, with manifest files (*.yml) for --config and directories for --target.

# The flags of a subcommand, one flag a line: its names, long name first.
_velmora_flags() {
    case $1 in
        setup) printf '%s\n' 'branch b' 'progress p' 'no-deps no-dep' 'config c' 'target t' 'help h' ;;
        install-dependencies) printf '%s\n' 'config c' 'target t' 'help h' ;;
    esac
}

# The long name of the flag that a word names ("-c", "--config=x", "-config" give config), or
# nothing when the word is no flag of the subcommand.
_velmora_flag_name() {
    local word=${1#-}
    word=${word#-}
    word=${word%%=*}
    local names
    while read -r names; do
        local name
        for name in $names; do
            if [[ $word == "$name" ]]; then
                printf '%s\n' "${names%% *}"
                return
            fi
        done
    done < <(_velmora_flags "$2")
}

# Whether the flag with this long name takes a value.
_velmora_takes_value() {
    [[ $1 == branch || $1 == config || $1 == target ]]
}

# Completes the value of a text flag.
_velmora_value() {
    local flag=$1 cur=$2 entry
    case $flag in
        config)
            compopt -o filenames 2>/dev/null
            while IFS= read -r entry; do
                COMPREPLY+=("$entry")
            done < <(compgen -d -- "$cur")
            while IFS= read -r entry; do
                [[ -d $entry ]] || COMPREPLY+=("$entry")
            done < <(compgen -f -X '!*.yml' -- "$cur")
            ;;
        target)
            compopt -o filenames 2>/dev/null
            while IFS= read -r entry; do
                COMPREPLY+=("$entry")
            done < <(compgen -d -- "$cur")
            ;;
    esac
}

_velmora() {
    COMPREPLY=()
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]}
    local -a words=("${COMP_WORDS[@]:0:cword}")

    # With "=" among COMP_WORDBREAKS, --config=ab arrives as "--config" "=" "ab".
    local pending=
    if [[ $cur == = ]]; then
        pending=${words[cword - 1]}
        cur=
        words=("${words[@]:0:cword-1}")
    elif [[ ${words[cword - 1]} == = ]]; then
        pending=${words[cword - 2]}
        words=("${words[@]:0:cword-2}")
    fi

    # Walk the words before the cursor: program level, then the group, then the subcommand.
    local level=program subcommand= i=1 word
    while ((i < ${#words[@]})); do
        word=${words[i]}
        case $level in
            program)
                case $word in
                    develop | d) level=group ;;
                    help | h) level=topic ;;
                    -*) ;;
                    *) return ;;
                esac
                ;;
            group)
                case $word in
                    setup) level=subcommand subcommand=setup ;;
                    install-dependencies | install-deps | id) level=subcommand subcommand=install-dependencies ;;
                    help | h) level=grouptopic ;;
                    -*) ;;
                    *) return ;;
                esac
                ;;
            topic | grouptopic) return ;;
            subcommand) break ;;
        esac
        ((i++))
    done

    case $level in
        program)
            if [[ $cur == -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W '--help -h --version -v' -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -W 'develop d help h' -- "$cur")
            fi
            return
            ;;
        topic)
            mapfile -t COMPREPLY < <(compgen -W 'develop d help h' -- "$cur")
            return
            ;;
        group)
            if [[ $cur == -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W '--help -h' -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -W 'setup install-dependencies install-deps id help h' -- "$cur")
            fi
            return
            ;;
        grouptopic)
            mapfile -t COMPREPLY < <(compgen -W 'setup install-dependencies install-deps id help h' -- "$cur")
            return
            ;;
    esac

    # The subcommand's words so far: the flags already given, and whether the cursor stands on a
    # flag's value.
    # Words that are not flags may come before the first flag; after it, the first such word ends
    # the flags, as "--" does.
    local -A given=()
    local flag valueOf= flagSeen=
    while ((i < ${#words[@]})); do
        word=${words[i]}
        ((i++))
        [[ $word == -- ]] && return
        if [[ $word != -* || $word == - ]]; then
            [[ -n $flagSeen ]] && return
            continue
        fi
        flagSeen=1
        flag=$(_velmora_flag_name "$word" "$subcommand")
        [[ -n $flag ]] && given[$flag]=1
        # --config=a.yml and --progress=true arrive as three words.
        if [[ ${words[i]:-} == = ]]; then
            ((i += 2))
            continue
        fi
        [[ -n $flag ]] || continue
        if _velmora_takes_value "$flag"; then
            if ((i == ${#words[@]})); then
                valueOf=$flag
            else
                ((i++))
            fi
        fi
    done
    if [[ -n $pending ]]; then
        flag=$(_velmora_flag_name "$pending" "$subcommand")
        [[ -n $flag ]] && _velmora_takes_value "$flag" && _velmora_value "$flag" "$cur"
        return
    fi
    if [[ -n $valueOf ]]; then
        _velmora_value "$valueOf" "$cur"
        return
    fi

    [[ -z $cur || $cur == -* ]] || return
    local names candidates=() name
    while read -r names; do
        [[ -n ${given[${names%% *}]:-} ]] && continue
        for name in $names; do
            if ((${#name} == 1)); then candidates+=("-$name"); else candidates+=("--$name"); fi
        done
    done < <(_velmora_flags "$subcommand")
    mapfile -t COMPREPLY < <(compgen -W "${candidates[*]}" -- "$cur")
}

complete -F _velmora velmora
