#include "flash.h"

BYTE SECTOR_DATA[0x8000];

namespace {

// Status bits read back at the address being worked on.
const BYTE DQ7 = 0x80;  // data polling: complement of the data's bit 7 while busy
const BYTE DQ5 = 0x20;  // the device exceeded its internal time limit

const BYTE ERASED = 0xFF;
const BYTE CMD_RESET = 0xF0;

const ULONG ACCEPTED_LOW = 0x40000;
const ULONG ACCEPTED_HIGH = 0xEFFFF;

BOOL accepted(ULONG ulAddress)
{
    return ulAddress >= ACCEPTED_LOW && ulAddress <= ACCEPTED_HIGH;
}

void unlock(FARPTR fpDeviceBase)
{
    write_byte(FPAdd(fpDeviceBase, 0x5555), 0xAA);
    write_byte(FPAdd(fpDeviceBase, 0x2AAA), 0x55);
}

// The byte program cycle. Each pass reads once for DQ5 and, if that is
// clear, once more for DQ7. DQ5 and DQ7 may not change together, so a read
// with DQ5 set is followed by one more read before the byte is given up.
//
// A completion counts only after the device has shown the complement of the
// data's bit 7 at least once: a real part is busy for microseconds after the
// data cycle, while RAM or an empty socket shows "done" at once.
BOOL program_cycle(FARPTR fpDeviceBase, FARPTR fpByteLoc, BYTE d)
{
    unlock(fpDeviceBase);
    write_byte(FPAdd(fpDeviceBase, 0x5555), 0xA0);
    write_byte(fpByteLoc, d);

    BOOL busy = 0;
    for (ULONG poll = 0; poll < PROGRAM_POLL_LIMIT; ++poll) {
        BYTE status = read_byte(fpByteLoc);
        if ((status ^ d) & DQ7)
            busy = 1;
        if (status & DQ5) {
            status = read_byte(fpByteLoc);
            return busy && !((status ^ d) & DQ7);
        }
        status = read_byte(fpByteLoc);
        if (!((status ^ d) & DQ7))
            return busy;
        busy = 1;
    }
    return 0;
}

// After a timeout the device holds its status until it is reset; without
// this every later read of the bank would return status, not data.
void reset_device(FARPTR fpDeviceBase)
{
    write_byte(fpDeviceBase, CMD_RESET);
}

}  // namespace

BOOL EraseSector(ULONG ulBase)
{
    if (!accepted(ulBase))
        return 0;
    FARPTR fpDeviceBase = GetDeviceBasePtr(ulBase);
    FARPTR fpSectorBase = AbsToFP(ulBase);

    mask_interrupts();
    unlock(fpDeviceBase);
    write_byte(FPAdd(fpDeviceBase, 0x5555), 0x80);
    unlock(fpDeviceBase);
    write_byte(fpSectorBase, 0x30);

    // While erasing the device reads DQ7 = 0; the erased sector reads 0xFF.
    BOOL busy = 0;
    BOOL done = 0;
    for (ULONG poll = 0; poll < ERASE_POLL_LIMIT; ++poll) {
        BYTE status = read_byte(fpSectorBase);
        if (status == ERASED) {
            done = busy;
            break;
        }
        busy = 1;
        if (status & DQ5) {
            done = read_byte(fpSectorBase) == ERASED;
            break;
        }
    }
    if (!done)
        reset_device(fpDeviceBase);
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
    if (read_byte(fpByteLoc) != ERASED)
        return 0;

    BOOL all_done = 1;
    mask_interrupts();
    for (USHORT i = 0; i < 0x8000; ++i) {
        if (!program_cycle(fpDeviceBase, fpByteLoc, SECTOR_DATA[i])) {
            reset_device(fpDeviceBase);
            all_done = 0;
        }
        fpByteLoc = FPAdd(fpByteLoc, 1);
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
    if (read_byte(fpByteLoc) != ERASED)
        return 0;

    mask_interrupts();
    BOOL done = program_cycle(fpDeviceBase, fpByteLoc, byte);
    if (!done)
        reset_device(fpDeviceBase);
    unmask_interrupts();

    BYTE status = read_byte(fpByteLoc);
    return done && !((status ^ byte) & DQ7);
}
