#include "flash.h"

BYTE SECTOR_DATA[0x8000];

namespace {

// Status bits read back at the address being worked on.
const BYTE DQ7 = 0x80;  // data polling: complement of the data's bit 7 while busy
const BYTE DQ6 = 0x40;  // toggles on every read while the part is busy
const BYTE DQ5 = 0x20;  // the device exceeded its internal time limit

const BYTE ERASED = 0xFF;
const BYTE CMD_RESET = 0xF0;

const ULONG ACCEPTED_LOW = 0x40000;
const ULONG ACCEPTED_HIGH = 0xEFFFF;

BOOL accepted(ULONG ulAddress)
{
    return ulAddress >= ACCEPTED_LOW && ulAddress <= ACCEPTED_HIGH;
}

// A part running an embedded program or erase toggles DQ6 on every read;
// a part in read mode (finished, protected, absent, or RAM in its place)
// gives the same byte twice.
BUS_INLINE BOOL toggled(BYTE earlier, BYTE later)
{
    return ((earlier ^ later) & DQ6) != 0;
}

// Every operation works inside one 64 KB bank, whose segment its far
// pointers share: the caller selects it once, and the accesses here name
// offsets in it (fpDeviceBase's is 0, so the unlock offsets are constants).
BUS_INLINE void unlock(USHORT base)
{
    write_at((USHORT)(base + 0x5555), 0xAA);
    write_at((USHORT)(base + 0x2AAA), 0x55);
}

// The byte program cycle; 1 if the byte completed. Each pass reads twice:
// the first read for DQ5, the second for DQ7. DQ5 and DQ7 may not change
// together, so after a read with DQ5 set the second read decides: the
// data's bit 7, or the byte is given up.
//
// A completion counts only once the part has toggled DQ6 between the two
// reads of a pass, that is, not in the first pass: a real part is busy for
// microseconds after the data cycle, many status reads. The complement on
// DQ7 proves nothing by itself: a cell that ignored the command, or RAM,
// may hold it. A pass whose reads do not toggle and do not show the data
// ends the cycle as failed, so a part that is not working is given up after
// one pass, not at the backstop.
BUS_INLINE BOOL program_cycle(USHORT base, USHORT target, BYTE d)
{
    unlock(base);
    write_at((USHORT)(base + 0x5555), 0xA0);
    write_at(target, d);

    for (USHORT polls_left = PROGRAM_POLL_LIMIT; polls_left != 0; --polls_left) {
        BYTE first = read_at(target);
        BYTE second = read_at(target);
        if (!((second ^ d) & DQ7))
            return polls_left != PROGRAM_POLL_LIMIT;
        if ((first & DQ5) || !toggled(first, second))
            return 0;
    }
    return 0;
}

// After a timeout the device holds its status until it is reset; without
// this every later read of the bank would return status, not data.
BUS_INLINE void reset_device(USHORT base)
{
    write_at(base, CMD_RESET);
}

}  // namespace

BOOL EraseSector(ULONG ulBase)
{
    if (!accepted(ulBase))
        return 0;
    FARPTR fpDeviceBase = GetDeviceBasePtr(ulBase);
    FARPTR fpSectorBase = AbsToFP(ulBase);
    USHORT base = fpDeviceBase.offset;
    USHORT sector = fpSectorBase.offset;

    select_segment(fpDeviceBase.segment);
    mask_interrupts();
    unlock(base);
    write_at((USHORT)(base + 0x5555), 0x80);
    unlock(base);
    write_at(sector, 0x30);

    // While erasing the part reads DQ7 = 0 and toggles DQ6; the erased
    // sector reads 0xFF. Each read is set beside the one before: no toggle
    // means the part is not erasing, and the sector is judged by that read.
    BOOL busy = 0;
    BOOL done = 0;
    BYTE previous = 0;
    for (ULONG poll = 0; poll < ERASE_POLL_LIMIT; ++poll) {
        BYTE status = read_at(sector);
        if (status == ERASED) {
            done = busy;
            break;
        }
        if (status & DQ5) {
            BYTE last = read_at(sector);
            done = busy && last == ERASED;
            break;
        }
        if (poll > 0) {
            if (!toggled(previous, status))
                break;
            busy = 1;
        }
        previous = status;
    }
    if (!done)
        reset_device(base);
    unmask_interrupts();
    return done;
}

BOOL ProgramSector(ULONG ulAddress)
{
    FARPTR fpDeviceBase = GetDeviceBasePtr(ulAddress);
    FARPTR fpByteLoc = AbsToFP(ulAddress);
    // The pointer advances by offset only: a run must end inside its bank.
    if (!accepted(ulAddress) || (ulAddress & 0xFFFF) > 0x8000)
        return 0;
    USHORT base = fpDeviceBase.offset;

    // fpByteLoc lies in the bank whose segment fpDeviceBase carries.
    select_segment(fpDeviceBase.segment);
    if (read_at(fpByteLoc.offset) != ERASED)
        return 0;

    // Kept in memory: it changes only when a byte fails, and the cycle
    // wants every register the CPU has.
    volatile BOOL all_done = 1;
    mask_interrupts();
    // Byte i of the run takes SECTOR_DATA[i]. fpByteLoc advances by offset
    // only; the offset is counted in 32 bits here, which it never outgrows
    // inside one bank (checked above), so that it is not widened again for
    // every access.
    const BYTE* data = SECTOR_DATA;
    for (ULONG target = fpByteLoc.offset; target != fpByteLoc.offset + 0x8000u; ++target) {
        if (!program_cycle(base, (USHORT)target, *data++)) {
            reset_device(base);
            all_done = 0;
        }
    }
    unmask_interrupts();
    return all_done;
}

BOOL ProgramByte(ULONG ulAddress, BYTE byte)
{
    FARPTR fpDeviceBase = GetDeviceBasePtr(ulAddress);
    FARPTR fpByteLoc = AbsToFP(ulAddress);
    if (!accepted(ulAddress))
        return 0;
    USHORT base = fpDeviceBase.offset;

    select_segment(fpDeviceBase.segment);
    if (read_at(fpByteLoc.offset) != ERASED)
        return 0;

    mask_interrupts();
    BOOL done = program_cycle(base, fpByteLoc.offset, byte);
    if (!done)
        reset_device(base);
    unmask_interrupts();

    BYTE status = read_at(fpByteLoc.offset);
    return done && !((status ^ byte) & DQ7);
}
