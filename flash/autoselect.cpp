#include "autoselect.h"

#include "command.h"

void ReadFlashId(USHORT high, FLASH_ID& id)
{
    mask_interrupts();
    select_segment(FLASH_SEGMENT);
    write_command(high, CMD_AUTOSELECT);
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
