#include "flash.h"

#include "command.h"
#include "poll.h"

// Filled by the caller before each ProgramSector, so the board's start-up
// does not clear it (BUS_NOINIT: the board build's section for such data).
BUS_NOINIT BYTE SECTOR_DATA[0x8000];
USHORT unlock_high;

namespace {

const BYTE ERASED = 0xFF;

const ULONG ACCEPTED_LOW = 0x40000;
const ULONG ACCEPTED_HIGH = 0xEFFFF;

// An address the layer works at: selects its 64 KB bank for the accesses
// that follow and gives 1; 0, with nothing selected, for any other.
__attribute__((noinline)) BOOL select_bank(ULONG ulAddress)
{
    if (ulAddress < ACCEPTED_LOW || ulAddress > ACCEPTED_HIGH)
        return 0;
    select_segment((USHORT)((ulAddress >> 16) * 0x1000));  // GetDeviceBasePtr's segment
    return 1;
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
// offsets in it (fpDeviceBase's is 0, so the command offsets are
// constants where no unlock_high is added).

// The time of the wait in progress, from the first check after its
// untimed polls: the timer is opened there, and each later check takes the
// ticks since the one before off what is left of the bound. One wait runs
// at a time, so its timer is program-wide (at a fixed address, no frame to
// set up); close_timer, on every way out of a wait, closes it if the wait
// opened it and leaves it ready for the next.
struct WaitTimer {
    BYTE open;
    BYTE opened;  // what timer_open gave
    USHORT last;  // the count at the latest check
    int32_t left; // ticks left of the bound
};
WaitTimer wait_timer;

// 1 once the wait has lasted more than limit ticks since the timer opened.
__attribute__((noinline)) BOOL out_of_time(ULONG limit)
{
    WaitTimer& timer = wait_timer;
    if (!timer.open) {
        timer.opened = timer_open();
        timer.open = 1;
        timer.left = (int32_t)limit;
        timer.last = timer_count();
        return 0;
    }
    USHORT now = timer_count();
    timer.left -= (USHORT)(timer.last - now);  // the count falls, modulo 65536
    timer.last = now;
    return timer.left < 0;
}

__attribute__((noinline)) void close_timer()
{
    if (wait_timer.open) {
        timer_close(wait_timer.opened);
        wait_timer.open = 0;
    }
}

// The passes of a byte program cycle after its untimed ones, for a part
// that is still busy: bounded by the timer.
__attribute__((noinline)) BOOL keep_polling(USHORT target, BYTE d)
{
    int outcome = POLL_GOES_ON;
    while (!out_of_time(PROGRAM_TIME_LIMIT)) {
        outcome = poll_pairs_compact(target, d, PROGRAM_TIMER_EVERY);
        if (outcome != POLL_GOES_ON)
            break;
    }
    close_timer();
    return outcome == POLL_DONE;
}

// The byte program cycle at target + index; 1 if the byte completed. Each
// pass reads twice: the first read for DQ5, the second for DQ7. DQ5 and
// DQ7 may not change together, so after a read with DQ5 set the second
// read decides: the data's bit 7, or the byte is given up.
//
// A completion counts only once the part has toggled DQ6 between the two
// reads of a pass, that is, not in the first pass: a real part is busy for
// microseconds after the data cycle, many status reads. The complement on
// DQ7 proves nothing by itself: a cell that ignored the command, or RAM,
// may hold it. A part in read mode gives the same byte twice, so a toggle
// in the first pass proves the part was at work at its first read; a pass
// whose reads do not toggle and do not show the data ends the cycle as
// failed, so a part that is not working is given up after one pass, not
// at the time bound. A part that has timed out keeps toggling with DQ5
// set: the first pass goes on to the second, whose first read shows it.
//
// A part that takes the usual time is done at the second pass; a slower
// one is polled on without the timer, and only one slower than any
// working part at its typical time on a 100 MHz board reaches
// keep_polling and the timer.
BUS_INLINE BOOL program_cycle(USHORT base, ULONG target, int32_t index, BYTE d)
{
    write_command(base, CMD_PROGRAM);
    write_at(target, index, d);

    if (!(read_pair_xor_at(target, index) & DQ6))
        return 0;  // the first two reads did not toggle
    BYTE first = read_at(target, index);
    bool shows_data;
    BYTE missed = read_xor_at(target, index, d, shows_data);
    if (shows_data)
        return 1;
    if ((first & DQ5) || !toggled(first, (BYTE)(missed ^ d)))
        return 0;
    USHORT at = (USHORT)(target + index);
    int outcome = poll_pairs(at, d, PROGRAM_UNTIMED_PASSES);
    if (outcome == POLL_GOES_ON)
        return keep_polling(at, d);
    return outcome == POLL_DONE;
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
    if (!select_bank(ulBase))
        return 0;
    FARPTR fpDeviceBase = GetDeviceBasePtr(ulBase);
    FARPTR fpSectorBase = AbsToFP(ulBase);
    USHORT base = (USHORT)(fpDeviceBase.offset | unlock_high);
    USHORT sector = fpSectorBase.offset;

    mask_interrupts();
    write_command(base, CMD_ERASE);
    unlock(base);
    write_at(sector, CMD_SECTOR_ERASE);

    // While erasing the part reads DQ7 = 0 and toggles DQ6; the erased
    // sector reads 0xFF. Each read is set beside the one before: no toggle
    // means the part is not erasing, and the sector is judged by that read.
    // DQ5 and the data may change together, so after a read with DQ5 set
    // the one after it decides. 0xFF has DQ5 set: one test ends the polls
    // on either.
    BOOL busy = 0;
    BYTE status = read_at(sector);
    if (!(status & DQ5)) {
        USHORT polls = (USHORT)(ERASE_UNTIMED_POLLS - 1);
        for (;;) {
            USHORT left = poll_toggling(sector, status, polls, status);
            if (left != polls)
                busy = 1;  // a read toggled against the one before
            if (left || out_of_time(ERASE_TIME_LIMIT))
                break;
            polls = ERASE_TIMER_EVERY;
        }
        close_timer();
    }
    BOOL done = 0;
    if (status == ERASED) {
        done = busy;
    } else if (status & DQ5) {
        BYTE last = read_at(sector);
        done = busy && last == ERASED;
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
    // fpByteLoc lies in the bank whose segment fpDeviceBase carries.
    if ((ulAddress & 0xFFFF) > 0x8000 || !select_bank(ulAddress))
        return 0;
    USHORT base = fpDeviceBase.offset;

    if (read_at(fpByteLoc.offset) != ERASED)
        return 0;

    // Cleared by a byte that fails; every byte of the run is programmed
    // either way.
    static volatile BYTE all_done;
    all_done = 1;
    mask_interrupts();
    // Byte i of the run, i from 0 to 0x7FFF, takes SECTOR_DATA[i] at
    // fpByteLoc.offset + i (at most 0x10000, checked above). The loop
    // counts n = i - 0x8000 from -0x8000 up to 0 and reaches both from the
    // run's ends, data_end[n] and target_end + n: the count's reaching 0
    // ends the run, tested first thing in each round, where a byte's polls
    // end.
    const BYTE* data_end = SECTOR_DATA + 0x8000;
    ULONG target_end = fpByteLoc.offset + 0x8000u;
    for (int32_t n = -0x8000 - 1; ++n != 0;) {
        if (!program_cycle(base, target_end, n, data_end[n])) {
            reset_device(base);
            all_done = 0;
        }
    }
    unmask_interrupts();
    return all_done;
}

namespace {

// One byte's program cycle where the byte reads with every bit of
// needed set (ff: erased; the byte itself: its bits can be had by
// clearing others, as programming does).
BOOL program_one(ULONG ulAddress, BYTE byte, BYTE needed)
{
    FARPTR fpDeviceBase = GetDeviceBasePtr(ulAddress);
    FARPTR fpByteLoc = AbsToFP(ulAddress);
    if (!select_bank(ulAddress))
        return 0;
    USHORT base = (USHORT)(fpDeviceBase.offset | unlock_high);

    BYTE held = read_at(fpByteLoc.offset);
    if ((held & needed) != needed)
        return 0;
    // A byte that need not be erased may read as a busy part's status:
    // one that toggles is left alone (an erased byte is never status).
    if (needed != ERASED && toggled(held, read_at(fpByteLoc.offset)))
        return 0;

    mask_interrupts();
    BOOL done = program_cycle(base, fpByteLoc.offset, 0, byte);
    if (!done)
        reset_device(base);
    unmask_interrupts();

    BYTE status = read_at(fpByteLoc.offset);
    return done && !((status ^ byte) & DQ7);
}

}  // namespace

BOOL ProgramByte(ULONG ulAddress, BYTE byte)
{
    return program_one(ulAddress, byte, ERASED);
}

BOOL ProgramBits(ULONG ulAddress, BYTE byte)
{
    return program_one(ulAddress, byte, byte);
}
