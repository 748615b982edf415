// bustest's probes of the flash lines (0x80000-0xBFFFF, chip lines A0-A17,
// D0-D7, CE#, OE#, WE#), on a part identified in a form the flash layer
// can use (A15 set in the unlock or not), and their report: a distinct
// value is programmed at offset 0 and at each power-of-two offset, chosen
// from what each cell holds (programming only clears bits), and all are
// read back. Of the sectors holding them (0x80000, 0x90000, 0xA0000) only
// those whose cells cannot take distinct values as they are are erased
// first.
#include <stdio.h>

#include "bustest.h"
#include "flash.h"

namespace bustest {

BYTE array_seen[MOST_OFFSETS];

namespace {

const BYTE FLASH_OFFSETS = 19;  // 0 and 2^0 .. 2^17
static_assert(FLASH_OFFSETS <= MOST_OFFSETS && ((ULONG)1 << (FLASH_OFFSETS - 2)) <= FLASH_LAST - FLASH_FIRST,
              "every test offset in the window");

// Programmed at the test offsets: walking ones, walking zeros, 00, 55 and
// aa; all different and none erased (ff).
const BYTE FLASH_VALUES[FLASH_OFFSETS] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFE, 0xFD,
                                          0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F, 0x00, 0x55, 0xAA};

// The sectors the test offsets fall in.
const BYTE TEST_SECTORS = 3;

// What each test offset is programmed with: the value above where the
// cell can take it, else another it can (programming only clears bits);
// all different, none what the cell holds already.
BYTE flash_values[FLASH_OFFSETS];
BYTE flash_seen[FLASH_OFFSETS];

// Where the values programmed read back.
void values_seen()
{
    find_owners(flash_seen, flash_values, FLASH_OFFSETS);
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i) {
        if (owner[i] != i) {
            print_sharing(FLASH_FIRST, FLASH_OFFSETS);
            return;
        }
    }
    printf("the values programmed read back as written");
}

// The sector test offset i falls in.
BYTE sector_of(BYTE i)
{
    return (BYTE)(test_offset(i) >> 16);
}

// A cell that holds held can be programmed with v: v only clears bits of
// it, and changes it.
BOOL programs_over(BYTE v, BYTE held)
{
    return !(v & ~held) && v != held;
}

// Offset i can be programmed with v over held, v is not erased, and not
// an earlier offset's.
BOOL can_take(BYTE i, BYTE v, BYTE held)
{
    if (!programs_over(v, held) || v == 0xFF)
        return 0;
    for (BYTE j = 0; j < i; ++j)
        if (flash_values[j] == v)
            return 0;
    return 1;
}

// Chooses flash_values from what the array reads showed, a sector of
// erased (a bit per sector) counted as erased. Gives the sector of an
// offset no value is left for, or TEST_SECTORS where every one has its own.
BYTE choose_values(BYTE erased)
{
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i) {
        BYTE held = erased >> sector_of(i) & 1 ? 0xFF : array_seen[i];
        // The value above, else the next below it that fits, through
        // every byte.
        BYTE v = FLASH_VALUES[i];
        for (USHORT left = 256; !can_take(i, v, held); v = (BYTE)(v - 1))
            if (--left == 0)
                return sector_of(i);
        flash_values[i] = v;
    }
    return TEST_SECTORS;
}

// The sectors to erase, a bit each. The first sector, which holds 17 of
// the offsets, is erased unless each of them can take its walking one or
// zero as it is (an erased part: no erase); the other two, one offset
// each, only where no value is left for it. After secttest (aa and 55):
// one erase.
BYTE sectors_to_erase()
{
    BYTE erased = 0;
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i)
        if (sector_of(i) == 0 && !programs_over(FLASH_VALUES[i], array_seen[i]))
            erased = 1;
    for (BYTE sector; (sector = choose_values(erased)) < TEST_SECTORS;)
        erased = (BYTE)(erased | 1 << sector);
    return erased;
}

}  // namespace

void flash_lines(BYTE form)
{
    BYTE erased = sectors_to_erase();
    BYTE a15 = (BYTE)(form & 1);  // the operations' unlock with A15 set
    unlock_high = a15 ? UNLOCK_A15 : 0;
    for (BYTE sector = 0; sector < TEST_SECTORS; ++sector) {
        if (!(erased >> sector & 1))
            continue;
        ULONG offset = (ULONG)sector << 16;
        BOOL done = EraseSector(FLASH_FIRST + offset);
        probe_operation(CYCLE_ERASE, offset, 0, a15);
        if (!done) {
            fault_found = 1;
            printf("flash erase: FAULT sector %x did not erase\n", FLASH_FIRST + offset);
        }
    }
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i) {
        ULONG offset = test_offset(i);
        ProgramBits(FLASH_FIRST + offset, flash_values[i]);
        probe_operation(CYCLE_PROGRAM, offset, flash_values[i], a15);
    }
    unlock_high = 0;
    read_address_test(flash_seen);
    const VERDICT& v = diagnosed();
    // A bad cell alone leaves the part to secttest, which tests its cells.
    if (!v.sound && (!v.fitting || v.lines))
        flash_unusable = 1;
    print_verdict(FLASH_CHIP, values_seen);
}

}  // namespace bustest
