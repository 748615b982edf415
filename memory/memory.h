// The memory window: far pointers, byte access to the real-mode address
// space, interrupt masking, the board's timer, text out, and the
// verification pass.
//
// Below this header is the bus seam, which the build names. It is bus
// cycles and nothing else, each one access in program order, never
// cached, merged or reordered:
//  - a byte read or written at segment:offset; or at an offset of the
//    segment select_segment selected; or at base + index of it, which the
//    board's CPU adds in the access; a read XORed with a byte or with a
//    second read of the same byte, which the board's CPU makes in the one
//    instruction;
//  - interrupts masked and unmasked;
//  - the board's timer, its 8254's ports on the board;
//  - text to standard output.
// The board build (dos/, MEMORY_BUS_REALMODE) supplies them in
// realmode/realmode_bus.h: inline asm, one `mov` through a segment
// register per access. The host build (cmake/host.cmake, MEMORY_BUS_HOSTED)
// supplies hosted/hosted_bus.h: calls to the HostBus the host program
// attached, the simulated board or a test's double.
//
// Every name both sides share (types, statuses, the number line, the
// poll verdicts) is in memory_types.h, below the seam headers. A loop
// over the cycles is written once in C for the host. Where the
// board needs it tighter or smaller than its compiler makes it, the board
// has it in asm instead, in realmode/realmode_loops.h and nowhere else: the
// status polls of the flash waits (whose rule flash/poll.h gives), a run
// of writes of one value (one string store), the verification's scan, its
// number lines and the program's data fill.
#pragma once

#include "memory_types.h"

#if defined(MEMORY_BUS_REALMODE)
#include "realmode/realmode_bus.h"
#include "realmode/realmode_loops.h"
#elif defined(MEMORY_BUS_HOSTED)
#include <string.h>

#include "hosted/hosted_bus.h"
#else
#error "the build names its bus seam: MEMORY_BUS_REALMODE or MEMORY_BUS_HOSTED"
#endif

// A real-mode far pointer: physical address = segment * 16 + offset.
// Advancing it changes the offset only; the offset wraps inside its segment.
struct FARPTR {
    USHORT segment;
    USHORT offset;
};

inline FARPTR FPAdd(FARPTR fp, USHORT delta)
{
    fp.offset = (USHORT)(fp.offset + delta);
    return fp;
}

// Segment = 64 KB bank number * 0x1000, offset = the low 16 bits.
// Bits 20 and up are dropped. No memory access.
inline FARPTR AbsToFP(ULONG ulAddress)
{
    FARPTR fp;
    fp.segment = (USHORT)(((ulAddress >> 16) & 0xF) * 0x1000);
    fp.offset = (USHORT)(ulAddress & 0xFFFF);
    return fp;
}

// The far pointer to the start of the 64 KB bank that holds ulBase.
inline FARPTR GetDeviceBasePtr(ULONG ulBase)
{
    return AbsToFP(ulBase - (ulBase & 0xFFFF));
}

// One byte-wide read or write through a far pointer.
BUS_INLINE BYTE read_byte(FARPTR fp)
{
    return bus_read(fp.segment, fp.offset);
}

BUS_INLINE void write_byte(FARPTR fp, BYTE value)
{
    bus_write(fp.segment, fp.offset, value);
}

// The accesses of one operation through far pointers of one segment:
// select_segment loads it (on the board into FS, once), and each access
// after it names its offset alone. One byte-wide access each, as above.
BUS_INLINE void select_segment(USHORT segment)
{
    bus_select(segment);
}

BUS_INLINE BYTE read_at(USHORT offset)
{
    return bus_read_at(offset);
}

BUS_INLINE void write_at(USHORT offset, BYTE value)
{
    bus_write_at(offset, value);
}

// The same at offset base + index, for a loop that counts index to 0 from
// below: on the board the CPU adds the two in the access itself. base +
// index must be below 0x10000.
BUS_INLINE BYTE read_at(ULONG base, int32_t index)
{
    return bus_read_indexed(base, index);
}

// One read at base + index, given XOR with: what a data-polling loop tests
// (bit7_clear: the read shows bit 7 of with).
BUS_INLINE BYTE read_xor_at(ULONG base, int32_t index, BYTE with, bool& bit7_clear)
{
    return bus_read_xor_indexed(base, index, with, bit7_clear);
}

