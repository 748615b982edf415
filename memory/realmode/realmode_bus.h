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

#define BUS_INLINE __attribute__((always_inline)) inline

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

BUS_INLINE void bus_cli()
{
    __asm__ volatile("cli" ::: "memory");
}

BUS_INLINE void bus_sti()
{
    __asm__ volatile("sti" ::: "memory");
}
