# Sourced first by the test scripts that take arguments: answers --help and
# refuses a wrong count or a missing folder or file before anything runs.
#   . tests/args.sh "USAGE" "$@"
# USAGE names the script's arguments ("run.sh HOST_BIN GOLDEN [PART]"); by
# its name an argument must be a folder (*_BIN, *_DIR, GOLDEN, SEEDS), a file
# (BOARDSIM, FUZZER, REPORT_CHECK, *.COM), or anything (other names). A
# name in brackets may be left out; "..." after a name takes any more.
check_args() {
    local usage=$1
    shift
    local words
    read -ra words <<< "$usage"
    local script=${words[0]} params=("${words[@]:1}")
    if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
        echo "usage: $usage"
        exit 0
    fi
    local least=0 most=0 any=0 word
    for word in "${params[@]}"; do
        case $word in
        ...) any=1 ;;
        \[*) most=$((most + 1)) ;;
        *) least=$((least + 1)); most=$((most + 1)) ;;
        esac
    done
    if [ $# -lt $least ] || { [ $any = 0 ] && [ $# -gt $most ]; }; then
        echo "$script: $# argument(s); usage: $usage" >&2
        exit 2
    fi
    local k=0 name value
    for value in "$@"; do
        [ $k -lt ${#params[@]} ] || break
        name=${params[$k]//[\[\]]/}
        k=$((k + 1))
        case $name in
        *_BIN | *_DIR | GOLDEN | SEEDS)
            [ -n "$value" ] && [ -d "$value" ] || { echo "$script: $name '$value' is not a folder; usage: $usage" >&2; exit 2; } ;;
        BOARDSIM | FUZZER | REPORT_CHECK | *.COM)
            [ -f "$value" ] || { echo "$script: $name '$value' is not a file; usage: $usage" >&2; exit 2; } ;;
        esac
    done
}
check_args "$@"
