#!/usr/bin/env bash
# Board time on the emulated board: flash parts with datasheet timings, a
# 386 clock, the bus as a waveform.
#   board_time.sh HOST_BIN GOLDEN COM_DIR FIXTURE_DIR [PART]
# With PART: SECTTEST.COM on a new board with that part, at 25 MHz.
COM=$(cd "$3" && pwd)
FIX=$(cd "$4" && pwd)
PART=${5:-}
. "$(dirname "$0")/../e2e/lib.sh" "$1" "$2"
boardsim="$BIN/boardsim"
crlf() { sed 's/$/\r/' "$1" | head -c -1; }
crlf "$GOLDEN/secttest_working.txt" > expected.txt

if [ -n "$PART" ]; then
    "$boardsim" new --part "$PART" > /dev/null || fail "new --part $PART"
    "$boardsim" show > show.txt
    grep -q "^flash 80000-bffff: read mode; part $PART (.*), times spread$" show.txt \
        || fail "show does not name the part: $(head -2 show.txt)"
    "$boardsim" run "$COM/SECTTEST.COM" --strict --cpu-clock 25 --stats > report.txt 2> stats.txt \
        || fail "SECTTEST.COM on $PART: exit $? ($(tail -3 stats.txt))"
    same_file report.txt expected.txt "SECTTEST.COM on $PART at 25 MHz"
    grep -Eq '^board time: [0-9]+\.[0-9]{6} s \(a 25 MHz 386, 0 wait states: [0-9]+ clocks, 0 of them wait states\)$' \
        stats.txt || fail "no board time: $(cat stats.txt)"
    grep -Eq '^longest stretch with interrupts masked: [0-9]+ instructions, [0-9]+ device accesses, [0-9]+\.[0-9]{6} s$' \
        stats.txt || fail "no board time of the longest masked stretch: $(grep '^longest' stats.txt)"
    grep -q '^instructions not in the 386 clock table (6 clocks each): 0$' stats.txt \
        || fail "SECTTEST.COM runs instructions the clock table does not name: $(tail -1 stats.txt)"
    # The total is the flash waits and the CPU's own time, the waits more
    # than a byte program's typical time for each of the 262144 bytes.
    awk -F'[: ]+' '/^board time: / { t = $3 } /^board time waiting on the flash: / { w = $7 }
        /^board time for the CPU alone: / { c = $7 }
        END { if (t == "" || w + 0 <= 0 || c + 0 <= 0 || (w + c - t) > 0.0000015 || (t - w - c) > 0.0000015) exit 1 }' \
        stats.txt || fail "total, waiting and CPU do not add up: $(grep '^board time' stats.txt)"
    finish
    exit 0
fi

# One byte program, the whole run as a waveform: the four command writes,
# the polls with DQ6 toggling while RY/BY# is low, at 8 MHz with two wait
# states on a part at its typical 14 us.
"$boardsim" new --part fast-5v --part-times typical > /dev/null
"$boardsim" run "$FIX/PROGRAM_CYCLE.COM" --cpu-clock 8 --wait-states 2 --vcd cycle.vcd \
    || fail "PROGRAM_CYCLE.COM: exit $?"
same_file cycle.vcd "$GOLDEN/program_cycle.vcd" "the waveform of one byte program"
if command -v vcd2fst > /dev/null; then
    vcd2fst cycle.vcd cycle.fst > vcd2fst.txt 2>&1 && [ -s cycle.fst ] \
        || fail "vcd2fst cannot read the waveform: $(head -3 vcd2fst.txt)"
else
    fail "vcd2fst not found (Debian's gtkwave)"
fi
# A window in board time: the dump starts at its start.
"$boardsim" run "$FIX/PROGRAM_CYCLE.COM" --cpu-clock 8 --vcd part.vcd --vcd-from 2.5us --vcd-to 10us \
    || fail "a waveform window in time: exit $?"
grep -q '^#2500000$' part.vcd || fail "the time window does not start at 2.5 us"
grep -Eq '^#(1[0-9]|[3-9])[0-9]{6}$' part.vcd && ! grep -Eq '^#([2-9][0-9]|1[1-9])[0-9]{6}$' part.vcd \
    || fail "the time window runs past 10 us: $(grep '^#' part.vcd | tail -2)"

