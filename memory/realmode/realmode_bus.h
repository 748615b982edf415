// The board's side of the bus seam, for real-mode x86 (the board build).
//
// Every device access is one byte `mov` through FS. An operation loads FS
// once (bus_select) and then reaches each byte by its offset alone, as an
// immediate where the offset is a constant (the unlock addresses), a
// register otherwise, or two registers that the CPU adds (a loop's base and
// count). Each access is its own volatile asm: the compiler
// runs every one, once, in program order, and never caches, merges or
// drops one; the flash polling loops depend on every read reaching the
// device. The compiled code never uses FS itself, and an interrupt handler
// gives it back as it found it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#define BUS_INLINE __attribute__((always_inline)) inline

// Program-wide data that the program fills before it reads it: left out of
// what the start-up code clears (dos/com.ld).
#define BUS_NOINIT __attribute__((section(".bss.noinit")))

BUS_INLINE void bus_select(uint16_t segment)
{
    __asm__ volatile("movw %w0, %%fs" : : "rm"(segment));
}

BUS_INLINE uint8_t bus_read_at(uint16_t offset)
{
    uint8_t value;
    if (__builtin_constant_p(offset))
        __asm__ volatile("movb %%fs:%c1, %0" : "=q"(value) : "i"(offset));
    else
        __asm__ volatile("movb %%fs:(%1), %0" : "=q"(value) : "D"((uint32_t)offset));
    return value;
}

BUS_INLINE void bus_write_at(uint16_t offset, uint8_t value)
{
    if (__builtin_constant_p(offset))
        __asm__ volatile("movb %1, %%fs:%c0" : : "i"(offset), "qi"(value));
    else
        __asm__ volatile("movb %1, %%fs:(%0)" : : "D"((uint32_t)offset), "qi"(value));
}

// The byte at offset base + index of FS, for a loop that counts index (up
// to 0 from below, so that the count's own zero flag ends it): the CPU adds
// the two in the access itself. base + index, taken modulo 2^32 as the
// CPU's address arithmetic does, must be below 0x10000.
BUS_INLINE uint8_t bus_read_indexed(uint32_t base, int32_t index)
{
    uint8_t value;
    __asm__ volatile("movb %%fs:(%1,%2), %0" : "=q"(value) : "r"(base), "r"(index));
    return value;
}

// The read at base + index XOR with, and whether bit 7 of that is clear:
// data polling in the CPU's own flags.
BUS_INLINE uint8_t bus_read_xor_indexed(uint32_t base, int32_t index, uint8_t with, bool& bit7_clear)
{
    uint8_t value;
    __asm__ volatile("movb %%fs:(%2,%3), %0\n\t"
                     "xorb %4, %0"
                     : "=&q"(value), "=@ccns"(bit7_clear)
                     : "r"(base), "r"(index), "q"(with));
    return value;
}

// Two reads at base + index, the second XORed into the first in the XOR
// itself (one instruction fewer than a second load): what a toggle test
// compares.
BUS_INLINE uint8_t bus_read_pair_xor_indexed(uint32_t base, int32_t index)
{
    uint8_t value;
    __asm__ volatile("movb %%fs:(%1,%2), %0\n\t"
                     "xorb %%fs:(%1,%2), %0"
                     : "=&q"(value)
                     : "r"(base), "r"(index)
                     : "cc");
    return value;
}

BUS_INLINE void bus_write_indexed(uint32_t base, int32_t index, uint8_t value)
{
    __asm__ volatile("movb %0, %%fs:(%1,%2)" : : "q"(value), "r"(base), "r"(index));
}

// FS holds segment already (bus_select).
BUS_INLINE void bus_write_selected(uint16_t segment, uint16_t offset, uint8_t value)
{
    (void)segment;
    bus_write_at(offset, value);
}

BUS_INLINE uint8_t bus_read(uint16_t segment, uint16_t offset)
{
    bus_select(segment);
    return bus_read_at(offset);
}

BUS_INLINE void bus_write(uint16_t segment, uint16_t offset, uint8_t value)
{
    bus_select(segment);
    bus_write_at(offset, value);
}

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
// each one byte-wide read of offset, in a loop of a few instructions.
//
// bus_poll_toggling: one read a poll, at most count polls (count >= 1),
// for as long as each read has bit 5 clear and bit 6 changed from the read
// before (previous, for the first). Bit 5 of previous is clear, so both
// come from one XOR: bits 6 and 5 of previous ^ read are 1 and 0. Gives
// how many of count are left when a read ended it (at least 1), 0 if none
// did; status is the last read.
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

