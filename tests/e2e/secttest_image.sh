#!/usr/bin/env bash
# secttest on the host keeps its board in the same image as everything
# else: faults given with boardsim show in its report, and the flash
# keeps what it wrote.
. "$(dirname "$0")/../args.sh" "secttest_image.sh HOST_BIN GOLDEN" "$@"
. "$(dirname "$0")/lib.sh"

"$BIN/secttest" > first.txt 2> err.txt
same_file first.txt "$GOLDEN/secttest_working.txt" "secttest on a new board"
grep -q "starting a new board" err.txt || fail "a missing image is not announced on stderr"

"$BIN/boardsim" show > show.txt
grep -q "sector 90000-9ffff: mixed: 90000-97fff all aa, 98000-9ffff all 55 (erase cycles: 1)" show.txt \
    || fail "the flash does not keep what secttest wrote: $(cat show.txt)"

expect_exit 0 "fault add bad-read" "$BIN/boardsim" fault add bad-read b8005
expect_exit 0 "fault add stuck-cell" "$BIN/boardsim" fault add stuck-cell 0x80000 --value 00
"$BIN/secttest" > faulty.txt
head -c 60 faulty.txt | grep -q "^80000-8ffff erase fail!!" || fail "stuck cell: no erase fail"
grep -q "80000-87fff program  fail!!error count=1" faulty.txt || fail "stuck cell: first byte refused and counted"
grep -q "0xb800:1000\*0=55" faulty.txt || fail "bad read: progress line 0 of b800 missing"
[ "$(tail -c 17 faulty.txt)" = "error count=32769" ] || fail "closing count: $(tail -c 17 faulty.txt)"

expect_exit 0 "fault clear" "$BIN/boardsim" fault clear
"$BIN/boardsim" fault list > list.txt
[ -s list.txt ] && fail "faults left after clear"

finish
