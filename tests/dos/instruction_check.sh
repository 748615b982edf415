#!/usr/bin/env bash
# The .COM programs run on a 386: no SSE, MMX or x87 code, no instruction
# that came after the 386, and the entry at the first byte of the file.
set -u
DOS_DIR=$(cd "$1" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

newer='cmov|bswap|cmpxchg|xadd|cpuid|rdtsc|rdmsr|wrmsr|invd|wbinvd|invlpg|rsm|sysenter|sysexit|syscall|ud2|fcomi|fucomi|fcmov|popcnt|lzcnt|tzcnt|movbe|crc32|prefetch|lfence|sfence|mfence|clflush|pause|endbr'
for name in SECTTEST NVFILL NVCHECK; do
    elf=$DOS_DIR/$name.elf
    com=$DOS_DIR/bin/$name.COM
    listing=$(objdump -d -M i8086 "$elf")
    mnemonics=$(awk -F'\t' 'NF >= 3 { split($3, word, " "); print word[1] }' <<< "$listing" | sort -u)
    bad=$(grep -E "^($newer)" <<< "$mnemonics")
    [ -z "$bad" ] || fail "$name uses instructions newer than the 386: $bad"
    grep -qE '%(x|y)mm|%mm[0-7]|%st' <<< "$listing" && fail "$name uses SSE, MMX or x87 registers"
    grep -qE '^f' <<< "$mnemonics" && fail "$name uses x87 instructions: $(grep -E '^f' <<< "$mnemonics" | tr '\n' ' ')"
    [ "$(nm "$elf" | awk '$3 == "_start" { print $1 }')" = 00000100 ] || fail "$name: _start is not at 0100"
    echo "$name.COM: $(stat -c %s "$com") bytes, $(wc -l <<< "$mnemonics") distinct instructions"
done
[ "$failures" = 0 ] && echo "all checks passed" || exit 1
