// nvcheck: the second half of the retention test. Reads segment 0x3000
// below offset 0xF000 back once against 0xAA and reports what was lost.
// Writes nothing, so it can be run any number of times after one nvfill.
#include "memory.h"

int main()
{
    ERROR_COUNT error = 0;
    int memory_segment = 0x3000;
    verify_mem(memory_segment, 0xF000, 0xAA, "0x3000:1000*", error);
    return error != 0 ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
