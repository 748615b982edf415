#!/usr/bin/env bash
# The .COM programs run on a 386: no SSE, MMX or x87 code, no instruction
# that came after the 386, and the entry at the first byte of the file.
# Their start, up to cpu_is_386, runs before the CPU is known and must be
# 8086 code that stays within itself.
set -u
. "$(dirname "$0")/../args.sh" "instruction_check.sh DOS_DIR" "$@"
DOS_DIR=$(cd "$1" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Reads `objdump -d -M i8086 --insn-width=16` on stdin; prints each
# instruction an 8086 does not have, with the reason. With FROM and TO (hex),
# also each jump or call that leaves [FROM, TO].
not_8086() {
    awk -F'\t' -v from="${1:-}" -v to="${2:-}" '
        function hex(s,   v, i) {
            for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return v
        }
        NF >= 3 && $1 ~ /^ *[0-9a-f]+:$/ {
            n = split($2, b, " ")
            k = 1
            while (k <= n && b[k] ~ /^(26|2e|36|3e|f0|f2|f3)$/) k++
            op = b[k]; modrm = (k < n) ? hex(b[k + 1]) : 0
            why = ""
            if (b[k] ~ /^(64|65)$/) why = "FS/GS prefix"
            else if (b[k] ~ /^(66|67)$/) why = "operand/address-size prefix"
            else if (op == "0f") why = "0F opcode"
            else if (op ~ /^6[0-9a-f]$/) why = "80186+ opcode (pusha, bound, push imm, imul imm, ins/outs)"
            else if (op ~ /^(c0|c1)$/) why = "80186+ shift by an immediate"
            else if (op ~ /^(c8|c9)$/) why = "80186+ enter/leave"
            else if (op ~ /^(8c|8e)$/ && int(modrm / 8) % 8 >= 4) why = "FS/GS register"
            else if (op ~ /^(d6|f1)$/ || $3 ~ /bad/) why = "not an 8086 instruction"
            else if ($3 ~ /%[fg]s/) why = "FS/GS register"
            else if (from != "" && $3 ~ /^(j|call|loop)/) {
                split($3, w, " ")
                if (w[2] ~ /^\*/ || w[1] ~ /^(ljmp|lcall)/) why = "indirect or far jump"
                else if (hex(w[2]) < hex(from) || hex(w[2]) > hex(to)) why = "jump out of the 8086 start"
            }
            if (why != "") print why ": " $0
        }'
}

# The check itself: each of these must be caught, and this 8086 code not.
as_16() { printf '.code16\n%s\n' "$1" | as --32 -o "$WORK/probe.o" - && objdump -d -M i8086 --insn-width=16 "$WORK/probe.o"; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
while IFS= read -r insn; do
    [ -n "$(as_16 "$insn" | not_8086)" ] || fail "the 8086 check lets '$insn' through"
done <<'BAD'
movl $1, %eax
movb (%ebx), %al
movb %fs:(%bx), %al
movb %gs:(%bx), %al
movw %ax, %fs
movw %gs, %ax
pushw %fs
movzbw %bl, %ax
pushw $1
pushw $0x1234
pushaw
popaw
enterw $4, $0
leavew
shlw $3, %ax
shrb $2, %al
imulw $3, %bx, %ax
imulw $300, %bx, %ax
boundw %ax, (%bx)
insb
outsw
BAD
good='pushfw; popw %ax; andw $0x0fff, %ax; orw $0x7000, %ax; testw $0x7000, %ax; cmpw $0xf000, %ax
      shlw $1, %ax; shlw %cl, %ax; movb %es:(%bx), %al; rep stosb; movw %ax, %ds; movw %es, %ax
      movb $9, %ah; movw $0x4c03, %ax; int $0x21; x: je x; jmp x'
[ -z "$(as_16 "$good" | not_8086)" ] || fail "the 8086 check refuses 8086 code: $(as_16 "$good" | not_8086)"

newer='cmov|bswap|cmpxchg|xadd|cpuid|rdtsc|rdmsr|wrmsr|invd|wbinvd|invlpg|rsm|sysenter|sysexit|syscall|ud2|fcomi|fucomi|fcmov|popcnt|lzcnt|tzcnt|movbe|crc32|prefetch|lfence|sfence|mfence|clflush|pause|endbr'
for name in SECTTEST NVFILL NVCHECK BUSTEST; do
    elf=$DOS_DIR/$name.elf
    com=$DOS_DIR/bin/$name.COM
    listing=$(objdump -d -M i8086 "$elf")
    mnemonics=$(awk -F'\t' 'NF >= 3 { split($3, word, " "); print word[1] }' <<< "$listing" | sort -u)
    bad=$(grep -E "^($newer)" <<< "$mnemonics")
    [ -z "$bad" ] || fail "$name uses instructions newer than the 386: $bad"
    grep -qE '%(x|y)mm|%mm[0-7]|%st' <<< "$listing" && fail "$name uses SSE, MMX or x87 registers"
    grep -qE '^f' <<< "$mnemonics" && fail "$name uses x87 instructions: $(grep -E '^f' <<< "$mnemonics" | tr '\n' ' ')"
    [ "$(nm "$elf" | awk '$3 == "_start" { print $1 }')" = 00000100 ] || fail "$name: _start is not at 0100"

    known=$(nm "$elf" | awk '$3 == "cpu_is_386" { print $1 }')
    if [ -z "$known" ]; then
        fail "$name has no cpu_is_386"
    else
        start=$(objdump -d -M i8086 --insn-width=16 --start-address=0x100 --stop-address=0x$known "$elf")
        grep -q 'int    \$0x21' <<< "$start" || fail "$name: no refusal before cpu_is_386"
        LC_ALL=C grep -qazP "$name needs an 80386 or later CPU\\r\\n\\\$" "$com" ||
            fail "$name.COM does not carry its refusal line"
        bad=$(not_8086 100 "$known" <<< "$start")
        [ -z "$bad" ] || fail "$name runs non-8086 code before the CPU is known:
$bad"
    fi
    echo "$name.COM: $(stat -c %s "$com") bytes, $(wc -l <<< "$mnemonics") distinct instructions," \
         "$(( 0x$known - 0x100 )) bytes of 8086 start"
done
[ "$failures" = 0 ] && echo "all checks passed" || exit 1
