// The device test's side of the seam: the march's element loops over a
// window of byte cells, the window's copy in conventional memory that DOS
// gives, a key on the console, and the command tail. As memory.h, the
// build names the platform's side: realmode/march_bus.h (inline asm, int
// 21h) or hosted/march_bus.h (the attached board, the host's console).
//
// Every element loop works on whole blocks of MARCH_BLOCK cells
// (memory_types.h) of the segment select_segment selected, and makes one byte-wide access at a
// time in the march's order: a cell's read, then its write, then the next
// cell's. A read that differs from what is expected stops the loop before
// that cell's write: the caller records it, does the rest of that block
// itself (march_cell) and goes on from the next block.
#pragma once

#include "memory.h"

#if defined(MEMORY_BUS_REALMODE)
#include "realmode/march_bus.h"
#elif defined(MEMORY_BUS_HOSTED)
#include "hosted/march_bus.h"
#else
#error "the build names its bus seam: MEMORY_BUS_REALMODE or MEMORY_BUS_HOSTED"
#endif

// Up from offset at, blocks blocks (at least 1): each cell read against
// expect, then written with write. False when every read matched (at is
// then past the last block); true at the first that did not, with at its
// offset and bits the bits that differed.
BUS_INLINE bool march_up(USHORT& at, USHORT blocks, BYTE expect, BYTE write, BYTE& bits)
{
    return bus_march_up(at, blocks, expect, write, bits);
}

// The same downwards, from the block that starts at at (the last cell
// first) through blocks blocks, each lower than the one before. At the end
// at is the offset of the last block done.
BUS_INLINE bool march_down(USHORT& at, USHORT blocks, BYTE expect, BYTE write, BYTE& bits)
{
    return bus_march_down(at, blocks, expect, write, bits);
}

// Up, reads alone.
BUS_INLINE bool march_read_up(USHORT& at, USHORT blocks, BYTE expect, BYTE& bits)
{
    return bus_march_read_up(at, blocks, expect, bits);
}

// Up, writes alone.
BUS_INLINE void march_write_up(USHORT at, USHORT blocks, BYTE write)
{
    bus_march_write_up(at, blocks, write);
}

// Memory for the window's copy: paragraphs (16 bytes each) beyond the
// program's own 64 KB segment, asked of DOS (int 21h 4Ah, then 48h). Gives
// its segment, or 0 when DOS has less: largest is then the most it has.
BUS_INLINE USHORT copy_memory(USHORT paragraphs, USHORT& largest)
{
    return bus_copy_memory(paragraphs, largest);
}

// Back to DOS (int 21h 49h).
BUS_INLINE void free_copy_memory(USHORT segment)
{
    bus_free_copy_memory(segment);
}

// count bytes of device_segment from offset 0 into copy_segment, one read
// of the device each, ascending.
BUS_INLINE void save_window(USHORT device_segment, USHORT copy_segment, USHORT count)
{
    bus_save_window(device_segment, copy_segment, count);
}

// The copy back into the device, one write each, ascending.
BUS_INLINE void restore_window(USHORT device_segment, USHORT copy_segment, USHORT count)
{
    bus_restore_window(device_segment, copy_segment, count);
}

// Reads the device from offset at on, one read each, ascending, until a
// byte differs from the copy at the same offset or count bytes are read;
// gives the offset after the last byte read, and whether it differed.
BUS_INLINE USHORT compare_window(USHORT device_segment, USHORT copy_segment, USHORT at,
                                 USHORT count, bool& differs)
{
    return bus_compare_window(device_segment, copy_segment, at, count, differs);
}

// A key waiting on the console (int 21h 0Bh), taken so that it does not
// reach the prompt (08h).
BUS_INLINE bool key_pressed()
{
    return bus_key_pressed();
}

// What followed the program's name on its command line (the PSP's tail at
// 80h), length bytes.
BUS_INLINE const char* command_tail(USHORT& length)
{
    return bus_command_tail(length);
}

// The byte at offset of the copy (conventional memory, not the device).
BUS_INLINE BYTE copy_byte(USHORT copy_segment, USHORT offset)
{
    return bus_copy_byte(copy_segment, offset);
}
