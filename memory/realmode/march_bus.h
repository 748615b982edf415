// The board's side of the device test's seam (march.h): the element loops
// as inline asm over FS, the window's copy by string moves, and the DOS
// calls for memory and the console.
//
// An element's loop is one block of MARCH_BLOCK cells written out, each
// cell its own few instructions at its own displacement from DI: the
// read (MOV, 4 clocks on a 386), the compare (XOR, 2), the branch that is
// not taken (3) and the write (MOV, 2); the block's step and count are
// shared by its sixteen cells. Each cell's branch goes to a stub of its
// own that adds its displacement to DI, so a miss says where it was.
#pragma once

#include <stdint.h>

#include "realmode_bus.h"

#define MARCH_CELLS_UP ".irp k,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\t"
#define MARCH_CELLS_DOWN ".irp k,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1,0\n\t"
// The stubs a miss goes to, and the end they share (%= makes the labels
// each asm's own).
#define MARCH_MISS_STUBS                                                     \
    "jmp .Lend%=\n"                                                          \
    MARCH_CELLS_UP                                                           \
    ".Lmiss%=_\\k:\n\t"                                                      \
    "addw $\\k, %%di\n\t"                                                    \
    "jmp .Lend%=\n\t"                                                        \
    ".endr\n"                                                                \
    ".Lend%=:"
#define MARCH_READ_CELL                                                      \
    "movb %%fs:\\k(%%di), %%al\n\t"                                          \
    "xorb %%bl, %%al\n\t"                                                    \
    "jnz .Lmiss%=_\\k\n\t"

BUS_INLINE bool bus_march_up(uint16_t& at, uint16_t blocks, uint8_t expect, uint8_t write, uint8_t& bits)
{
    uint16_t left = blocks;
    uint8_t differ;
    __asm__ volatile("1:\n\t" MARCH_CELLS_UP MARCH_READ_CELL
                     "movb %%bh, %%fs:\\k(%%di)\n\t"
                     ".endr\n\t"
                     "addw $16, %%di\n\t"
                     "decw %%cx\n\t"
                     "jnz 1b\n\t" MARCH_MISS_STUBS
                     : "+D"(at), "+c"(left), "=&a"(differ)
                     : "b"((uint16_t)(write << 8 | expect))
                     : "cc", "memory");
    bits = differ;
    return left != 0;
}

BUS_INLINE bool bus_march_down(uint16_t& at, uint16_t blocks, uint8_t expect, uint8_t write, uint8_t& bits)
{
    uint16_t left = blocks;
    uint8_t differ;
    __asm__ volatile("1:\n\t" MARCH_CELLS_DOWN MARCH_READ_CELL
                     "movb %%bh, %%fs:\\k(%%di)\n\t"
                     ".endr\n\t"
                     "subw $16, %%di\n\t"
                     "decw %%cx\n\t"
                     "jnz 1b\n\t" MARCH_MISS_STUBS
                     : "+D"(at), "+c"(left), "=&a"(differ)
                     : "b"((uint16_t)(write << 8 | expect))
                     : "cc", "memory");
    bits = differ;
    return left != 0;
}

BUS_INLINE bool bus_march_read_up(uint16_t& at, uint16_t blocks, uint8_t expect, uint8_t& bits)
{
    uint16_t left = blocks;
    uint8_t differ;
    __asm__ volatile("1:\n\t" MARCH_CELLS_UP MARCH_READ_CELL
                     ".endr\n\t"
                     "addw $16, %%di\n\t"
                     "decw %%cx\n\t"
                     "jnz 1b\n\t" MARCH_MISS_STUBS
                     : "+D"(at), "+c"(left), "=&a"(differ)
                     : "b"((uint16_t)expect)
                     : "cc", "memory");
    bits = differ;
    return left != 0;
}

BUS_INLINE void bus_march_write_up(uint16_t at, uint16_t blocks, uint8_t write)
{
    __asm__ volatile("1:\n\t" MARCH_CELLS_UP
                     "movb %%bl, %%fs:\\k(%%di)\n\t"
                     ".endr\n\t"
                     "addw $16, %%di\n\t"
                     "decw %%cx\n\t"
                     "jnz 1b"
                     : "+D"(at), "+c"(blocks)
                     : "b"((uint16_t)write)
                     : "cc", "memory");
}
#undef MARCH_CELLS_UP
#undef MARCH_CELLS_DOWN
#undef MARCH_MISS_STUBS
#undef MARCH_READ_CELL

