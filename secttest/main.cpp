// secttest: erase, program and read back the four 64 KB flash sectors at
// 0x80000-0xBFFFF, lower half 0xAA, upper half 0x55, one report line a step.
#include <stdio.h>

#include "flash.h"
#include "memory.h"

namespace {

struct SECTOR_STEP {
    ULONG sector;
    const char* erase_ok;
    const char* erase_fail;
    const char* lower_fail;
    const char* lower_ok;
    const char* lower_format;
    const char* upper_fail;
    const char* upper_ok;
    const char* upper_format;
};

const SECTOR_STEP SCRIPT[] = {
    {0x80000, "80000-8ffff erase ok!!\n", "80000-8ffff erase fail!!\n",
     "80000-87fff program  fail!!", "80000-87fff program  ok!!", "0x8000:1000*%d=%x\n",
     "88000-8ffff program  fail!!", "88000-8ffff program  ok!!", "0x8800:1000*%d=%x\n"},
    {0x90000, "90000-9ffff erase ok!!\n", "90000-9ffff erase fail!!\n",
     "90000-97fff program  fail!!", "90000-97fff program  ok!!", "0x9000:1000*%d=%x\n",
     "98000-9ffff program  fail!!", "98000-9ffff program  ok!!", "0x9800:1000*%d=%x\n"},
    {0xA0000, "A0000-Affff erase ok!!\n", "A0000-Affff erase fail!!\n",
     "A0000-A7fff program  fail!!", "A0000-A7fff program  ok!!", "0xa000:1000*%d=%x\n",
     "A8000-Affff program  fail!!", "A8000-Affff program  ok!!", "0xa800:1000*%d=%x\n"},
    {0xB0000, "B0000-Bffff erase ok!!\n", "B0000-Bffff erase fail!!\n",
     "B0000-B7fff program  fail!!", "B0000-B7fff program  ok!!", "0xb000:1000*%d=%x\n",
     "B8000-Bffff program  fail!!", "B8000-Bffff program  ok!!", "0xb800:1000*%d=%x\n"},
};

void fill_sector_data(BYTE pattern)
{
    for (USHORT i = 0; i < 0x8000; ++i)
        SECTOR_DATA[i] = pattern;
}

}  // namespace

int main()
{
    ERROR_COUNT error = 0;
    // Set once any step has printed its fail message.
    BOOL failed = 0;

    for (const SECTOR_STEP& step : SCRIPT) {
        int lower_segment = (int)(step.sector / 16);
        int upper_segment = lower_segment + 0x800;

        fill_sector_data(0xAA);
        BOOL erased = EraseSector(step.sector);
        printf("%s", erased ? step.erase_ok : step.erase_fail);
        BOOL lower = ProgramSector(step.sector);
        printf("%s", lower ? step.lower_ok : step.lower_fail);
        verify_mem(lower_segment, 0x8000, 0xAA, step.lower_format, error);

        fill_sector_data(0x55);
        BOOL upper = ProgramSector(step.sector + 0x8000);
        printf("%s", upper ? step.upper_ok : step.upper_fail);
        verify_mem(upper_segment, 0x8000, 0x55, step.upper_format, error);
        if (!erased || !lower || !upper)
            failed = 1;
    }
    return failed || error != 0 ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
