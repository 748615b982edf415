#!/usr/bin/env bash
# The retention test as a board engineer runs it, one program at a time,
# with the board image carrying the battery RAM between runs.
. "$(dirname "$0")/../args.sh" "retention_story.sh HOST_BIN GOLDEN" "$@"
. "$(dirname "$0")/lib.sh"

expect_exit 0 "boardsim new" "$BIN/boardsim" new --seed 11
expect_exit 0 "nvfill" "$BIN/nvfill"
[ -s out.txt ] && fail "nvfill printed something"

BOARD_TRACE=$WORK/fill.trace "$BIN/nvfill"
[ "$(wc -l < fill.trace)" = 61440 ] || fail "nvfill trace is not 61440 accesses"
[ "$(grep -vc '^[0-9]* W [0-9a-f]* aa 1$' fill.trace)" = 0 ] || fail "nvfill trace holds more than writes of aa"
[ "$(head -1 fill.trace) $(tail -1 fill.trace)" = "0 W 30000 aa 1 61439 W 3efff aa 1" ] || fail "nvfill trace ends"
# The lines are numbered from 0, one after the other.
awk '$1 != NR - 1 { exit 1 }' fill.trace || fail "nvfill trace lines are not numbered 0, 1, 2...: $(head -2 fill.trace)"

expect_exit 0 "power-cycle" "$BIN/boardsim" power-cycle
"$BIN/nvcheck" > report1.txt
same_file report1.txt "$GOLDEN/nvcheck_kept.txt" "nvcheck after a good power cycle"
BOARD_TRACE=$WORK/check.trace "$BIN/nvcheck" > report2.txt
same_file report2.txt "$GOLDEN/nvcheck_kept.txt" "nvcheck run again"
[ "$(grep -c '^[0-9]* R 3[0-9a-e][0-9a-f]* aa 1$' check.trace)" = 61440 ] || fail "nvcheck trace is not 61440 reads of aa"

# One lost byte at offset 1000: its progress line becomes the error line.
expect_exit 0 "power-cycle --lose" "$BIN/boardsim" power-cycle --lose 0x303e8 --seed 3
sed -e 's/^0x3000:1000\*1=aa$/error count=1/' -e '$ s/error count=0$/error count=1/' \
    "$GOLDEN/nvcheck_kept.txt" > expected.txt
"$BIN/nvcheck" > report3.txt
same_file report3.txt expected.txt "nvcheck after losing 303e8"

# A dead battery loses every byte, and the count says so.
"$BIN/nvfill"
expect_exit 0 "power-cycle --battery dead" "$BIN/boardsim" power-cycle --battery dead
"$BIN/nvcheck" > report4.txt
[ "$(wc -l < report4.txt)" = 61440 ] || fail "dead battery: not 61440 error lines"
[ "$(grep -vc '^error count=[0-9]*$' report4.txt)" = 0 ] || fail "dead battery: a line that is not an error line"
[ "$(tail -n 1 report4.txt)" = "error count=61440" ] || fail "dead battery: closing count"

finish
