// secttest: erase, program and read back the four 64 KB flash sectors at
// 0x80000-0xBFFFF, lower half 0xAA, upper half 0x55, one report line a step.
#include <stdio.h>
#include <string.h>

#include "flash.h"
#include "memory.h"

namespace {

// The sectors by their bank, the address digit above the low 16 bits:
// 0x80000, 0x90000, 0xA0000, 0xB0000, in this order.
const USHORT FIRST_BANK = 0x8;
const USHORT LAST_BANK = 0xB;

// The step messages, given the bank twice: its digit is the one upper-case
// digit of the range ("A8000-Affff"), and then "ok" or "fail".
const char ERASE_MESSAGE[] = "%X0000-%Xffff erase %s!!\n";
const char LOWER_MESSAGE[] = "%X0000-%X7fff program  %s!!";
const char UPPER_MESSAGE[] = "%X8000-%Xffff program  %s!!";

// The progress format of a read-back, its segment in four lower-case
// digits written in for each pass: "0xa800:1000*%d=%x\n".
char PROGRESS_FORMAT[] = "0x0000:1000*%d=%x\n";
const int PROGRESS_SEGMENT = 2;

// Mismatches over all eight read-backs, never reset.
ERROR_COUNT error;
// Set once any step has printed its fail message.
BOOL failed;

__attribute__((noinline)) void report(const char* message, USHORT bank, BOOL ok)
{
    const char* outcome = "ok";
    if (!ok) {
        outcome = "fail";
        failed = 1;
    }
    printf(message, bank, bank, outcome);
}

__attribute__((noinline)) void fill_sector_data(BYTE pattern)
{
    memset(SECTOR_DATA, pattern, sizeof SECTOR_DATA);
}

// Programs the half at address from SECTOR_DATA, says how it went and
// reads the half back against pattern.
void program_half(ULONG address, const char* message, BYTE pattern)
{
    report(message, (USHORT)(address >> 16), ProgramSector(address));
    USHORT segment = (USHORT)(address / 16);
    for (int k = 0; k < 4; ++k)
        PROGRESS_FORMAT[PROGRESS_SEGMENT + k] = "0123456789abcdef"[(segment >> (12 - 4 * k)) & 0xF];
    verify_mem(segment, 0x8000, pattern, PROGRESS_FORMAT, error);
}

}  // namespace

int main()
{
    for (USHORT bank = FIRST_BANK; bank <= LAST_BANK; ++bank) {
        ULONG sector = (ULONG)bank << 16;
        fill_sector_data(0xAA);
        report(ERASE_MESSAGE, bank, EraseSector(sector));
        // The one erase covers both halves.
        program_half(sector, LOWER_MESSAGE, 0xAA);
        fill_sector_data(0x55);
        program_half(sector + 0x8000, UPPER_MESSAGE, 0x55);
    }
    return failed || error != 0 ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
