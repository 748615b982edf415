// bustest: the board's wiring between the CPU's bus and its two memory
// chips, one chip at a time, each line named when it is at fault: the
// battery RAM's lines (battery_lines.cpp), then the flash part
// (flash_part.cpp) and its lines (flash_lines.cpp).
//
// What was seen is matched against every single fault of the chip (see
// diagnosis.h), with no further bus access. Exit 0: no fault found; 1: a
// fault found, the flash sound; 2: a fault found that leaves the flash
// untested or its lines at fault (secttest would tell nothing more).
#include <stdio.h>

#include "bustest.h"

using namespace bustest;

int main()
{
    fault_found = 0;
    flash_unusable = 0;
    battery_lines();
    flash();
    printf(fault_found ? "bustest: fault found\n" : "bustest: no wiring fault found\n");
    return flash_unusable ? STATUS_FLASH_UNUSABLE : fault_found ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
