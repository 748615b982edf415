// Identifying the flash part: the JEDEC autoselect command (0x90 after the
// unlock cycles), which makes the part read its identifier codes instead of
// the array, and the reset (0xF0) that ends it. Nothing is erased or
// programmed, so a part that is absent, protected or not the one expected is
// told apart before any erase.
#pragma once

#include "board_map.h"

struct FLASH_ID {
    BYTE manufacturer;             // read at the part's offset 0
    BYTE device;                   // ... and 1
    BYTE protect[FLASH_SECTORS];   // at each sector's offset 2: 01 protected
};

// Reads the codes with the unlock cycles (command.h: UNLOCK1 and UNLOCK2
// of board_map.h) in the first sector with high added (0, or 0x8000: a
// working part decodes commands on A14..A0, so both name the same
// command), then resets the part. The cycles are made with interrupts
// masked.
void ReadFlashId(USHORT high, FLASH_ID& id);