// bus_poll_pairs: two reads a pass, at most count passes (count >= 1). A
// pass whose second read shows bit 7 of data is done; one whose first read
// has bit 5 set is judged by its second read (the data, or failed); one
// whose two reads do not differ in bit 6 has failed. The reads of a pass
// come close together and the next pass follows at once, so that a part
// that finishes is seen soon after. Gives POLL_DONE, POLL_FAILED, or
// POLL_GOES_ON when every pass went on. The checks jump straight to the
// caller's code for each outcome.
//
// Two passes a round, so that only every other pass takes the jump back
// and the reads come more evenly spaced: where a working part is seen.
// bus_poll_pairs_compact makes the same passes one a round, in fewer
// bytes: where only a slow part is.
const int POLL_GOES_ON = 0;
const int POLL_DONE = 1;
const int POLL_FAILED = 2;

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

// The board's 8254 programmable interval timer, read with interrupts
// masked (no BIOS tick comes then). Channel 2 is taken, not channel 0:
// channel 0 runs the BIOS clock in mode 3, where the count steps by 2 and
// reloads every half period at a divisor a program may have changed, so
// its count says nothing exact; channel 2 drives only the speaker, is
// free while the speaker is off, and is ours to program. Its gate is bit 0
// of port 0x61 and the speaker's data bit 1; the other bits there (parity
// and channel checks, status) are written back as they were read.
//
// Opening programs channel 2 in mode 2 (rate generator) with count 0,
// that is 65536: it counts down at 1.193182 MHz and wraps every 54.9 ms
// for as long as its gate is high. The speaker is held off meanwhile.
// Gives port 0x61 as it was, for bus_timer_close.
const uint16_t PIT_CHANNEL2 = 0x42;
const uint16_t PIT_CONTROL = 0x43;
const uint16_t SYSTEM_PORT_B = 0x61;
const uint8_t PIT_CHANNEL2_MODE2_LOHI = 0xB4;  // channel 2, low then high byte, mode 2, binary
const uint8_t PIT_CHANNEL2_LATCH = 0x80;       // latch channel 2's count
const uint8_t PORT_B_GATE2 = 0x01;
const uint8_t PORT_B_SPEAKER = 0x02;

BUS_INLINE uint8_t bus_timer_open()
{
    uint8_t saved, scratch;
    __asm__ volatile("inb %[portb], %%al\n\t"
                     "movb %%al, %[saved]\n\t"
                     "andb %[keep], %%al\n\t"
                     "orb %[gate], %%al\n\t"
                     "outb %%al, %[portb]\n\t"
                     "movb %[mode], %%al\n\t"
                     "outb %%al, %[control]\n\t"
                     "xorb %%al, %%al\n\t"
                     "outb %%al, %[counter]\n\t"
                     "outb %%al, %[counter]"
                     : [saved] "=&q"(saved), "=&a"(scratch)
                     : [portb] "i"(SYSTEM_PORT_B), [keep] "i"((uint8_t)~(PORT_B_GATE2 | PORT_B_SPEAKER)),
                       [gate] "i"(PORT_B_GATE2), [mode] "i"(PIT_CHANNEL2_MODE2_LOHI),
                       [control] "i"(PIT_CONTROL), [counter] "i"(PIT_CHANNEL2)
                     : "cc");
    return saved;
}

// Channel 2's count now: the latch command, then its low and high byte.
BUS_INLINE uint16_t bus_timer_count()
{
    uint16_t count;
    __asm__ volatile("movb %[latch], %%al\n\t"
                     "outb %%al, %[control]\n\t"
                     "inb %[counter], %%al\n\t"
                     "movb %%al, %%ah\n\t"
                     "inb %[counter], %%al\n\t"
                     "xchgb %%al, %%ah"
                     : "=a"(count)
                     : [latch] "i"(PIT_CHANNEL2_LATCH), [control] "i"(PIT_CONTROL),
                       [counter] "i"(PIT_CHANNEL2));
    return count;
}

// Port 0x61 back as bus_timer_open found it: the gate, and so channel 2,
// stopped again if it was, the speaker as it was. (An 8254 count cannot be
// read back; whoever sounds the speaker next programs channel 2 first, as
// the BIOS beep does.)
BUS_INLINE void bus_timer_close(uint8_t port_b)
{
    __asm__ volatile("outb %%al, %[portb]" : : "a"(port_b), [portb] "i"(SYSTEM_PORT_B));
}

BUS_INLINE void bus_cli()
{
    __asm__ volatile("cli" ::: "memory");
}

BUS_INLINE void bus_sti()
{
    __asm__ volatile("sti" ::: "memory");
}

// Text to standard output as it stands, through printf's buffer, after
// whatever printf wrote before it (the runtime's write_text, dos/); a
// line ends in CR LF, as a DOS text stream's does.
#define BUS_LINE_END "\r\n"

BUS_INLINE void bus_write_text(const char* text, uint16_t length)
{
    write_text(text, length);
}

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

// A number line (memory.h) out with value, through write_text: the
// board's routine of 16-bit steps in realmode_bus.cpp.
struct NUMBER_LINE;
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
