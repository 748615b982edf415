# How every script of the tree takes its arguments. Sourced first, before
# the script does anything:
#     . "$top/tools/args.sh" "USAGE" "$@"
# USAGE is the script's help; its first line ("usage: " may be left out)
# names what it takes, and is the grammar read here:
#     usage: bench/run [--counts] [--wall] [--build DIR] [RUNS]
# - [--flag]                 a flag: the variable `flag` is set to 1
# - [--name VALUE]           an option with a value: `name` is set to it
#                            (dashes in the name become underscores)
# - [--name VALUE]...        may be given more than once: the array `name`
# - [--name ok|dead]         a value in lower case is a choice among these
# - [--a | --b]              either flag (each may also be given)
# - NAME, [NAME]             a word in its place, needed or not; NAME... or
#                            a last "..." takes any more words as they are
# The words in place are left in the array ARGS and, as given, in "$@".
# By its name a word must be a folder (*_BIN, *_DIR, GOLDEN, SEEDS), a file
# (BOARDSIM, FUZZER, REPORT_CHECK, *.COM), a whole number (RUNS), or may be
# anything (other names).
# -h or --help prints USAGE and exits 0; anything the grammar does not take
# (an unknown option, a value missing, a word too many or too few, a
# folder that is not there) is a one-line message on standard error and
# exit 2, before the script has done anything.

