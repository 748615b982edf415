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

// A wait's time, from the first check after its untimed polls: the timer
// is opened there, and each later check adds the ticks since the one
// before. Closed on every way out of a wait that opened it.
struct WaitTimer {
    BOOL open;
    BYTE opened;  // what timer_open gave
    USHORT last;  // the count at the latest check
    ULONG elapsed;
};

// 1 once the wait has lasted more than limit ticks since the timer opened.
__attribute__((noinline)) BOOL out_of_time(WaitTimer& timer, ULONG limit)
{
    if (!timer.open) {
        timer.opened = timer_open();
        timer.open = 1;
        timer.elapsed = 0;
        timer.last = timer_count();
        return 0;
    }
    USHORT now = timer_count();
    timer.elapsed += (USHORT)(timer.last - now);  // the count falls, modulo 65536
    timer.last = now;
    return timer.elapsed > limit;
}

BUS_INLINE void close_timer(const WaitTimer& timer)
{
    if (timer.open)
        timer_close(timer.opened);
}

// The passes of a byte program cycle after the second, for a part slower
// than usual. first is the second pass's first read; missed is its second
// read XOR d, whose DQ7 did not show the data.
__attribute__((noinline)) BOOL keep_polling(USHORT target, BYTE d, BYTE first, BYTE missed)
{
    BYTE second = (BYTE)(missed ^ d);
    WaitTimer timer;
    timer.open = 0;
    USHORT countdown = PROGRAM_UNTIMED_PASSES;
    BOOL done = 0;
    for (;;) {
        if ((first & DQ5) || !toggled(first, second))
            break;
        if (--countdown == 0) {
            if (out_of_time(timer, PROGRAM_TIME_LIMIT))
                break;
            countdown = PROGRAM_TIMER_EVERY;
        }
        first = read_at(target);
        second = read_at(target);
        if (!((second ^ d) & DQ7)) {
            done = 1;
            break;
        }
    }
    close_timer(timer);
    return done;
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
// may hold it. A pass whose reads do not toggle and do not show the data
// ends the cycle as failed, so a part that is not working is given up after
// one pass, not at the backstop.
//
// Every way out of the first pass is a failure, so its tests may come in
// any order; a part that takes the usual time is done at the second pass,
// and only a slower one goes on to the loop of keep_polling.
BUS_INLINE BOOL program_cycle(USHORT base, ULONG target, int32_t index, BYTE d)
{
    unlock(base);
    write_at((USHORT)(base + 0x5555), 0xA0);
    write_at(target, index, d);

    BYTE first = read_at(target, index);
    BYTE second = read_at(target, index);
    if ((first & DQ5) || !toggled(first, second) || !((second ^ d) & DQ7))
        return 0;
    first = read_at(target, index);
    BYTE missed = (BYTE)(read_at(target, index) ^ d);
    if (!(missed & DQ7))
        return 1;
    return keep_polling((USHORT)(target + index), d, first, missed);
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
    // DQ5 and the data may change together, so after a read with DQ5 set
    // the one after it decides.
    BOOL busy = 0;
    BOOL done = 0;
    BYTE previous = 0;
    WaitTimer timer;
    timer.open = 0;
    ULONG countdown = ERASE_UNTIMED_POLLS;
    for (ULONG poll = 0;; ++poll) {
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
        if (--countdown == 0) {
            if (out_of_time(timer, ERASE_TIME_LIMIT))
                break;
            countdown = ERASE_TIMER_EVERY;
        }
    }
    close_timer(timer);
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
    // Byte i of the run takes SECTOR_DATA[i]; fpByteLoc advances by offset
    // only, to at most 0x10000 (checked above). Both are reached from the
    // ends of the run by one count that rises to 0: each access is one
    // base + index, and the count's own zero flag ends the loop.
    const BYTE* data_end = SECTOR_DATA + 0x8000;
    ULONG target_end = fpByteLoc.offset + 0x8000u;
    for (int32_t n = -0x8000; n != 0; ++n) {
        if (!program_cycle(base, target_end, n, data_end[n])) {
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
    BOOL done = program_cycle(base, fpByteLoc.offset, 0, byte);
    if (!done)
        reset_device(base);
    unmask_interrupts();

    BYTE status = read_at(fpByteLoc.offset);
    return done && !((status ^ byte) & DQ7);
}