# A string instruction with REP costs its start-up and a pass a byte.
"$boardsim" run "$FIX/REP_STOSB.COM" --cpu-clock 8 --stats 2> rep.txt || fail "REP_STOSB.COM: exit $?"
grep -q '^board time: 0.000069 s (a 8 MHz 386, 0 wait states: 556 clocks, 0 of them wait states)$' rep.txt \
    || fail "REP STOSB of 100 bytes: $(grep '^board time:' rep.txt)"

# The longest stretch with interrupts masked, in board time: from the
# first instruction with IF clear to the first with it set again, 37
# clocks at 1 MHz.
"$boardsim" run "$FIX/MASKED_TIME.COM" --cpu-clock 1 --stats 2> masked.txt || fail "MASKED_TIME.COM: exit $?"
grep -q '^longest stretch with interrupts masked: 12 instructions, 1 device accesses, 0.000037 s$' masked.txt \
    || fail "the masked stretch's board time: $(grep '^longest' masked.txt)"

# A timed part still busy when a run ends keeps the time it has left: the
# erase started at the end of the run has all its 18 ms.
"$boardsim" new --force --part fast-5v --part-times typical > /dev/null
"$boardsim" run "$FIX/ERASE_START.COM" --cpu-clock 25 || fail "ERASE_START.COM: exit $?"
"$boardsim" show > show.txt
grep -q '^flash 80000-bffff: busy erasing 80000, 18.0 ms left; part fast-5v (' show.txt \
    || fail "show of a part busy erasing: $(head -2 show.txt | tail -1)"

# A clock changes no access: on the status-read model the trace, the
# report and the board are the same with it and without.
"$boardsim" new --force > /dev/null
"$boardsim" run "$COM/SECTTEST.COM" --trace plain.trace > plain.txt || fail "SECTTEST.COM: exit $?"
cp board.img plain.img
"$boardsim" new --force > /dev/null
"$boardsim" run "$COM/SECTTEST.COM" --trace clocked.trace --cpu-clock 8 --wait-states 3 > clocked.txt \
    || fail "SECTTEST.COM at 8 MHz: exit $?"
same_file clocked.trace plain.trace "the trace on a CPU clock"
same_file clocked.txt plain.txt "the report on a CPU clock"
same_file board.img plain.img "the board after a run on a CPU clock"

# The host programs run a timed part on the nominal access time.
"$boardsim" new --force --part fast-5v > /dev/null
"$BIN/secttest" > host.txt || fail "host secttest on fast-5v: exit $?"
same_file host.txt "$GOLDEN/secttest_working.txt" "host secttest on fast-5v"

# The host programs' waveform is the emulated board's without a CPU clock:
# the nominal access time on both.
"$boardsim" new --force --part fast-5v --part-times typical > /dev/null
BOARD_VCD=host.vcd BOARD_VCD_FROM=0 BOARD_VCD_TO=300 "$BIN/secttest" > /dev/null || fail "host secttest with a waveform"
"$boardsim" new --force --part fast-5v --part-times typical > /dev/null
"$boardsim" run "$COM/SECTTEST.COM" --vcd emulated.vcd --vcd-from 0 --vcd-to 300 > /dev/null \
    || fail "SECTTEST.COM with a waveform"
same_file emulated.vcd host.vcd "the waveform of SECTTEST.COM beside the host secttest's"
[ "$(grep -c '^0#$' host.vcd)" -ge 6 ] || fail "the host waveform holds no erase command"

# Bad usage: exit 2, the image untouched.
cp board.img before.img
for args in "--wait-states 2" "--vcd-from 5" "--vcd x.vcd --vcd-from 5 --vcd-to 2us" \
            "--vcd x.vcd --vcd-from 9 --vcd-to 3" "--cpu-clock 0" "--cpu-clock 25 --wait-states 99" "--cpu-clock 8 --cpu 8086" "--cpu-clock nan"; do
    expect_exit 2 "run $args" "$boardsim" run "$FIX/PROGRAM_CYCLE.COM" $args
done
expect_exit 2 "new --part nope" "$boardsim" new --force --part nope
expect_exit 2 "new --part-times alone" "$boardsim" new --force --part-times maximum
same_file board.img before.img "the image after bad usage"

finish
