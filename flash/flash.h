// The flash command layer: JEDEC command cycles written straight to the
// device at 0x80000-0xBFFFF, completion seen only by reading its status.
#pragma once

#include "memory.h"

// The waits on the part, bounded in time by the board's 8254 timer
// (memory.h), which counts at the same rate on every board, so that a part
// that keeps toggling without ever raising DQ5 is given up after the same
// time on an 8 MHz board as on a 100 MHz one, and interrupts are not held
// off for longer. A part that stops toggling, or raises DQ5, ends its wait
// at once; the time bound is only the backstop.
//
// The bounds are the slowest supported part's datasheet maxima with a
// margin (the board's figures, and why, in CMakeLists.txt): a byte program
// 300 us, a sector erase 8 s. A wait first polls a number of times
// without the timer, as many as a working part at its typical time needs
// on the fastest board, so that a working run makes no port access on its
// fast path; only then is the timer opened, and read every few polls.
// The board build compiles the figures in (dos/CMakeLists.txt gives them
// on the compile line of the flash layer); the host build links them in
// (cmake/host.cmake: the board's figures for the programs, small ones for
// the tests).
#if defined(FLASH_PROGRAM_TIME_LIMIT_US)
constexpr ULONG PROGRAM_TIME_LIMIT = (ULONG)((uint64_t)FLASH_PROGRAM_TIME_LIMIT_US * TIMER_HZ / 1000000);
constexpr ULONG ERASE_TIME_LIMIT = (ULONG)((uint64_t)FLASH_ERASE_TIME_LIMIT_US * TIMER_HZ / 1000000);
constexpr USHORT PROGRAM_UNTIMED_PASSES = FLASH_PROGRAM_UNTIMED_PASSES;
constexpr ULONG ERASE_UNTIMED_POLLS = FLASH_ERASE_UNTIMED_POLLS;
static_assert(PROGRAM_UNTIMED_PASSES >= 1 && ERASE_UNTIMED_POLLS >= 2 && ERASE_UNTIMED_POLLS <= 0x10000,
              "the untimed polls come first, counted in 16 bits");
#else
// In timer ticks (TIMER_HZ).
extern const ULONG PROGRAM_TIME_LIMIT;
extern const ULONG ERASE_TIME_LIMIT;
// Passes of a byte program after its first two, and status reads of an
// erase, before the timer is opened.
extern const USHORT PROGRAM_UNTIMED_PASSES;
extern const ULONG ERASE_UNTIMED_POLLS;
#endif

// Once opened, the timer is read every so many passes of a byte program
// and every so many status reads of an erase: often enough that the count
// cannot wrap between two readings (a pass or a read takes far less than
// 54.9 ms / 256) and that the bound is overrun by little.
constexpr USHORT PROGRAM_TIMER_EVERY = 8;
constexpr USHORT ERASE_TIMER_EVERY = 256;

// The data for ProgramSector; the caller fills it before each call.
extern BYTE SECTOR_DATA[0x8000];

// Added to the unlock offsets of EraseSector, ProgramByte and ProgramBits:
// 0, or 0x8000
// (A15 set). The part decodes commands on A14..A0, so a working part takes
// them either way; a part held off by a line that A15 touches may take
// them only one way.
extern USHORT unlock_high;

// Erases the 64 KB sector that holds ulBase. 1 once the sector reads erased,
// 0 if the address is not accepted or the erase did not complete.
BOOL EraseSector(ULONG ulBase);

// Programs the 0x8000 bytes from ulAddress with SECTOR_DATA. 0 with no
// access if the address is not accepted, the run would leave its 64 KB bank,
// or the first byte is not erased; otherwise programs every byte and gives 1
// only if every byte completed.
BOOL ProgramSector(ULONG ulAddress);

// Programs one byte. 1 if it completed and the final read shows its bit 7.
BOOL ProgramByte(ULONG ulAddress, BYTE byte);
// Programs one byte over what it holds, which need not be erased:
// programming only clears bits, so 0 with no command where a bit of byte
// reads 0 there, or where the byte read twice toggles DQ6 (a part still
// busy); otherwise as ProgramByte.
BOOL ProgramBits(ULONG ulAddress, BYTE byte);
