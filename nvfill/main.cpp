// nvfill: the first half of the battery-RAM retention test. Writes 0xAA into
// every byte of segment 0x3000 below offset 0xF000, once each, lowest first.
// Prints nothing and reads nothing.
#include "memory.h"

namespace {

BYTE value;

// The window's segment is selected once for the whole fill (main), so
// that on the board each write is one mov through FS, with no segment load
// between writes.
BUS_INLINE void write_mem(int memory_segment, USHORT i)
{
    FARPTR ptr;
    ptr.segment = (USHORT)memory_segment;
    ptr.offset = i;
    write_byte_selected(ptr, value);
}

}  // namespace

int main()
{
    int memory_segment = 0x3000;
    select_segment((USHORT)memory_segment);
    for (USHORT i = 0; i < 0xF000; ++i) {
        value = 0xAA;
        write_mem(memory_segment, i);
    }
    // Nothing is read back here: nvcheck judges the window.
    return STATUS_PASSED;
}
