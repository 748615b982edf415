// The flash command layer: JEDEC command cycles written straight to the
// device at 0x80000-0xBFFFF, completion seen only by reading its status.
#pragma once

#include "memory.h"

// How many status polls an operation may take before it counts as failed:
// the backstop for a part that keeps toggling without ever raising DQ5 (a
// part that stops toggling ends the wait at once). The board figures are
// far above the slowest datasheet maximum (byte program 300 us, sector
// erase 8 s) at a fast CPU's poll rate. The board build compiles them in
// (dos/CMakeLists.txt gives them on the compile line of the flash layer);
// the host build links them in (cmake/host.cmake: the board's figures for
// the programs, small ones for the tests).
#if defined(FLASH_PROGRAM_POLL_LIMIT)
constexpr USHORT PROGRAM_POLL_LIMIT = FLASH_PROGRAM_POLL_LIMIT;
constexpr ULONG ERASE_POLL_LIMIT = FLASH_ERASE_POLL_LIMIT;
#else
extern const USHORT PROGRAM_POLL_LIMIT;
extern const ULONG ERASE_POLL_LIMIT;
#endif

// The data for ProgramSector; the caller fills it before each call.
extern BYTE SECTOR_DATA[0x8000];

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
