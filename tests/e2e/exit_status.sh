#!/usr/bin/env bash
# What a batch file sees: 0 when the board passed, 1 when the test found a
# fault, 3 when the program could not run; the host programs and the .COM
# programs on the emulated board alike.
#   exit_status.sh HOST_BIN COM_DIR
set -u
BIN=$(cd "$1" && pwd)
COM=$(cd "$2" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
export BOARD_IMAGE=$WORK/board.img
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect STATUS WHAT COMMAND...
expect() {
    local want=$1 what=$2
    shift 2
    "$@" > out.txt 2> err.txt
    local got=$?
    [ "$got" = "$want" ] || fail "$what: exit $got, expected $want ($(head -c 200 err.txt))"
}
boardsim() { "$BIN/boardsim" "$@" > /dev/null || fail "boardsim $*"; }

# On each platform: a working board, a stuck cell, a lost battery byte.
for platform in host emulated; do
    if [ "$platform" = host ]; then
        secttest=("$BIN/secttest") nvfill=("$BIN/nvfill") nvcheck=("$BIN/nvcheck")
    else
        secttest=("$BIN/boardsim" run "$COM/SECTTEST.COM")
        nvfill=("$BIN/boardsim" run "$COM/NVFILL.COM")
        nvcheck=("$BIN/boardsim" run "$COM/NVCHECK.COM")
    fi
    rm -f board.img
    boardsim new --seed 3
    expect 0 "$platform secttest, working board" "${secttest[@]}"
    expect 0 "$platform nvfill" "${nvfill[@]}"
    boardsim power-cycle
    expect 0 "$platform nvcheck, battery kept" "${nvcheck[@]}"
    boardsim power-cycle --lose 303e8
    expect 1 "$platform nvcheck, a lost byte" "${nvcheck[@]}"
    boardsim fault add stuck-cell 90010 --value 00
    expect 1 "$platform secttest, a stuck cell" "${secttest[@]}"
done

# A board image that cannot be used: the host programs could not run.
boardsim new --force
head -c 1000 board.img > truncated.img
for program in secttest nvfill nvcheck; do
    BOARD_IMAGE=$WORK/truncated.img expect 3 "$program on a truncated image" "$BIN/$program"
done

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
