#!/usr/bin/env bash
# Tiny .COM fixtures on the emulated board: what each prints, its figures
# and boardsim's exit status, byte for byte.
#   fixture_checks.sh HOST_BIN FIXTURE_DIR [SHIPPED_COM_DIR]
. "$(dirname "$0")/../args.sh" "fixture_checks.sh HOST_BIN FIXTURE_DIR [SHIPPED_COM_DIR]" "$@"
FIX=$(cd "$2" && pwd)
SHIPPED=${3:+$(cd "$3" && pwd)}
. "$(dirname "$0")/../e2e/lib.sh" "$1" "$2"
boardsim="$BIN/boardsim"

# stats INSTRUCTIONS READS WRITES MASKED_INSTRUCTIONS MASKED_ACCESSES UNMASKED_COMMAND ENDED
stats() {
    printf '%s\n' "instructions executed: $1" "device reads: $2, writes: $3" \
        "longest stretch with interrupts masked: $4 instructions, $5 device accesses" \
        "flash accesses with interrupts enabled inside a command sequence: $6" \
        "ended with interrupts $7"
}

# check WHAT EXIT STDOUT STDERR COMMAND...: one row of the table; STDOUT
# and STDERR are the whole text, each line ended by a newline.
check() {
    local what=$1 want_exit=$2 want_out=$3 want_err=$4
    shift 4
    "$@" > out.txt 2> err.txt
    local got=$?
    [ "$got" = "$want_exit" ] || fail "$what: exit $got, expected $want_exit ($(head -c 300 err.txt))"
    printf '%s' "$want_out" > want_out.txt
    printf '%s' "$want_err" > want_err.txt
    same_file out.txt want_out.txt "$what: standard output"
    same_file err.txt want_err.txt "$what: standard error"
}

"$boardsim" new > /dev/null

# DOS's memory calls (int 21h 4Ah, 48h, 49h): carry, AX and BX of each.
check "DOS's memory calls" 0 "$(printf '%s\r\n' "1 0008 2800" "0 4A0A 1000" "1 0008 17FF" "0 1801 0F00" \
    "0 2702 0100" "0 490A 0100" "0 1801 0F00" "1 0009 1234")"$'\n' "" "$boardsim" run "$FIX/DOS_MEMORY.COM"

# The guard figures, each shown on a program that moves it off its good value.
check "a command sequence with interrupts enabled" 0 "" "$(stats 8 0 3 0 0 3 enabled)"$'\n' \
    "$boardsim" run --stats "$FIX/UNMASKED.COM"
check "an end after cli" 1 "" \
    "$(stats 6 1 0 5 1 0 masked)"$'\n'"boardsim: $FIX/CLI_END.COM ended with interrupts masked"$'\n' \
    "$boardsim" run --stats "$FIX/CLI_END.COM"

# The command tail in the PSP: its bytes, then the CR DOS puts after them.
check "the command tail" 0 $' a bc\r' "" "$boardsim" run "$FIX/TAIL.COM" a bc
check "no command tail" 0 $'\r' "" "$boardsim" run "$FIX/TAIL.COM"

# The board's CPU. The FLAGS test tells them apart, through PUSHF after
# POPF and after IRET; an instruction the CPU does not have stops the run
# before it executes (OP32.COM would write battery byte 30010).
for cpu in 8086 80186 80286 80386; do
    case $cpu in
        8086 | 80186) found="8086 or 80186" iret=f ;;
        80286) found=80286 iret=0 ;;
        80386) found="80386 or later" iret=7 ;;
    esac
    check "the FLAGS test on an $cpu" 0 "$found"$'\r\n' "" "$boardsim" run --cpu $cpu "$FIX/WHICH_CPU.COM"
    check "FLAGS after IRET on an $cpu" 0 "$iret" "" "$boardsim" run --cpu $cpu "$FIX/IRET_FLAGS.COM"
done
"$boardsim" run "$FIX/OP32.COM" > /dev/null || fail "OP32.COM on an 80386"
"$boardsim" new --force > /dev/null
cp board.img before.img
stopped() { echo "boardsim: $FIX/$1.COM stopped: an $2 instruction ($3) at 0800:$4, which the $5 does not have"; }
check "an 80386 instruction on an 8086" 1 "" "$(stopped OP32 80386 "26 66 c7" 0105 8086)"$'\n' \
    "$boardsim" run --cpu 8086 "$FIX/OP32.COM"
