// The board's own loops, in asm: where the board build needs the loop
// tighter or smaller than its compiler makes it from the bus cycles, this
// is the only copy of that loop in asm. Each says what it gives; the host
// build runs the same loop in C over the plain cycles (the status polls in
// flash/poll.h, which is their rule; the others in memory.h and
// memory.cpp), and the tests hold both to the same accesses.
#pragma once

#include "realmode_bus.h"

// Writes value count times from segment:offset on, one byte at a time in
// ascending order: REP STOSB, each byte one byte-wide write. ES is given
// back: the compiled code takes it to be DS.
BUS_INLINE void bus_fill(uint16_t segment, uint16_t offset, uint16_t count, uint8_t value)
{
    uint16_t at = offset;
    __asm__ volatile("pushw %%es\n\t"
                     "movw %w[segment], %%es\n\t"
                     "rep stosb %%al, %%es:(%%di)\n\t"
                     "popw %%es"
                     : "+c"(count), "+D"(at)
                     : [segment] "r"(segment), "a"(value)
                     : "memory");
}

// Reads segment:offset on, one byte at a time in ascending order, until a
// byte is not pattern or count bytes are read: REPE SCASB, each byte one
// byte-wide read. Gives the offset after the last byte read, and whether
// that byte differs. ES is given back: the compiled code takes it to be DS.
BUS_INLINE uint16_t bus_scan(uint16_t segment, uint16_t offset, uint16_t count, uint8_t pattern,
                             bool& differs)
{
    uint16_t left = count;
    uint16_t at = offset;
    __asm__ volatile("pushw %%es\n\t"
                     "movw %w[segment], %%es\n\t"
                     "cmpw %w[left], %w[left]\n\t"  // ZF set, for a count of 0
                     "repe scasb %%es:(%%di)\n\t"
                     "popw %%es"
                     : [left] "+c"(left), "+D"(at), "=@ccnz"(differs)
                     : [segment] "r"(segment), "a"(pattern));
    return at;
}

// The status polls of the flash waits, as tight as the CPU can make them:
// each one byte-wide read of offset, in a loop of a few instructions. What
// they read and give is flash/poll.h's rule (poll_toggling, poll_pairs),
// which the host runs in C; this is how the board makes it.
//
#define BUS_OWN_POLL_LOOPS 1

// bus_poll_toggling: bit 5 of previous is clear, so both tests come from
// one XOR: bits 6 and 5 of previous ^ read are 1 and 0.
BUS_INLINE uint16_t bus_poll_toggling(uint16_t offset, uint8_t previous, uint16_t count,
                                      uint8_t& status)
{
    // Two polls a round, the read and the one before it in AL and AH by
    // turns, so that none is copied; 16-bit addressing and count.
    uint16_t left = count;
    uint16_t ax = (uint16_t)(previous << 8);
    __asm__ volatile("1:\n\t"
                     "movb %%fs:(%%di), %%al\n\t"
                     "xorb %%al, %%ah\n\t"
                     "andb $0x60, %%ah\n\t"
                     "cmpb $0x40, %%ah\n\t"
                     "jne 2f\n\t"
                     "decw %[left]\n\t"
                     "jz 2f\n\t"
                     "movb %%fs:(%%di), %%ah\n\t"
                     "xorb %%ah, %%al\n\t"
                     "andb $0x60, %%al\n\t"
                     "cmpb $0x40, %%al\n\t"
                     "jne 3f\n\t"
                     "decw %[left]\n\t"
                     "jnz 1b\n"
                     "3:\n\t"
                     "movb %%ah, %%al\n"
                     "2:"
                     : [left] "+c"(left), "+a"(ax)
                     : "D"(offset)
                     : "cc", "memory");
    status = (uint8_t)ax;
    return left;
}

// bus_poll_pairs: the checks jump straight to the caller's code for each
// outcome. Two passes a round, so that only every other pass takes the
// jump back and the reads come more evenly spaced: where a working part
// is seen. bus_poll_pairs_compact makes the same passes one a round, in
// fewer bytes: where only a slow part is.

