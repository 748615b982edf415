// The board's side of the bus seam, for real-mode x86 (the board build).
//
// Each access is one byte `mov` through FS, which is loaded from the segment
// just before. The asm is volatile and clobbers "memory", so the compiler
// neither caches a read, merges two writes, reorders accesses, nor drops
// one: the flash polling loops depend on every read reaching the device.
#pragma once

#include <stdint.h>

inline uint8_t bus_read(uint16_t segment, uint16_t offset)
{
    uint8_t value;
    __asm__ volatile("movw %w1, %%fs\n\t"
                     "movb %%fs:(%w2), %0"
                     : "=q"(value)
                     : "rm"(segment), "b"(offset)
                     : "memory");
    return value;
}

inline void bus_write(uint16_t segment, uint16_t offset, uint8_t value)
{
    __asm__ volatile("movw %w0, %%fs\n\t"
                     "movb %2, %%fs:(%w1)"
                     :
                     : "rm"(segment), "b"(offset), "q"(value)
                     : "memory");
}

inline void bus_cli()
{
    __asm__ volatile("cli" ::: "memory");
}

inline void bus_sti()
{
    __asm__ volatile("sti" ::: "memory");
}