check "an 80386 instruction on an 80286" 1 "" "$(stopped OP32 80386 "26 66 c7" 0105 80286)"$'\n' \
    "$boardsim" run --cpu 80286 "$FIX/OP32.COM"
check "FS on an 80286" 1 "" "$(stopped FS 80386 "64 a0" 0100 80286)"$'\n' "$boardsim" run --cpu 80286 "$FIX/FS.COM"
check "MOV GS on an 80286" 1 "" "$(stopped MOV_GS 80386 "8e e8" 0102 80286)"$'\n' \
    "$boardsim" run --cpu 80286 "$FIX/MOV_GS.COM"
check "MOV GS on an 80386" 0 "" "" "$boardsim" run "$FIX/MOV_GS.COM"
check "CPUID on an 80286" 1 "" \
    "boardsim: $FIX/CPUID.COM stopped: an 80386 instruction (66 31) at 0800:0100, which the 80286 does not have"$'\n' \
    "$boardsim" run --cpu 80286 "$FIX/CPUID.COM"
check "an 80186 instruction on an 8086" 1 "" "$(stopped PUSH_IMM 80186 "68 00" 0100 8086)"$'\n' \
    "$boardsim" run --cpu 8086 "$FIX/PUSH_IMM.COM"
check "an 80186 instruction on an 80186" 0 "" "" "$boardsim" run --cpu 80186 "$FIX/PUSH_IMM.COM"
cmp -s board.img before.img || fail "a stopped instruction changed the board"
expect_exit 2 "an unknown CPU" "$boardsim" run --cpu 8088 "$FIX/PUSH_IMM.COM"

# Faults are reported at the instruction that made them; the code Unicorn
# cannot take (a misused LOCK, an instruction across the end of its
# segment) is stopped before it reaches Unicorn, the instructions before
# it having run. IP wraps inside its segment; addresses above 1 MB wrap
# to 0.
stop_cases=(
    "LOCK_CMPS|invalid opcode (CPU exception 6) at 0800:010b"
    "LOCK_FIRST|invalid opcode (CPU exception 6) at 0800:0100"
    "LOCK_MOVS|invalid opcode (CPU exception 6) at 0800:0101"
    "LOCK_HLT|invalid opcode (CPU exception 6) at 0800:0101"
    "LOCK_REG|invalid opcode (CPU exception 6) at 0800:0101"
    "FAR_READ|Invalid memory read (UC_ERR_READ_UNMAPPED) at 0800:0106"
    "INT3|breakpoint (CPU exception 3) at 0800:0101"
    "INTO|overflow (CPU exception 4) at 0800:0104"
    "ACROSS_END|an instruction across the end of its segment at 0800:ffff"
    "ACROSS_FIRST|an instruction across the end of its segment at 0800:ffff"
    "BOARD_CODE|Fetch from non-executable memory (UC_ERR_FETCH_PROT) at 8000:0000"
    # A 386 where a program can tell: a return past the end of CS faults at
    # the return; the 486's instructions are invalid opcodes, met before they execute;
    # nothing serves the I/O ports.
    "RET32_PAST|general protection fault (CPU exception 13) at 0800:0106 (66 c3): EIP 00010100 is past the end of its segment"
    "RET32_END|general protection fault (CPU exception 13) at 0800:0106 (66 c3): EIP 00010000 is past the end of its segment"
    "CPUID|invalid opcode (CPU exception 6) at 0800:0103 (0f a2): an 80486 or later instruction, which the 80386 does not have"
    "XADD|invalid opcode (CPU exception 6) at 0800:0103 (0f c1): an 80486 or later instruction, which the 80386 does not have"
    "PORT_IN|in from port 0040h, which this board does not serve, at 0800:0103"
    "PORT_OUT|out to port 0080h, which this board does not serve, at 0800:0105"
    # A loop that patches its own code on every pass is stopped before it
    # costs seconds of translating.
    "PATCH_LOOP|code that rewrites itself as it runs, translated again 20000 times (the emulator's bound), at 0800:0100"
)
for row in "${stop_cases[@]}"; do
    name=${row%%|*}
    check "$name.COM" 1 "" "boardsim: $FIX/$name.COM stopped: ${row#*|}"$'\n' "$boardsim" run "$FIX/$name.COM"
