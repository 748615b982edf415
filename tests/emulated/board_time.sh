#!/usr/bin/env bash
# Board time on the emulated board: flash parts with datasheet timings, a
# 386 clock, the bus as a waveform.
#   board_time.sh HOST_BIN GOLDEN COM_DIR FIXTURE_DIR [PART]
# With PART: SECTTEST.COM on a new board with that part, at 25 MHz.
. "$(dirname "$0")/../args.sh" "board_time.sh HOST_BIN GOLDEN COM_DIR FIXTURE_DIR [PART]" "$@"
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
if command -v sigrok-cli > /dev/null; then
    sigrok-cli -I vcd -i cycle.vcd --show > sigrok.txt 2>&1 && grep -q '^Channels: 35$' sigrok.txt \
        || fail "sigrok-cli does not read all 35 wires: $(head -3 sigrok.txt)"
else
    fail "sigrok-cli not found (Debian's sigrok-cli)"
fi
# Beside it, GTKWave's save file names the dump and starts at its start.
grep -qx "\[dumpfile\] \"$PWD/cycle.vcd\"" cycle.gtkw && grep -qx '\[timestart\] 875' cycle.gtkw \
    || fail "the save file: $(head -3 cycle.gtkw)"
# At 33 MHz a clock is 30.303 ns, no whole number of them: each change is
# at the nearest ns (9 clocks, 272.73 ns, at 273): the whole run's times,
# on a new board of its own.
"$boardsim" --image c33.img new > /dev/null
"$boardsim" --image c33.img run "$FIX/PROGRAM_CYCLE.COM" --cpu-clock 33 --vcd c33.vcd 2> /dev/null \
    || fail "PROGRAM_CYCLE.COM at 33 MHz: exit $?"
[ "$(grep '^#' c33.vcd | tr '\n' ' ')" = "#212 #242 #273 #281 #303 #333 #341 #364 #394 #402 #424 #455 #463 #485 \
#515 #523 #970 #1000 #1008 #1455 #1485 #1493 #1939 #1970 #1978 #2273 #3455 " ] ||
    fail "the waveform's times at 33 MHz: $(grep '^#' c33.vcd | head -20 | tr '\n' ' ')"
# A window in board time: the dump starts at its start.
"$boardsim" run "$FIX/PROGRAM_CYCLE.COM" --cpu-clock 8 --vcd part.vcd --vcd-from 2.5us --vcd-to 10us \
    || fail "a waveform window in time: exit $?"
grep -q '^#2500$' part.vcd || fail "the time window does not start at 2.5 us"
grep -Eq '^#(1[0-9]|[3-9])[0-9]{3}$' part.vcd && ! grep -Eq '^#([2-9][0-9]|1[1-9])[0-9]{3}$' part.vcd \
    || fail "the time window runs past 10 us: $(grep '^#' part.vcd | tail -2)"

# A window named by the program's step: SECTTEST.COM's first erase is the
# first 47 accesses of its trace (six command writes, 40 polls, the read
# that finds the sector erased), and the dump starts at the first write.
"$boardsim" new --force > /dev/null
"$boardsim" run "$COM/SECTTEST.COM" --cpu-clock 8 --vcd erase.vcd --vcd-step first-erase > /dev/null \
    || fail "SECTTEST.COM with --vcd-step first-erase: exit $?"
grep -qx -- '-accesses 0-46 (trace lines)' erase.gtkw || fail "the first erase: $(grep '^-' erase.gtkw)"
[ "$(grep -c '^0#$' erase.vcd)" = 6 ] || fail "the first erase's dump holds $(grep -c '^0#$' erase.vcd) writes, not 6"
# Its save file opens on the six command writes, a named marker at each.
[ "$(grep '^\[markername_long\]' erase.gtkw | cut -d' ' -f2-)" = "$(printf '%s\n' \
    'A unlock' 'B unlock' 'C erase setup' 'D unlock' 'E unlock' 'F sector erase')" ] ||
    fail "the first erase's markers: $(grep '^\[markername' erase.gtkw)"
# sigrok reads the bus from the sigrok file beside the dump at the CPU's
# rate, 8 MHz; its parallel decoder, clocked on WE#'s rising edge as the
# part latches, reads the first erase's command writes. (It shows a word at
# the next clock edge, so the window runs on to the next command.)
"$boardsim" new --force > /dev/null
"$boardsim" run "$COM/SECTTEST.COM" --cpu-clock 8 --vcd first.vcd --vcd-to 60 > /dev/null || fail "SECTTEST.COM with --vcd-to 60: exit $?"
sigrok-cli -i first.sr --show > show.txt 2>&1
grep -qx 'Samplerate: 8000000' show.txt && grep -qx 'Channels: 35' show.txt || fail "sigrok reads first.sr: $(head -3 show.txt)"
(stdbuf -oL sigrok-cli -i first.sr -P parallel:clk=WE_n:clock_edge=rising:d0=D0:d1=D1:d2=D2:d3=D3:d4=D4:d5=D5:d6=D6:d7=D7 \
    -A parallel=items > items.txt) 2> /dev/null  # sigrok-cli 0.7.2 aborts as it ends, after its output
[ "$(head -6 items.txt | sed 's/^parallel-1: //' | tr '\n' ' ')" = "aa 55 80 aa 55 30 " ] ||
    fail "sigrok's parallel decoder on WE#'s rising edge reads: $(head -6 items.txt | tr '\n' ' ')"
