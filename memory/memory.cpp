#include "memory.h"

#include <stdio.h>

BYTE read_mem(int memory_segment, USHORT i)
{
    return bus_read((USHORT)memory_segment, i);
}

// Between two offsets that are multiples of 1000 a matching byte prints
// nothing, so those bytes are read by one scan, which stops at the first
// that differs; the progress offsets are read one at a time. Either way
// each byte is read once, in ascending order.
void verify_mem(int memory_segment, USHORT length, BYTE pattern,
                const char* format, ERROR_COUNT& error)
{
    USHORT i = 0;
    ULONG progress_at = 0;  // the next multiple of 1000 at or after i
    int thousands = 0;      // progress_at / 1000
    while (i < length) {
        bool differs;  // the byte before i was read and differs
        if (i == progress_at) {
            BYTE value = read_mem(memory_segment, i++);
            differs = value != pattern;
            if (!differs)
                printf(format, thousands, (unsigned)value);
            progress_at += 1000;
            ++thousands;
        } else {
            USHORT run = (USHORT)((progress_at < length ? progress_at : length) - i);
            i = bus_scan((USHORT)memory_segment, i, run, pattern, differs);
        }
        if (differs) {
            ++error;
            printf("error count=%d\n", error);
        }
    }
    printf("error count=%d", error);
}