done
# With --strict every access is held against the end of its segment, as a
# 286 or 386 does: 32-bit offsets past FFFFh, a word at FFFFh, the stack
# through SP or BP (fault 12), IP running off the end.
strict_cases=(
    "EDI_READ|general protection fault (CPU exception 13) at 0800:0106 (67 8a 07): byte 10000 of the segment, past its end"
    "EDI_WRITE|general protection fault (CPU exception 13) at 0800:0106 (67 c6 07 5a): byte fffffff0 of the segment, past its end"
    "WORD_FFFF|general protection fault (CPU exception 13) at 0800:0103 (8b 07): bytes ffff-10000 of the segment, past its end"
    "STACK_ODD|stack fault (CPU exception 12) at 0800:0103 (50): bytes ffff-10000 of the stack segment, past its end"
    "BP_FFFF|stack fault (CPU exception 12) at 0800:0103 (8b 46 00): bytes ffff-10000 of the stack segment, past its end"
    "IP_WRAP|general protection fault (CPU exception 13) at 0800:ffff (90): IP runs past the end of its segment"
    "FAR_READ|general protection fault (CPU exception 13) at 0800:0106 (67 8a 03): byte 500000 of the segment, past its end"
    "RET32_PAST|general protection fault (CPU exception 13) at 0800:0106 (66 c3): EIP 00010100 is past the end of its segment"
    "RET32_END|general protection fault (CPU exception 13) at 0800:0106 (66 c3): EIP 00010000 is past the end of its segment"
)
for row in "${strict_cases[@]}"; do
    name=${row%%|*}
    check "$name.COM --strict" 1 "" "boardsim: $FIX/$name.COM stopped: ${row#*|}"$'\n' \
        "$boardsim" run --strict "$FIX/$name.COM"
done
check "WORD_FFFF.COM --strict on an 80286" 1 "" \
    "boardsim: $FIX/WORD_FFFF.COM stopped: general protection fault (CPU exception 13) at 0800:0103 (8b 07): bytes ffff-10000 of the segment, past its end"$'\n' \
    "$boardsim" run --strict --cpu 80286 "$FIX/WORD_FFFF.COM"
check "WORD_FFFF.COM --strict on an 8086 (it wraps)" 0 "" "" "$boardsim" run --strict --cpu 8086 "$FIX/WORD_FFFF.COM"
check "IP wrapping to the PSP --strict on an 8086" 0 "" "" "$boardsim" run --strict --cpu 8086 "$FIX/IP_WRAP.COM"
check "IP running off its segment --strict on an 80286" 1 "" \
    "boardsim: $FIX/IP_WRAP.COM stopped: general protection fault (CPU exception 13) at 0800:ffff (90): IP runs past the end of its segment"$'\n' \
    "$boardsim" run --strict --cpu 80286 "$FIX/IP_WRAP.COM"
# The 386-or-486 test finds a 386: EFLAGS bit 18 does not stay set.
check "the AC flag" 0 "386" "" "$boardsim" run "$FIX/AC_FLAG.COM"
check "the AC flag --strict" 0 "386" "" "$boardsim" run --strict "$FIX/AC_FLAG.COM"
check "the AC flag on a CPU clock" 0 "386" "" "$boardsim" run --cpu-clock 8 "$FIX/AC_FLAG.COM"

# The 386's flags: AC and ID do not stay set (a program that can set ID
# takes CPUID to be there), a block at a time, one at a time, on a clock.
for how in "" --strict "--cpu-clock 8"; do
    check "EFLAGS bits 18 and 21 ${how:-a block at a time}" 0 "--" "" "$boardsim" run $how "$FIX/EFLAGS_HIGH.COM"
done

# What a 386 with a 387 beside it and this board's system registers do,
# each a few bytes before an exit (mov ah,4ch; int 21h): an instruction the
# 386 (or the 387) does not have is an invalid opcode; a write to a control,
# debug or test register (and a read of a test register) stops the run
# before it, as an unserved port does; a 387 instruction, SMSW and the
# reads of CR0 and DR7 run.
"$boardsim" new --force > /dev/null
cp board.img before.img
while IFS='|' read -r bytes want; do
    printf "$bytes"'\xb4\x4c\xcd\x21' > op.com
    if [ -z "$want" ]; then
        check "$bytes" 0 "" "" "$boardsim" run op.com
    else
        check "$bytes" 1 "" "boardsim: op.com stopped: $want"$'\n' "$boardsim" run op.com
    fi