_args_main() {
    local _a_text=$1
    shift
    local _a_line=${_a_text%%$'\n'*}
    _a_line=${_a_line#usage: }
    local _args_usage="usage: $_a_line"
    [ "$_a_text" = "${_a_text#usage: }" ] && _a_text="usage: $_a_text"
    local _a_words
    read -ra _a_words <<< "$_a_line"
    local _a_script=${_a_words[0]}
    _args_refuse() {
        echo "$_a_script: $*; usage: ${_args_usage#usage: }" >&2
        exit 2
    }

    # The grammar: bracketed groups kept whole ("[--lose ADDR[-END]]...").
    local _a_groups=() _a_group="" _a_depth=0 _a_word _a_k
    for _a_word in "${_a_words[@]:1}"; do
        _a_group=${_a_group:+$_a_group }$_a_word
        local _a_opens=${_a_word//[^\[]/} _a_closes=${_a_word//[^\]]/}
        _a_depth=$((_a_depth + ${#_a_opens} - ${#_a_closes}))
        if [ $_a_depth -le 0 ]; then
            _a_groups+=("$_a_group")
            _a_group="" _a_depth=0
        fi
    done
    [ -z "$_a_group" ] || _a_groups+=("$_a_group")

    local -A _a_takes=() _a_choices=() _a_repeats=()
    local _a_places=() _a_needed=0 _a_rest=0
    for _a_group in "${_a_groups[@]}"; do
        local _a_repeat=0 _a_optional=0 _a_inner=$_a_group
        [[ $_a_inner == *... ]] && { _a_repeat=1; _a_inner=${_a_inner%...}; }
        if [[ $_a_inner == \[*\] ]]; then
            _a_optional=1
            _a_inner=${_a_inner#\[}
            _a_inner=${_a_inner%\]}
        fi
        [[ $_a_inner == *... ]] && { _a_repeat=1; _a_inner=${_a_inner%...}; }
        if [ -z "$_a_inner" ]; then
            _a_rest=1
            continue
        fi
        if [[ $_a_inner == -* ]]; then
            local _a_alternative
            local -a _a_alternatives
            IFS='|' read -ra _a_alternatives <<< "${_a_inner// | /|}"
            if [[ $_a_inner == *" "* ]] && [[ $_a_inner != *" | "* ]]; then
                _a_alternatives=("$_a_inner")
            fi
            for _a_alternative in "${_a_alternatives[@]}"; do
                read -r _a_alternative <<< "$_a_alternative"
                local _a_name=${_a_alternative%% *} _a_value=
                [[ $_a_alternative == *" "* ]] && _a_value=${_a_alternative#* }
                _a_takes[$_a_name]=${_a_value:+value}
                _a_takes[$_a_name]=${_a_takes[$_a_name]:-flag}
                [ -n "$_a_value" ] && [[ $_a_value =~ ^[a-z0-9|-]+$ ]] && _a_choices[$_a_name]=$_a_value
                _a_repeats[$_a_name]=$_a_repeat
            done
        else
            _a_places+=("$_a_inner")
            [ $_a_optional = 0 ] && _a_needed=$((_a_needed + 1))
            [ $_a_repeat = 1 ] && _a_rest=1
        fi
    done

    # Help wins wherever it stands among the options.
    for _a_word in "$@"; do
        [ "$_a_word" = -- ] && break
        if [ "$_a_word" = -h ] || [ "$_a_word" = --help ]; then
            printf '%s\n' "$_a_text"
            exit 0
        fi
        [ ${#_a_takes[@]} = 0 ] && break
    done

    ARGS=()
    local _a_only_words=0
    while [ $# -gt 0 ]; do
        _a_word=$1
        shift
        if [ $_a_only_words = 0 ] && [ "$_a_word" = -- ]; then
            _a_only_words=1
            continue
        fi
        # A script with options takes them anywhere before "--"; one with
        # none refuses a word that looks like one, unless its last words
        # are taken as they are (run.sh's libFuzzer options).
        if [ $_a_only_words = 0 ] && [[ $_a_word == -* ]] && { [ ${#_a_takes[@]} -gt 0 ] || [ $_a_rest = 0 ] || [ ${#ARGS[@]} -lt $_a_needed ]; }; then
            local _a_option=${_a_word%%=*} _a_value= _a_given=0
            [[ $_a_word == *=* ]] && { _a_value=${_a_word#*=}; _a_given=1; }
            [ -n "${_a_takes[$_a_option]:-}" ] || _args_refuse "unknown argument '$_a_word'"
            local _a_var=${_a_option#--}
            _a_var=${_a_var#-}
            _a_var=${_a_var//-/_}
            if [ "${_a_takes[$_a_option]}" = flag ]; then
                [ $_a_given = 0 ] || _args_refuse "$_a_option takes no value"
                printf -v "$_a_var" 1
                continue
            fi
            if [ $_a_given = 0 ]; then
                [ $# -gt 0 ] && [ -n "$1" ] && [[ $1 != --* ]] || _args_refuse "$_a_option needs a value"
                _a_value=$1
                shift
            fi
            [ -n "$_a_value" ] || _args_refuse "$_a_option needs a value"
            if [ -n "${_a_choices[$_a_option]:-}" ] && [[ "|${_a_choices[$_a_option]}|" != *"|$_a_value|"* ]]; then
                _args_refuse "$_a_option: '$_a_value' is not one of ${_a_choices[$_a_option]//|/, }"
            fi
            if [ "${_a_repeats[$_a_option]}" = 1 ]; then
                eval "$_a_var+=(\"\$_a_value\")"
            else
                printf -v "$_a_var" '%s' "$_a_value"
            fi
            continue
        fi
        ARGS+=("$_a_word")
    done

    [ ${#ARGS[@]} -ge $_a_needed ] || _args_refuse "${#ARGS[@]} argument(s), ${_a_needed} needed"
    [ $_a_rest = 1 ] || [ ${#ARGS[@]} -le ${#_a_places[@]} ] || _args_refuse "'${ARGS[${#_a_places[@]}]}' is one argument too many"
    for _a_k in "${!ARGS[@]}"; do
        [ $_a_k -lt ${#_a_places[@]} ] || break
        local _a_name=${_a_places[$_a_k]//[\[\]]/} _a_value=${ARGS[$_a_k]}
        case $_a_name in
        *_BIN | *_DIR | GOLDEN | SEEDS)
            [ -n "$_a_value" ] && [ -d "$_a_value" ] || _args_refuse "$_a_name '$_a_value' is not a folder" ;;
        BOARDSIM | FUZZER | REPORT_CHECK | *.COM)
            [ -f "$_a_value" ] || _args_refuse "$_a_name '$_a_value' is not a file" ;;
        RUNS)
            [[ $_a_value =~ ^[0-9]+$ ]] && [ "$_a_value" -ge 1 ] || _args_refuse "$_a_name must be a whole number, 1 or more, not '$_a_value'" ;;
        esac
    done
    unset -f _args_refuse
}
_args_main "$@"
unset -f _args_main
