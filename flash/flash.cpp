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

void unlock(FARPTR fpDeviceBase)
{
    write_byte(FPAdd(fpDeviceBase, 0x5555), 0xAA);
    write_byte(FPAdd(fpDeviceBase, 0x2AAA), 0x55);
}

// A part running an embedded program or erase toggles DQ6 on every read;
// a part in read mode (finished, protected, absent, or RAM in its place)
// gives the same byte twice.
inline BOOL toggled(BYTE earlier, BYTE later)
{
    return ((earlier ^ later) & DQ6) != 0;
}

// The byte program cycle. Each pass reads once for DQ5 and, if that is
// clear, once more for DQ7. DQ5 and DQ7 may not change together, so a read
// with DQ5 set is followed by one more read before the byte is given up.
//
// A completion counts only once the part has toggled DQ6 between the two
// reads of a pass: a real part is busy for microseconds after the data
// cycle, many status reads. The complement on DQ7 proves nothing by itself:
// a cell that ignored the command, or RAM, may hold it. A pass whose reads
// do not toggle and do not show the data ends the cycle as failed, so a
// part that is not working is given up after one pass, not at the backstop.
BOOL program_cycle(FARPTR fpDeviceBase, FARPTR fpByteLoc, BYTE d)
{
    unlock(fpDeviceBase);
    write_byte(FPAdd(fpDeviceBase, 0x5555), 0xA0);
    write_byte(fpByteLoc, d);

    BOOL busy = 0;
    for (ULONG poll = 0; poll < PROGRAM_POLL_LIMIT; ++poll) {
        BYTE first = read_byte(fpByteLoc);
        if (first & DQ5) {
            BYTE last = read_byte(fpByteLoc);
            return busy && !((last ^ d) & DQ7);
        }
        BYTE second = read_byte(fpByteLoc);
        if (!((second ^ d) & DQ7))
            return busy;
        if (!toggled(first, second))
            return 0;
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

    // While erasing the part reads DQ7 = 0 and toggles DQ6; the erased
    // sector reads 0xFF. Each read is set beside the one before: no toggle
    // means the part is not erasing, and the sector is judged by that read.
    BOOL busy = 0;
    BOOL done = 0;
    BYTE previous = 0;
    for (ULONG poll = 0; poll < ERASE_POLL_LIMIT; ++poll) {
        BYTE status = read_byte(fpSectorBase);
        if (status == ERASED) {
            done = busy;
            break;
        }
        if (status & DQ5) {
            BYTE last = read_byte(fpSectorBase);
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