done <<'OPS'
\x0f\x01\xcb|invalid opcode (CPU exception 6) at 0800:0100 (0f 01 cb): an 80486 or later instruction, which the 80386 does not have
\x0f\x01\xca|invalid opcode (CPU exception 6) at 0800:0100 (0f 01 ca): an 80486 or later instruction, which the 80386 does not have
\x0f\x01\xf8|invalid opcode (CPU exception 6) at 0800:0100 (0f 01 f8): an 80486 or later instruction, which the 80386 does not have
\x0f\x01\xd0|invalid opcode (CPU exception 6) at 0800:0100 (0f 01 d0): an 80486 or later instruction, which the 80386 does not have
\x0f\x20\xe0|invalid opcode (CPU exception 6) at 0800:0100 (0f 20 e0): an 80486 or later instruction, which the 80386 does not have
\x90\xda\xc1|invalid opcode (CPU exception 6) at 0800:0101 (da c1): an 80486 or later instruction, which the 80386 does not have
\xdb\xd9|invalid opcode (CPU exception 6) at 0800:0100 (db d9): an 80486 or later instruction, which the 80386 does not have
\xdb\xf1|invalid opcode (CPU exception 6) at 0800:0100 (db f1): an 80486 or later instruction, which the 80386 does not have
\xdb\xe9|invalid opcode (CPU exception 6) at 0800:0100 (db e9): an 80486 or later instruction, which the 80386 does not have
\xdf\xf1|invalid opcode (CPU exception 6) at 0800:0100 (df f1): an 80486 or later instruction, which the 80386 does not have
\xdf\xe9|invalid opcode (CPU exception 6) at 0800:0100 (df e9): an 80486 or later instruction, which the 80386 does not have
\xdd\x0f|invalid opcode (CPU exception 6) at 0800:0100 (dd 0f): an 80486 or later instruction, which the 80386 does not have
\x66\xb8\x03\x00\x00\x00\x0f\x23\xf8|a write to DR7 (0f 23 f8), which this board does not model, at 0800:0106
\x0f\x23\xc0|a write to DR0 (0f 23 c0), which this board does not model, at 0800:0100
\x0f\x22\xc0|a write to CR0 (0f 22 c0), which this board does not model, at 0800:0100
\x0f\x22\xd8|a write to CR3 (0f 22 d8), which this board does not model, at 0800:0100
\x0f\x01\xf0|a write to CR0 by LMSW (0f 01 f0), which this board does not model, at 0800:0100
\x0f\x24\xf0|a read of TR6 (0f 24 f0), which this board does not model, at 0800:0100
\x0f\x26\xf8|a write to TR7 (0f 26 f8), which this board does not model, at 0800:0100
\xd9\xe8\xd9\xe8\xde\xc1\xdf\xe0\xdd\xd8|
\xdb\xe3\xd9\xfe\xd9\xff\xdd\xe1\xdd\xd8|
\x0f\x01\xe0\x0f\x20\xc0\x0f\x21\xf8\x0f\x06|
OPS
# ... and the same one instruction at a time.
printf '\x66\xb8\x03\x00\x00\x00\x0f\x23\xf8\xb4\x4c\xcd\x21' > op.com
for how in --strict "--cpu-clock 8"; do
    check "a write to DR7 $how" 1 "" \
        "boardsim: op.com stopped: a write to DR7 (0f 23 f8), which this board does not model, at 0800:0106"$'\n' \
        "$boardsim" run $how op.com
done
cmp -s board.img before.img || fail "a stopped instruction changed the board"

# The same fault met one instruction at a time, as the last ones before
# the budget are run.
check "FAR_READ.COM near the budget" 1 "" \
    "boardsim: $FIX/FAR_READ.COM stopped: Invalid memory read (UC_ERR_READ_UNMAPPED) at 0800:0106"$'\n' \
    "$boardsim" run --max-instructions 2 "$FIX/FAR_READ.COM"
