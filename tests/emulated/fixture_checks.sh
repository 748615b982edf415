#!/usr/bin/env bash
# Tiny .COM fixtures on the emulated board: what each prints, its figures
# and boardsim's exit status, byte for byte.
#   fixture_checks.sh HOST_BIN FIXTURE_DIR [SHIPPED_COM_DIR]
FIX=$(cd "$2" && pwd)
SHIPPED=${3:+$(cd "$3" && pwd)}
. "$(dirname "$0")/../e2e/lib.sh" "$1" "$2"
boardsim="$BIN/boardsim"

# stats INSTRUCTIONS READS WRITES MASKED_INSTRUCTIONS MASKED_ACCESSES UNMASKED_COMMAND ENDED
stats() {
    printf '%s\n' "instructions executed: $1" "device reads: $2, writes: $3" \
        "longest stretch with interrupts masked: $4 instructions, $5 device accesses" \
        "flash accesses with interrupts enabled inside a command sequence: $6" \
        "ended with interrupts $7"
}

# check WHAT EXIT STDOUT STDERR COMMAND...: one row of the table; STDOUT
# and STDERR are the whole text, each line ended by a newline.
check() {
    local what=$1 want_exit=$2 want_out=$3 want_err=$4
    shift 4
    "$@" > out.txt 2> err.txt
    local got=$?
    [ "$got" = "$want_exit" ] || fail "$what: exit $got, expected $want_exit ($(head -c 300 err.txt))"
    printf '%s' "$want_out" > want_out.txt
    printf '%s' "$want_err" > want_err.txt
    same_file out.txt want_out.txt "$what: standard output"
    same_file err.txt want_err.txt "$what: standard error"
}

"$boardsim" new > /dev/null

# The guard figures, each shown on a program that moves it off its good value.
check "a command sequence with interrupts enabled" 0 "" "$(stats 8 0 3 0 0 3 enabled)"$'\n' \
    "$boardsim" run --stats "$FIX/UNMASKED.COM"
check "an end after cli" 1 "" \
    "$(stats 6 1 0 5 1 0 masked)"$'\n'"boardsim: $FIX/CLI_END.COM ended with interrupts masked"$'\n' \
    "$boardsim" run --stats "$FIX/CLI_END.COM"

# The command tail in the PSP: its bytes, then the CR DOS puts after them.
check "the command tail" 0 $' a bc\r' "" "$boardsim" run "$FIX/TAIL.COM" a bc
check "no command tail" 0 $'\r' "" "$boardsim" run "$FIX/TAIL.COM"

finish