# The program run of 88000 and one byte's cycle, found the same way; on the
# trace, the run's first access is the unlock write that follows the last
# time interrupts were enabled before the data cycle of 88000.
"$boardsim" new --force > /dev/null
"$boardsim" run "$COM/SECTTEST.COM" --trace steps.trace > /dev/null
first=$(awk '$5 == 1 { last = $1 + 1 } $2 == "W" && $3 == "88000" { print last; exit }' steps.trace)
for step in program:88000 byte:883e8; do
    "$boardsim" new --force > /dev/null
    "$boardsim" run "$COM/SECTTEST.COM" --vcd step.vcd --vcd-step $step > /dev/null || fail "--vcd-step $step: exit $?"
    range=$(sed -n 's/^-accesses \([0-9]*-[0-9]*\) .*/\1/p' step.gtkw)
    from=${range%-*} to=${range#*-}
    case $step in
    program:*) [ "$from" = "$first" ] && [ $((to - from + 1)) -gt $((32768 * 6)) ] \
                   || fail "the program run of 88000: accesses $range, the trace says from $first" ;;
    byte:*) sed -n "$((from + 1)),$((to + 1))p" steps.trace | cut -d' ' -f2- | tr '\n' ' ' | grep -q '^W 85555 aa 0 W 82aaa 55 0 W 85555 a0 0 W 883e8 55 0 R 883e8 [0-9a-f]* 0 .*R 883e8 55 0 $' \
                || fail "byte 883e8's cycle: trace lines $range: $(sed -n "$((from + 1)),$((to + 1))p" steps.trace | tr '\n' ' ')" ;;
    esac
done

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
for args in "--wait-states 2" "--cpu-clock 0" "--cpu-clock 25 --wait-states 99" "--cpu-clock 8 --cpu 8086" "--cpu-clock nan"; do
    expect_exit 2 "run $args" "$boardsim" run "$FIX/PROGRAM_CYCLE.COM" $args
done
# A waveform window that cannot be is one line, however long the number.
huge=1$(printf '0%.0s' $(seq 400))
for args in "--vcd-from 5" "--vcd x.vcd --vcd-from 5 --vcd-to 2us" "--vcd x.vcd --vcd-from 9 --vcd-to 3" \
            "--vcd x.vcd --vcd-to ${huge}us" "--vcd x.vcd --vcd-from $huge" "--vcd-step first-erase" \
            "--vcd x.vcd --vcd-step first-erase --vcd-to 5" "--vcd x.vcd --vcd-step byte:70000" "--vcd x.vcd --vcd-step erase"; do
    expect_exit 2 "run $args" "$boardsim" run "$FIX/PROGRAM_CYCLE.COM" $args
    [ "$(wc -l < err.txt)" = 1 ] || fail "run $args: not a one-line message: $(head -3 err.txt)"
done
[ -e x.vcd ] && fail "bad usage wrote the waveform"
# The save file beside the dump is neither the trace nor the image.
expect_exit 1 "a trace on the waveform's save file" "$boardsim" run "$FIX/PROGRAM_CYCLE.COM" --vcd y.vcd --trace y.gtkw
grep -q "y.gtkw: the waveform.s save file and the trace would be one file" err.txt || fail "a trace on the save file: $(cat err.txt)"
expect_exit 1 "a waveform whose save file is the image" "$boardsim" --image "$WORK/z.gtkw" run "$FIX/PROGRAM_CYCLE.COM" --vcd z.vcd
grep -q "would overwrite the board image" err.txt || fail "a save file on the image: $(cat err.txt)"
# Nor is the sigrok file; a link planted there is refused, never followed.
expect_exit 1 "a trace on the waveform's sigrok file" "$boardsim" run "$FIX/PROGRAM_CYCLE.COM" --vcd y.vcd --trace y.sr
grep -q "y.sr: the waveform.s sigrok file and the trace would be one file" err.txt || fail "a trace on the sigrok file: $(cat err.txt)"
echo victim > victim.txt
ln -s victim.txt l.sr
expect_exit 1 "a link at the sigrok file" "$boardsim" run "$FIX/PROGRAM_CYCLE.COM" --vcd l.vcd
grep -q "symbolic link" err.txt && [ "$(cat victim.txt)" = victim ] && [ ! -e l.vcd ] || fail "a link at the sigrok file: $(cat err.txt)"
# The host programs report an unusable window as a setting they cannot run
# with, in one line, before the board is touched.
for setting in "BOARD_VCD_TO=${huge}us" "BOARD_VCD_FROM=$huge" "BOARD_VCD_STEP=byte:1" "BOARD_VCD_STEP=first-erase BOARD_VCD_TO=3"; do
    env BOARD_VCD=x.vcd $setting "$BIN/secttest" > out.txt 2> err.txt
    status=$?
    [ $status = 3 ] && [ ! -s out.txt ] && [ "$(wc -l < err.txt)" = 1 ] && grep -q '^BOARD_VCD_' err.txt \
        || fail "secttest with $setting: exit $status, $(head -c 300 err.txt)"
done
expect_exit 2 "new --part nope" "$boardsim" new --force --part nope
expect_exit 2 "new --part-times alone" "$boardsim" new --force --part-times maximum
same_file board.img before.img "the image after bad usage"

finish