check "IP wrapping to the PSP" 0 "" "" "$boardsim" run "$FIX/IP_WRAP.COM"
check "addresses above 1 MB" 0 "WR" "" "$boardsim" run "$FIX/A20_WRAP.COM"
check "a write of no bytes" 0 "" "" "$boardsim" run "$FIX/WRITE_NONE.COM"
# The write before a refused LOCK is made; a LOCK INC is one read and one
# write.
"$BIN/nvfill"
"$boardsim" run "$FIX/LOCK_CMPS.COM" 2> /dev/null
"$boardsim" show | grep -q "aa in 61439 of 61440 bytes; first other byte at 30010" \
    || fail "LOCK_CMPS.COM: the battery write before the LOCK: $("$boardsim" show | grep battery)"
"$BIN/nvfill"
check "LOCK INC on the board" 0 "" "$(stats 5 1 1 0 0 0 enabled)"$'\n' "$boardsim" run --stats "$FIX/LOCK_INC.COM"
"$boardsim" show | grep -q "aa in 61439 of 61440 bytes; first other byte at 30010" \
    || fail "LOCK_INC.COM did not change battery byte 30010"

# The masked-stretch figures counted a block at a time: a CLI inside a
# block; POPF and IRET reading their FLAGS from the board end a stretch,
# and those reads count in the next one. An exit for the end of one
# segment met as the middle of another.
check "masked stretches" 0 "" "$(stats 30 15 8 9 7 0 enabled)"$'\n' "$boardsim" run --stats "$FIX/MASKED_MIX.COM"
check "REP STOSB" 0 "" "$(stats 13 0 5 0 0 0 enabled)"$'\n' "$boardsim" run --stats "$FIX/REP_STOS.COM"
check "code that rewrites its own block" 1 "" "" "$boardsim" run "$FIX/SELF_MODIFY.COM"
check "an exit of another segment" 0 "" "$(stats 23 0 0 0 0 0 enabled)"$'\n' \
    "$boardsim" run --stats "$FIX/OTHER_CS.COM"

# The 8086 is run an instruction at a time, the 80386 a block at a time
# (and an instruction at a time again near the budget): on 8086 code the
# figures and every stop are the same. So on any code is the 80386 run an
# instruction at a time with --strict, where it meets no segment's end.
# same_as_stepped HOW LABEL NAME...: each fixture a block at a time gives
# the figures, output and status of the same run an instruction at a time
# (the run with HOW); MASKED_MIX also at every budget up to its length.
same_as_stepped() {
    local how=$1 label=$2 name budget
    shift 2
    for name; do
        local budgets=("")
        [ "$name" = MASKED_MIX ] && budgets=("" $(seq 1 31))
        for budget in "${budgets[@]}"; do
            local args=(--stats ${budget:+--max-instructions $budget})
            "$boardsim" run "${args[@]}" $how "$FIX/$name.COM" > stepped.txt 2>&1
            echo "exit $?" >> stepped.txt
            "$boardsim" run "${args[@]}" "$FIX/$name.COM" > blocks.txt 2>&1
            echo "exit $?" >> blocks.txt
            same_file blocks.txt stepped.txt "$name.COM ${args[*]}: $label"
        done
    done
}
same_as_stepped "--cpu 8086" "a block at a time" UNMASKED CLI_END MASKED_MIX REP_STOS SELF_MODIFY OTHER_CS IP_WRAP \
    A20_WRAP LOCK_INC LOCK_CMPS LOCK_MOVS INT3 INTO ACROSS_END ACROSS_FIRST BOARD_CODE
same_as_stepped --strict "a block at a time, beside --strict" UNMASKED CLI_END MASKED_MIX REP_STOS SELF_MODIFY \
    OTHER_CS A20_WRAP LOCK_INC LOCK_CMPS LOCK_MOVS INT3 INTO ACROSS_END ACROSS_FIRST BOARD_CODE OP32 FS CPUID XADD \
    AC_FLAG EFLAGS_HIGH PORT_IN PORT_OUT RET32_PAST

# The shipped program refuses an older CPU before its first 386
# instruction, which would have stopped the run, and touches no device.
if [ -n "$SHIPPED" ]; then
    cp board.img before.img
    for cpu in 8086 80186 80286; do
        check "SECTTEST.COM on an $cpu" 3 $'SECTTEST needs an 80386 or later CPU\r\n' "" \
            "$boardsim" run --cpu $cpu --trace trace.txt "$SHIPPED/SECTTEST.COM"
        [ -s trace.txt ] && fail "SECTTEST.COM on an $cpu made device accesses"
    done
    cmp -s board.img before.img || fail "SECTTEST.COM on an older CPU changed the board"
fi

finish
