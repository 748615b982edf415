#include "memory.h"

#include <stdio.h>

FARPTR AbsToFP(ULONG ulAddress)
{
    FARPTR fp;
    fp.segment = (USHORT)(((ulAddress >> 16) & 0xF) * 0x1000);
    fp.offset = (USHORT)(ulAddress & 0xFFFF);
    return fp;
}

FARPTR GetDeviceBasePtr(ULONG ulBase)
{
    return AbsToFP(ulBase - (ulBase & 0xFFFF));
}

BYTE read_mem(int memory_segment, USHORT i)
{
    return bus_read((USHORT)memory_segment, i);
}

void verify_mem(int memory_segment, USHORT length, BYTE pattern,
                const char* format, ERROR_COUNT& error)
{
    for (USHORT i = 0; i < length; ++i) {
        BYTE value = read_mem(memory_segment, i);
        if (value != pattern) {
            ++error;
            printf("error count=%d\n", error);
        } else if (i % 1000 == 0) {
            printf(format, (int)(i / 1000), (unsigned)value);
        }
    }
    printf("error count=%d", error);
}