// Two reads at base + index, one after the other: the first XOR the
// second (a toggle between them shows in its bits).
BUS_INLINE BYTE read_pair_xor_at(ULONG base, int32_t index)
{
    return bus_read_pair_xor_indexed(base, index);
}

BUS_INLINE void write_at(ULONG base, int32_t index, BYTE value)
{
    bus_write_indexed(base, index, value);
}

// The byte write through a far pointer whose segment select_segment has
// selected, for a loop over one segment: on the board FS already holds it,
// and the write names the offset alone. The host stops the program if the
// pointer's segment is not the one selected.
BUS_INLINE void write_byte_selected(FARPTR fp, BYTE value)
{
    bus_write_selected(fp.segment, fp.offset, value);
}

// count byte-wide writes of value, from fp on in ascending order (one
// string store on the board). The offset must not pass 0xFFFF.
BUS_INLINE void write_run(FARPTR fp, USHORT count, BYTE value)
{
#if defined(MEMORY_BUS_REALMODE)
    bus_fill(fp.segment, fp.offset, count, value);
#else
    for (; count != 0; --count, fp = FPAdd(fp, 1))
        write_byte(fp, value);
#endif
}

// One byte-wide read at memory_segment:i.
BYTE read_mem(int memory_segment, USHORT i);

// Hold off maskable interrupts (clear IF) and let them in again (set IF).
BUS_INLINE void mask_interrupts()
{
    bus_cli();
}

BUS_INLINE void unmask_interrupts()
{
    bus_sti();
}

// The board's 8254 timer, for a wait bounded in time with interrupts
// masked: it counts at TIMER_HZ on every board, whatever the CPU. Open it
// once for a wait, keep what timer_open gives, read timer_count as often as
// needed (at least every 65536 ticks, 54.9 ms: the count wraps), and give
// the byte back to timer_close on every way out. No memory access: the
// timer is a port on the board, the board's time on the host.
const uint32_t TIMER_HZ = 1193182;

BUS_INLINE BYTE timer_open()
{
    return bus_timer_open();
}

// Falls by one every tick, modulo 65536.
BUS_INLINE USHORT timer_count()
{
    return bus_timer_count();
}

BUS_INLINE void timer_close(BYTE opened)
{
    bus_timer_close(opened);
}

// Text to standard output as it stands, in order with what printf writes:
// LINE_END ends a line (CR LF on DOS, LF on the host).
#define LINE_END BUS_LINE_END

BUS_INLINE void print_text(const char* text, USHORT length)
{
    bus_write_text(text, length);
}

// The program's own buffer data (count bytes, a multiple of 4) filled
// with value, four bytes a step on the board.
BUS_INLINE void fill_data(BYTE* data, BYTE value, USHORT count)
{
#if defined(MEMORY_BUS_REALMODE)
    bus_fill_data(data, value, count);
#else
    memset(data, value, count / 4 * 4u);
#endif
}

// Reads memory_segment:0 .. length-1 once each against pattern. A mismatch
// adds 1 to error and prints "error count=N" (N in decimal) and a line
// end; a matching byte at an offset i that is a multiple of 1000 prints
// the progress line: progress (a string of at most PROGRESS_PREFIX_MAX
// characters, known to the compiler), i / 1000 in decimal, "=", the byte
// in lower-case hexadecimal, a line end. Closes with "error count=N" and
// no line end. Standard output is written through printf's buffer, in
// order with what printf writes.
const USHORT PROGRESS_PREFIX_MAX = 16;

void verify_mem(int memory_segment, USHORT length, BYTE pattern,
                const char* progress, USHORT progress_length, ERROR_COUNT& error);

template <USHORT N>
inline void verify_mem(int memory_segment, USHORT length, BYTE pattern,
                       const char (&progress)[N], ERROR_COUNT& error)
{
    static_assert(N >= 1 && N - 1 <= PROGRESS_PREFIX_MAX, "a progress prefix of at most PROGRESS_PREFIX_MAX characters");
    verify_mem(memory_segment, length, pattern, progress, (USHORT)(N - 1), error);
}
