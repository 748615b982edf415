#!/usr/bin/env bash
# What a batch file sees: 0 when the board passed, 1 when the test found a
# fault, 3 when the program could not run; the host programs and the .COM
# programs on the emulated board alike.
#   exit_status.sh HOST_BIN GOLDEN COM_DIR
COM=$(cd "$3" && pwd)
. "$(dirname "$0")/lib.sh"

boardsim() { "$BIN/boardsim" "$@" > /dev/null || fail "boardsim $*"; }

# On each platform: a working board, a stuck cell, a lost battery byte.
for platform in host emulated; do
    if [ "$platform" = host ]; then
        secttest=("$BIN/secttest") nvfill=("$BIN/nvfill") nvcheck=("$BIN/nvcheck")
    else
        secttest=("$BIN/boardsim" run --strict "$COM/SECTTEST.COM")
        nvfill=("$BIN/boardsim" run --strict "$COM/NVFILL.COM")
        nvcheck=("$BIN/boardsim" run --strict "$COM/NVCHECK.COM")
    fi
    rm -f board.img
    boardsim new --seed 3
    expect_exit 0 "$platform secttest, working board" "${secttest[@]}"
    expect_exit 0 "$platform nvfill" "${nvfill[@]}"
    boardsim power-cycle
    expect_exit 0 "$platform nvcheck, battery kept" "${nvcheck[@]}"
    boardsim power-cycle --lose 303e8
    expect_exit 1 "$platform nvcheck, a lost byte" "${nvcheck[@]}"
    boardsim fault add stuck-cell 90010 --value 00
    expect_exit 1 "$platform secttest, a stuck cell" "${secttest[@]}"
done

# A board image that cannot be used: the host programs could not run.
boardsim new --force
head -c 1000 board.img > truncated.img
for program in secttest nvfill nvcheck; do
    BOARD_IMAGE=$WORK/truncated.img expect_exit 3 "$program on a truncated image" "$BIN/$program"
done

finish
