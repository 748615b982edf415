#!/usr/bin/env bash
# What a batch file sees: 0 when the board passed, 1 when the test found a
# fault, 3 when the program could not run; the host programs and the .COM
# programs on the emulated board alike.
#   exit_status.sh HOST_BIN GOLDEN COM_DIR
. "$(dirname "$0")/../args.sh" "exit_status.sh HOST_BIN GOLDEN COM_DIR" "$@"
COM=$(cd "$3" && pwd)
. "$(dirname "$0")/lib.sh"

boardsim() { "$BIN/boardsim" "$@" > /dev/null || fail "boardsim $*"; }

# On each platform: a working board, a stuck cell, a lost battery byte.
for platform in host emulated; do
    if [ "$platform" = host ]; then
        secttest=("$BIN/secttest") nvfill=("$BIN/nvfill") nvcheck=("$BIN/nvcheck")
        bustest=("$BIN/bustest")
    else
        bustest=("$BIN/boardsim" run --strict "$COM/BUSTEST.COM")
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
    # A report that could not be written is no pass: a full disk, a closed
    # standard output.
    "${secttest[@]}" > /dev/full 2> err.txt
    got=$?
    [ "$got" = 3 ] || fail "$platform secttest > /dev/full: exit $got, expected 3"
    grep -q "No space left on device" err.txt || fail "$platform secttest > /dev/full says: $(cat err.txt)"
    "${secttest[@]}" >&- 2> err.txt
    got=$?
    [ "$got" = 3 ] || fail "$platform secttest >&-: exit $got, expected 3"
    [ -s err.txt ] || fail "$platform secttest >&- said nothing"
    boardsim fault clear
    expect_exit 0 "$platform bustest, working board" "${bustest[@]}"
    boardsim fault add line battery D5 stuck-0
    expect_exit 1 "$platform bustest, a stuck data line" "${bustest[@]}"
done

# BUSTEST.COM on a CPU older than the 386: its refusal line, status 3.
boardsim fault clear
for cpu in 8086 80286; do
    out=$("$BIN/boardsim" run --cpu $cpu "$COM/BUSTEST.COM")
    status=$?
    [ "$status" = 3 ] && [ "$out" = $'BUSTEST needs an 80386 or later CPU\r' ] \
        || fail "BUSTEST.COM on an $cpu: exit $status, said: $out"
done

# A board image that cannot be used: the host programs could not run.
boardsim new --force
head -c 1000 board.img > truncated.img
for program in secttest nvfill nvcheck bustest; do
    BOARD_IMAGE=$WORK/truncated.img expect_exit 3 "$program on a truncated image" "$BIN/$program"
done

finish
