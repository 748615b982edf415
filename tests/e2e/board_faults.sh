#!/usr/bin/env bash
# Boards the other runs never make, as a user meets them: each program's
# whole report (or its last line, where it runs to thousands) and its exit
# status, the host program and the .COM program on the emulated board
# alike (the .COM's lines end in CR LF).
#   board_faults.sh HOST_BIN GOLDEN COM_DIR
. "$(dirname "$0")/../args.sh" "board_faults.sh HOST_BIN GOLDEN COM_DIR" "$@"
COM=$(cd "$3" && pwd)
. "$(dirname "$0")/lib.sh"

boardsim() { "$BIN/boardsim" "$@" > /dev/null || fail "boardsim $*"; }

# run_both WHAT STATUS EXPECTED PROGRAM [tail]: the host PROGRAM and its
# .COM, each on its own copy of the board, their report (with "tail": its
# last line) against EXPECTED, their status against STATUS.
run_both() {
    local what=$1 want=$2 expected=$3 program=$4 part=${5:-whole}
    cp board.img start.img
    for platform in host emulated; do
        cp start.img board.img
        if [ "$platform" = host ]; then
            "$BIN/$program" > report.txt 2> err.txt
        else
            "$BIN/boardsim" run --strict "$COM/${program^^}.COM" 2> err.txt | tr -d '\r' > report.txt
        fi
        local got=${PIPESTATUS[0]}
        [ "$got" = "$want" ] || fail "$platform $program, $what: exit $got, expected $want ($(head -c 300 err.txt))"
        if [ "$part" = tail ]; then
            tail -1 report.txt > last.txt && mv last.txt report.txt
            printf '%s' "$expected" > expected.txt  # the closing count ends no line
        else
            printf '%s\n' "$expected" > expected.txt
        fi
        same_file report.txt expected.txt "$platform $program, $what"
    done
}

# bustest on a flash part with datasheet timings: each names itself by its
# own codes, which bustest knows as one of the board's parts.
for row in "fast-5v|37|86" "slow-5v|89|0b"; do
    IFS='|' read -r part maker device <<< "$row"
    rm -f board.img
    boardsim new --part "$part"
    run_both "a $part part" 0 "battery RAM lines: ok
flash part: manufacturer $maker, device $device
flash lines: ok
bustest: no wiring fault found" bustest
done

# A sector bustest must erase that does not erase (a cell it never probes
# stuck at 00): the lines are sound, the run is still a fault.
rm -f board.img
boardsim new
boardsim fault add stuck-cell 8ffff --value 00
run_both "a sector that does not erase" 1 "battery RAM lines: ok
flash part: manufacturer 01, device a4
flash erase: FAULT sector 80000 did not erase
flash lines: ok
bustest: fault found" bustest

# Two battery data lines shorted, each way: what the short reads as names it.
for how in and or; do
    [ $how = and ] && word=AND read=00 left=45 || word=OR read=18 left=5d
    rm -f board.img
    boardsim new
    boardsim fault add line battery D3 short-$how D4
    run_both "battery D3 short-$how D4" 1 "battery RAM lines: FAULT battery D3 (pin 17), battery D4 (pin 18) (shorted, wired-$word): 08 written at 30000 read $read
battery RAM: left changed at 30000 (it reads $left): a byte put back may be wrong, so nvcheck cannot pass after this run; run nvfill again once the board is mended
flash part: manufacturer 01, device a4
flash lines: ok
bustest: fault found" bustest
done

# A data line that breaks after nvfill filled the battery RAM through sound
# wiring: each byte then reads wrong through it.
for fault in "D3 stuck-0" "D6 stuck-1" "D3 short-and D4" "D3 short-or D4"; do
    rm -f board.img
    boardsim new
    boardsim run "$COM/NVFILL.COM"
    boardsim fault add line battery $fault
    run_both "battery $fault after nvfill" 1 "error count=61440" nvcheck tail
done

# 256 bytes that read wrong (no erase or program fails): the count is no
# byte, and 256 is a fault, not a pass.
rm -f board.img
boardsim new
for k in $(seq 0 255); do
    boardsim fault add bad-read "$(printf '%x' $((0x90001 + k * 16)))"
done
run_both "256 bytes that read wrong" 1 "error count=256" secttest tail

finish
