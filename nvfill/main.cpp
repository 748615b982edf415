// nvfill: the first half of the battery-RAM retention test. Writes 0xAA into
// every byte of the battery window (segment 0x3000 below offset 0xF000),
// once each, lowest first. Prints nothing and reads nothing.
#include "board_map.h"
#include "memory.h"

namespace {

BYTE value;

// The whole window in one run of byte writes: on the board one string
// store, a byte a step.
BUS_INLINE void write_mem(int memory_segment, USHORT length)
{
    FARPTR ptr;
    ptr.segment = (USHORT)memory_segment;
    ptr.offset = 0;
    write_run(ptr, length, value);
}

}  // namespace

int main()
{
    value = 0xAA;
    write_mem(BATTERY_SEGMENT, BATTERY_SIZE);
    // Nothing is read back here: nvcheck judges the window.
    return STATUS_PASSED;
}