// int 21h 4Ah: the program's block (its PSP, in ES; a .COM's is DS) cut to
// its one segment, 1000h paragraphs; then 48h for the copy. Carry set:
// no such memory, BX the largest block there is.
BUS_INLINE uint16_t bus_copy_memory(uint16_t paragraphs, uint16_t& largest)
{
    uint16_t ax, bx = 0x1000;
    bool failed;
    __asm__ volatile("pushw %%es\n\t"
                     "pushw %%ds\n\t"
                     "popw %%es\n\t"
                     "movb $0x4a, %%ah\n\t"
                     "int $0x21\n\t"
                     "popw %%es\n\t"
                     "jc 1f\n\t"
                     "movw %[want], %%bx\n\t"
                     "movb $0x48, %%ah\n\t"
                     "int $0x21\n"
                     "1:"
                     : "=&a"(ax), "+b"(bx), "=@ccc"(failed)
                     : [want] "rm"(paragraphs)
                     : "memory");
    largest = failed ? bx : paragraphs;
    return failed ? 0 : ax;
}

BUS_INLINE void bus_free_copy_memory(uint16_t segment)
{
    __asm__ volatile("pushw %%es\n\t"
                     "movw %w0, %%es\n\t"
                     "movb $0x49, %%ah\n\t"
                     "int $0x21\n\t"
                     "popw %%es"
                     : "+a"(segment)
                     :
                     : "cc", "memory");
}

// DS and ES are the program's again after each move: the compiled code
// takes them to be.
BUS_INLINE void bus_save_window(uint16_t device_segment, uint16_t copy_segment, uint16_t count)
{
    __asm__ volatile("pushw %%ds\n\t"
                     "pushw %%es\n\t"
                     "movw %%dx, %%es\n\t"
                     "movw %%ax, %%ds\n\t"
                     "xorw %%si, %%si\n\t"
                     "xorw %%di, %%di\n\t"
                     "rep movsb %%ds:(%%si), %%es:(%%di)\n\t"
                     "popw %%es\n\t"
                     "popw %%ds"
                     : "+c"(count)
                     : "a"(device_segment), "d"(copy_segment)
                     : "si", "di", "memory");
}

BUS_INLINE void bus_restore_window(uint16_t device_segment, uint16_t copy_segment, uint16_t count)
{
    __asm__ volatile("pushw %%ds\n\t"
                     "pushw %%es\n\t"
                     "movw %%ax, %%es\n\t"
                     "movw %%dx, %%ds\n\t"
                     "xorw %%si, %%si\n\t"
                     "xorw %%di, %%di\n\t"
                     "rep movsb %%ds:(%%si), %%es:(%%di)\n\t"
                     "popw %%es\n\t"
                     "popw %%ds"
                     : "+c"(count)
                     : "a"(device_segment), "d"(copy_segment)
                     : "si", "di", "memory");
}

// REPE CMPSB: the copy's byte (DS:SI) against the device's (ES:DI), one
// read of each a step.
BUS_INLINE uint16_t bus_compare_window(uint16_t device_segment, uint16_t copy_segment, uint16_t at,
                                       uint16_t count, bool& differs)
{
    uint16_t next = at;
    __asm__ volatile("pushw %%ds\n\t"
                     "pushw %%es\n\t"
                     "movw %%ax, %%es\n\t"
                     "movw %%dx, %%ds\n\t"
                     "movw %%di, %%si\n\t"
                     "cmpw %%cx, %%cx\n\t"  // ZF set, for a count of 0
                     "repe cmpsb %%es:(%%di), %%ds:(%%si)\n\t"
                     "popw %%es\n\t"
                     "popw %%ds"
                     : "+c"(count), "+D"(next), "=@ccnz"(differs)
                     : "a"(device_segment), "d"(copy_segment)
                     : "si", "memory");
    return next;
}

// AL = FFh from 0Bh: a key is waiting; 08h takes it.
BUS_INLINE bool bus_key_pressed()
{
    uint16_t ax;
    __asm__ volatile("movb $0x0b, %%ah\n\t"
                     "int $0x21\n\t"
                     "testb %%al, %%al\n\t"
                     "jz 1f\n\t"
                     "movb $0x08, %%ah\n\t"
                     "int $0x21\n\t"
                     "movb $0xff, %%al\n"
                     "1:"
                     : "=a"(ax)
                     :
                     : "cc", "memory");
    return (uint8_t)ax != 0;
}

// The PSP, where a .COM's DS points: the tail's length at 80h, the tail
// from 81h.
BUS_INLINE const char* bus_command_tail(uint16_t& length)
{
    uint8_t n;
    const char* text;
    __asm__ volatile("movb 0x80, %0\n\t"
                     "movl $0x81, %1"
                     : "=q"(n), "=r"(text));
    length = n;
    return text;
}

// A byte of the copy, through GS (which the compiled code never uses).
BUS_INLINE uint8_t bus_copy_byte(uint16_t copy_segment, uint16_t offset)
{
    uint8_t value;
    __asm__ volatile("movw %w1, %%gs\n\t"
                     "movb %%gs:(%%bx), %0"
                     : "=q"(value)
                     : "r"(copy_segment), "b"(offset)
                     : "memory");
    return value;
}
