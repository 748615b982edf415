#!/usr/bin/env bash
# boardsim run: the shipped .COM programs on the emulated board, and
# programs that misbehave.
#   run_checks.sh HOST_BIN GOLDEN COM_DIR
. "$(dirname "$0")/../args.sh" "run_checks.sh HOST_BIN GOLDEN COM_DIR" "$@"
COM=$(cd "$3" && pwd)
. "$(dirname "$0")/../e2e/lib.sh"
boardsim="$BIN/boardsim"
crlf() { sed 's/$/\r/' "$1" | head -c -1; }

# The working board: the exact report with CR LF, both buffering paths,
# and interrupts held off across every command sequence.
"$boardsim" new > /dev/null
# --strict on every run of a shipped program: the segment limits as a 386 keeps them.
"$boardsim" run "$COM/SECTTEST.COM" --strict --stats > report.txt 2> stats.txt || fail "SECTTEST.COM exit $?"
crlf "$GOLDEN/secttest_working.txt" > expected.txt
same_file report.txt expected.txt "SECTTEST.COM on a working board"
grep -q "^flash accesses with interrupts enabled inside a command sequence: 0$" stats.txt \
    || fail "an access inside a command sequence with interrupts enabled: $(cat stats.txt)"
grep -q "^ended with interrupts enabled$" stats.txt || fail "ended masked: $(cat stats.txt)"
grep -q "^device reads: [1-9]" stats.txt || fail "no device reads counted"
"$boardsim" run "$COM/SECTTEST.COM" --strict --stdout-device > report2.txt || fail "SECTTEST.COM --stdout-device"
same_file report2.txt expected.txt "SECTTEST.COM writing to a character device"

"$boardsim" run "$COM/NVFILL.COM" --strict > fill.txt || fail "NVFILL.COM exit $?"
[ -s fill.txt ] && fail "NVFILL.COM printed something"
"$boardsim" power-cycle > /dev/null
"$boardsim" run "$COM/NVCHECK.COM" --strict > check.txt || fail "NVCHECK.COM exit $?"
crlf "$GOLDEN/nvcheck_kept.txt" > expected.txt
same_file check.txt expected.txt "NVCHECK.COM after NVFILL.COM and a power cycle"

# Programs that must be stopped. Each writes 5a to battery byte 30010
# first, which the image must keep; the battery holds aa elsewhere.
prefix='\xb8\x00\x30\x8e\xc0\x26\xc6\x06\x10\x00\x5a'
printf "$prefix"'\xcd\x13' > INT13.COM
printf "$prefix"'\x31\xc0\xf6\xf0' > DIV0.COM
printf "$prefix"'\xeb\xfe' > LOOP.COM
printf "$prefix"'\x0f\x0b' > UD2.COM
printf "$prefix"'\xfa\xf4' > HLT.COM
for case in "INT13 int 13h.*0800:010b" "DIV0 divide error.*0800:010d" \
            "LOOP more than 100000 instructions.*0800:010b" "UD2 invalid opcode.*0800:010b" \
            "HLT hlt.*0800:010c"; do
    set -- $case
    name=$1
    shift
    "$BIN/nvfill"
    expect_exit 1 "$name.COM" "$boardsim" run --max-instructions 100000 "$name.COM"
    grep -q "$name.COM stopped: $*" err.txt || fail "$name.COM: message $(cat err.txt)"
    "$boardsim" show > show.txt 2>&1 || fail "$name.COM left a bad image: $(cat show.txt)"
    grep -q "aa in 61439 of 61440 bytes; first other byte at 30010" show.txt \
        || fail "$name.COM: the image does not hold what it wrote: $(grep battery show.txt)"
done

# The command tail reaches the program through its PSP; one DOS cannot
# hold is refused.
printf '\xb4\x40\xbb\x01\x00\x8a\x0e\x80\x00\xb5\x00\xba\x81\x00\xcd\x21\xc3' > TAIL.COM
"$boardsim" run TAIL.COM a bc > tail.txt || fail "TAIL.COM exit $?"
[ "$(cat tail.txt)" = " a bc" ] || fail "TAIL.COM printed '$(cat tail.txt)', not ' a bc'"
expect_exit 2 "a command tail too long" "$boardsim" run TAIL.COM "$(printf '%0130d' 0)"

# A write to standard output that the host's file refuses is a short
# write to the program (int 21h gives the bytes written: 0), and the run
# says so and ends with 3. WRITE.COM writes "hello" to handle 1, then the
# count it was given, as a digit, to handle 2.
printf '\xb4\x40\xbb\x01\x00\xb9\x05\x00\xba\x24\x01\xcd\x21\x04\x30\xa2\x24\x01\xb4\x40\xbb\x02\x00\xb9\x01\x00\xba\x24\x01\xcd\x21\xb8\x00\x4c\xcd\x21hello' > WRITE.COM
"$boardsim" run WRITE.COM > write.txt 2> write.err || fail "WRITE.COM exit $?"
[ "$(cat write.txt)" = hello ] && [ "$(cat write.err)" = 5 ] || fail "WRITE.COM: '$(cat write.txt)', '$(cat write.err)'"
"$boardsim" run WRITE.COM > /dev/full 2> write.err
got=$?
[ "$got" = 3 ] || fail "WRITE.COM > /dev/full: exit $got, expected 3"
[ "$(head -c 1 write.err)" = 0 ] || fail "WRITE.COM > /dev/full: the program was told '$(head -c 1 write.err)' bytes went out"
grep -q "No space left on device" write.err || fail "WRITE.COM > /dev/full says: $(cat write.err)"

# Refused before it runs: the image is left as it was.
head -c 65281 /dev/zero > BIG.COM
mkdir FOLDER.COM
cp board.img before.img
for name in BIG MISSING FOLDER; do
    expect_exit 1 "$name.COM" "$boardsim" run "$name.COM"
    grep -q "$name.COM" err.txt || fail "$name.COM: message does not name it: $(cat err.txt)"
    cmp -s board.img before.img || fail "$name.COM changed the image"
done

finish