// One pass: on to the next instruction if it went on, the count falling
// to 0 at label 4.
#define BUS_POLL_PASS                                                        \
    "movb %%fs:(%%di), %%al\n\t"                                             \
    "testb $0x20, %%al\n\t"                                                  \
    "jnz 3f\n\t"                                                             \
    "movb %%fs:(%%di), %%ah\n\t"                                             \
    "xorb %%ah, %%al\n\t"                                                    \
    "xorb %[data], %%ah\n\t"                                                 \
    "jns %l[done]\n\t"                                                       \
    "testb $0x40, %%al\n\t"                                                  \
    "jz %l[failed]\n\t"                                                      \
    "decw %%cx\n\t"
// After a first read with bit 5 set: the second decides.
#define BUS_POLL_DQ5                                                         \
    "3:\n\t"                                                                 \
    "movb %%fs:(%%di), %%ah\n\t"                                             \
    "xorb %[data], %%ah\n\t"                                                 \
    "jns %l[done]\n\t"                                                       \
    "jmp %l[failed]\n"                                                       \
    "4:"

// The loop around ROUND, one pass or more, each ending in its count's
// decrement: its outcomes are the function's.
#define BUS_POLL_LOOP(ROUND)                                                 \
    __asm__ goto("movw %[count], %%cx\n"                                     \
                 "1:\n\t" ROUND                                              \
                 "jnz 1b\n\t"                                                \
                 "jmp 4f\n" BUS_POLL_DQ5                                     \
                 :                                                           \
                 : [at] "D"(offset), [data] "b"(data), [count] "g"(count)    \
                 : "eax", "ecx", "cc", "memory"                              \
                 : done, failed);                                            \
    return POLL_GOES_ON;                                                     \
done:                                                                        \
    return POLL_DONE;                                                        \
failed:                                                                      \
    return POLL_FAILED;

BUS_INLINE int bus_poll_pairs(uint16_t offset, uint8_t data, uint16_t count)
{
    BUS_POLL_LOOP(BUS_POLL_PASS "jz 4f\n\t" BUS_POLL_PASS)
}

BUS_INLINE int bus_poll_pairs_compact(uint16_t offset, uint8_t data, uint16_t count)
{
    BUS_POLL_LOOP(BUS_POLL_PASS)
}
#undef BUS_POLL_LOOP
#undef BUS_POLL_PASS
#undef BUS_POLL_DQ5

// value in lower-case hexadecimal, no leading zeros, written so that it
// ends just before end; gives where it starts.
BUS_INLINE char* bus_hex_digits(char* end, uint8_t value)
{
    __asm__("1:\n\t"
            "movb %[value], %%al\n\t"
            "andb $0x0f, %%al\n\t"
            "cmpb $10, %%al\n\t"
            "jb 2f\n\t"
            "addb $0x27, %%al\n"  // 'a' - 10 - '0'
            "2:\n\t"
            "addb $0x30, %%al\n\t"
            "decw %w[at]\n\t"
            "movb %%al, (%w[at])\n\t"
            "shrb $4, %[value]\n\t"
            "jnz 1b"
            : [at] "+b"(end), [value] "+q"(value)
            :
            : "eax", "cc", "memory");
    return end;
}

// A number line (memory_types.h) out with value, through write_text: the
// board's routine of 16-bit steps in realmode_loops.cpp.
void bus_print_number(NUMBER_LINE& line, uint32_t value, const char* end) __asm__("bus_print_number");

// count / 4 dwords of value in every byte from data on, in the program's
// own segment (ES is DS there): REP STOSD, inline, since the one fill a
// program makes costs less so than a call to memset.
BUS_INLINE void bus_fill_data(uint8_t* data, uint8_t value, uint16_t count)
{
    uint32_t dword = value * 0x01010101u;
    uint16_t dwords = (uint16_t)(count / 4);
    __asm__ volatile("rep stosl" : "+D"(data), "+c"(dwords) : "a"(dword) : "memory");
}
