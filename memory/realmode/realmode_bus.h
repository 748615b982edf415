// The board's side of the bus seam, for real-mode x86 (the board build):
// the bus cycles, each as few instructions as the CPU has for it.
//
// Every device access is one byte `mov` through FS. An operation loads FS
// once (bus_select) and then reaches each byte by its offset alone, as an
// immediate where the offset is a constant (the unlock addresses), a
// register otherwise, or two registers that the CPU adds (a loop's base and
// count). Each access is its own volatile asm: the compiler
// runs every one, once, in program order, and never caches, merges or
// drops one; the flash polling loops depend on every read reaching the
// device. The compiled code never uses FS itself, and an interrupt handler
// gives it back as it found it. The loops the board runs in asm of its own
// (the status polls, the verification's scan, the number line) are in
// realmode_loops.h, above this.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "memory_types.h"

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
