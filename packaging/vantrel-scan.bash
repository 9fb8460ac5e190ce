# bash completion for vantrel-scan                          -*- shell-script -*-
# The browser names come from the program itself, so that a new browser is
# completed as soon as vantrel-scan knows it.

_vantrel_scan()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        --cache-folder)
            _filedir -d
            return
            ;;
        --save)
            # The number of a listed file: nothing to offer.
            return
            ;;
    esac
    # The file after "--save N".
    if ((cword >= 3)) && [[ ${words[cword - 2]} == --save ]]; then
        _filedir
        return
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--cache-folder --all-types --json --save
            --force --watch --list-browsers --help --version' -- "$cur"))
        return
    fi

    # The browser, once, as the first word that is not an option.
    local i browser=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --cache-folder) ((i++)) ;;
            --save) ((i += 2)) ;;
            -*) ;;
            *) browser=${words[i]} ;;
        esac
    done
    if [[ -z $browser ]]; then
        COMPREPLY=($(compgen -W "$("$1" --list-browsers 2>/dev/null)" -- "$cur"))
    fi
} &&
    complete -F _vantrel_scan vantrel-scan

# ex: filetype=sh
