#!/usr/bin/env bash
# nvmarch's passes as a user asks for them, on the host and as NVMARCH.COM
# on the emulated board (its console's key a byte on standard input): a
# number of passes, passes until a key, a key that ends a run of passes
# sooner, and a command line that names no number of passes.
#   nvmarch_passes.sh HOST_BIN GOLDEN COM_DIR
. "$(dirname "$0")/../args.sh" "nvmarch_passes.sh HOST_BIN GOLDEN COM_DIR" "$@"
COM=$(cd "$3" && pwd)
. "$(dirname "$0")/lib.sh" "$1" "$2"

HEADER="March C- on the battery RAM 30000-3efff, backgrounds 00 and 55"
good_end() { printf '%s\n' "battery RAM as found: put back and checked" "$@"; }
# case_ NAME STDIN STATUS EXPECTED ARGS...: the host nvmarch and
# NVMARCH.COM on a new board each, with STDIN ("" for none: its end at once).
case_() {
    local name=$1 want=$3
    printf '%s' "$2" > input.txt
    printf '%s' "$4" > expected.txt
    shift 4
    local where status
    for where in host com; do
        "$BIN/boardsim" new --force > /dev/null
        if [ "$where" = host ]; then
            "$BIN/nvmarch" "$@" < input.txt > out.txt
            status=$?
        else
            "$BIN/boardsim" run "$COM/NVMARCH.COM" "$@" < input.txt > raw.txt
            status=$?
            tr -d '\r' < raw.txt > out.txt
        fi
        [ "$status" = "$want" ] || fail "$name ($where): exit $status, expected $want"
        cmp -s out.txt expected.txt || fail "$name ($where): the report differs: $(diff out.txt expected.txt | head -4 | tr '\n' ' ')"
    done
}

case_ "three passes" "" 0 "$HEADER, 3 passes (a key ends them sooner)
pass 1: ok; 0 failures so far
pass 2: ok; 0 failures so far
pass 3: ok; 0 failures so far
$(good_end "3 passes, no failure")
" 3
case_ "until a key" "k" 0 "$HEADER, until a key is pressed
pass 1: ok; 0 failures so far
$(good_end "a key ended the run" "1 pass, no failure")
" 0
case_ "a key ends the passes sooner" "k" 0 "$HEADER, 5 passes (a key ends them sooner)
pass 1: ok; 0 failures so far
$(good_end "a key ended the run" "1 pass, no failure")
" 5

# Exit statuses, the same on both.
for args in "3" "x" "0x10" "1 2" "65536"; do
    "$BIN/boardsim" new --force > /dev/null
    # shellcheck disable=SC2086
    "$BIN/nvmarch" $args < /dev/null > host.txt
    host=$?
    "$BIN/boardsim" new --force > /dev/null
    # shellcheck disable=SC2086
    "$BIN/boardsim" run "$COM/NVMARCH.COM" $args < /dev/null | tr -d '\r' > com.txt
    com=${PIPESTATUS[0]}
    want=3
    [ "$args" = 3 ] && want=0
    [ "$host" = "$want" ] && [ "$com" = "$want" ] || fail "nvmarch $args: exit $host on the host, $com on the board; want $want"
    cmp -s host.txt com.txt || fail "nvmarch $args: the reports differ"
done
grep -qx "NVMARCH: not a number of passes" com.txt || fail "a bad count is not said so: $(head -1 com.txt)"
expect_exit 0 "nvmarch --help" "$BIN/nvmarch" --help
grep -q "^usage: nvmarch \[PASSES\]" out.txt || fail "nvmarch --help: $(head -1 out.txt)"

finish
