#include "autoselect.h"

void ReadFlashId(USHORT high, FLASH_ID& id)
{
    mask_interrupts();
    select_segment(FLASH_SEGMENT);
    write_at((USHORT)(0x5555 | high), 0xAA);
    write_at((USHORT)(0x2AAA | high), 0x55);
    write_at((USHORT)(0x5555 | high), CMD_AUTOSELECT);
    id.manufacturer = read_at(0);
    id.device = read_at(1);
    for (BYTE s = 0; s < FLASH_SECTORS; ++s) {
        select_segment((USHORT)(FLASH_SEGMENT + s * SECTOR_SEGMENTS));
        id.protect[s] = read_at(2);
    }
    // Autoselect holds until the reset; after it the part reads its array.
    select_segment(FLASH_SEGMENT);
    write_at(0, CMD_RESET);
    unmask_interrupts();
}
