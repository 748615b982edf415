// bustest's probes of the battery RAM (segment 0x3000, chip lines A0-A15,
// D0-D7, CE#, OE#, WE#), and their report:
//  - the bytes at offset 0 and at each power-of-two offset are read and
//    kept;
//  - data lines: walking ones and walking zeros written at 0x30000, each
//    read back after its complement has been written at 0x30001, so that
//    the bus no longer holds the value when it is read;
//  - address lines: a distinct value written at each of the offsets, all
//    read back; then again with other values written in the reverse
//    order (the second look: a line fault moves the values the same way
//    both times, a bad cell does not);
//  - the kept bytes put back, last to first, with interrupts masked from
//    the first change to the last restore. On a sound chip the battery RAM
//    is left as it was found, so bustest may run between nvfill and
//    nvcheck. Where a fault was found a byte put back may be wrong (it was
//    read through the fault): the RAM is then left changed at 0x30000, so
//    that an nvcheck after this run cannot pass, and the report says so.
#include <stdio.h>

#include "bustest.h"

namespace bustest {

namespace {

const BYTE BATTERY_OFFSETS = 17;  // 0 and 2^0 .. 2^15, all below 0xF000
static_assert(((ULONG)1 << (BATTERY_OFFSETS - 2)) < BATTERY_SIZE, "every test offset in the window");
const BYTE DATA_PATTERNS = 16;

// Walking ones, then walking zeros.
const BYTE DATA_PATTERN[DATA_PATTERNS] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
                                          0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F};

BYTE battery_saved[BATTERY_OFFSETS];
BYTE data_seen[DATA_PATTERNS];
BYTE first_values[BATTERY_OFFSETS];
BYTE first_seen[BATTERY_OFFSETS];
BYTE second_values[BATTERY_OFFSETS];
BYTE second_seen[BATTERY_OFFSETS];  // kept as the first look's are (the diagnosis reads the probes)

// The data test's first wrong read; else the address test's cells.
void battery_seen()
{
    for (BYTE i = 0; i < DATA_PATTERNS; ++i) {
        if (data_seen[i] != DATA_PATTERN[i]) {
            printf("%s written at %x read %s", hex2(DATA_PATTERN[i]), BATTERY_FIRST, hex2(data_seen[i]));
            return;
        }
    }
    find_owners(first_seen, first_values, BATTERY_OFFSETS);
    print_sharing(BATTERY_FIRST, BATTERY_OFFSETS);
}

void battery_write(USHORT offset, BYTE value)
{
    write_at(offset, value);
    probe_write(offset, value);
}

BYTE battery_read(USHORT offset)
{
    BYTE value = read_at(offset);
    probe_read(offset, value);
    return value;
}

// Reads each test offset in turn, keeping what it read in seen.
void read_offsets(BYTE* seen)
{
    for (BYTE i = 0; i < BATTERY_OFFSETS; ++i)
        seen[i] = battery_read((USHORT)test_offset(i));
}

// Writes values at the test offsets, last to first.
void write_offsets_backwards(const BYTE* values)
{
    for (BYTE i = BATTERY_OFFSETS; i-- > 0;)
        battery_write((USHORT)test_offset(i), values[i]);
}

// The probes, with interrupts masked from the first change to the last
// restore.
void probe_battery()
{
    probes.chip = BATTERY_CHIP;
    probes.count = 0;
    select_segment(BATTERY_SEGMENT);
    mask_interrupts();
    read_offsets(battery_saved);
    for (BYTE i = 0; i < DATA_PATTERNS; ++i) {
        battery_write(0, DATA_PATTERN[i]);
        battery_write(1, (BYTE)~DATA_PATTERN[i]);
        data_seen[i] = battery_read(0);
    }
    for (BYTE i = 0; i < BATTERY_OFFSETS; ++i) {
        // All different (an odd step), and every data bit, and every pair
        // of them both ways round, takes both values beyond offset 0.
        first_values[i] = (BYTE)(0x50 + i * 0x25);
        second_values[i] = (BYTE)~first_values[i];
        battery_write((USHORT)test_offset(i), first_values[i]);
    }
    read_offsets(first_seen);
    write_offsets_backwards(second_values);
    read_offsets(second_seen);
    // Backwards: offsets that reached one cell saved the same byte, and
    // the first of them puts it back last.
    write_offsets_backwards(battery_saved);
    unmask_interrupts();
}

// A byte put back was read through the fault: it may be wrong, and
// nvcheck could then pass a board that lost it. Leaves one that nvcheck
// cannot take for its pattern.
void mark_battery()
{
    static const BYTE MARKS[4] = {0x55, 0x00, 0xFF, 0x0F};
    select_segment(BATTERY_SEGMENT);
    for (BYTE k = 0; k < 4; ++k) {
        mask_interrupts();
        write_at(0, MARKS[k]);
        BYTE back = read_at(0);
        unmask_interrupts();
        if (back != 0xAA) {
            printf("battery RAM: left changed at %x (it reads %s): a byte put back may be wrong, so "
                   "nvcheck cannot pass after this run; run nvfill again once the board is mended\n",
                   BATTERY_FIRST, hex2(back));
            return;
        }
    }
    printf("battery RAM: a byte put back may be wrong, and none written at %x reads other than aa\n",
           BATTERY_FIRST);
}

}  // namespace

void battery_lines()
{
    probe_battery();
    const VERDICT& v = diagnosed();
    print_verdict(BATTERY_CHIP, battery_seen);
    if (!v.sound)
        mark_battery();
}

}  // namespace bustest
