// The JEDEC command cycles of the flash part, written once for the flash
// layer (flash.cpp, autoselect.cpp): the offsets and codes of
// board_map.h, in the bank select_segment selected.
#pragma once

#include "board_map.h"
#include "memory.h"

// The two unlock cycles, at base + UNLOCK1 and base + UNLOCK2. base is
// added to the offsets: 0, or 0x8000 (A15 set), which a working part,
// decoding A14..A0, takes alike.
BUS_INLINE void unlock(USHORT base)
{
    write_at((USHORT)(base + UNLOCK1), UNLOCK1_DATA);
    write_at((USHORT)(base + UNLOCK2), UNLOCK2_DATA);
}

// A command: the unlock cycles, then its code at base + UNLOCK1.
BUS_INLINE void write_command(USHORT base, BYTE code)
{
    unlock(base);
    write_at((USHORT)(base + UNLOCK1), code);
}
