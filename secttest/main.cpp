// secttest: erase, program and read back the four 64 KB flash sectors at
// 0x80000-0xBFFFF, lower half 0xAA, upper half 0x55, one report line a step.
#include <stdio.h>
#include <string.h>

#include "flash.h"
#include "memory.h"

namespace {

// The eight 32 KB halves of the sectors 0x80000, 0x90000, 0xA0000, 0xB0000,
// in this order.
const ULONG FIRST_HALF = 0x80000;
const ULONG LAST_HALF = 0xB8000;
const USHORT HALF_SIZE = 0x8000;

// The step messages, given the bank (the address digit above the low 16
// bits) twice: it is the one upper-case digit of the range ("A8000-Affff").
// Then "ok" or "fail".
const char ERASE_MESSAGE[] = "%X0000-%Xffff erase %s!!\n";

// By half, lower then upper: the pattern and the program message.
const BYTE PATTERN[2] = {0xAA, 0x55};
const char* const PROGRAM_MESSAGE[2] = {"%X0000-%X7fff program  %s!!", "%X8000-%Xffff program  %s!!"};

// The start of a read-back's progress lines, its segment in four
// lower-case digits written in for each pass: "0xa800:1000*".
char PROGRESS_FORMAT[] = "0x0000:1000*";
const int PROGRESS_SEGMENT = 2;

// Mismatches over all eight read-backs, never reset.
ERROR_COUNT error;
// Set once any step has printed its fail message.
BOOL failed;

// Prints a step message for the sector in bank with the step's outcome.
// Out of line: the compiler would otherwise copy it into each step.
__attribute__((noinline)) void report(const char* message, unsigned bank, BOOL ok)
{
    const char* outcome = "ok";
    if (!ok) {
        outcome = "fail";
        failed = 1;
    }
    printf(message, bank, bank, outcome);
}

}  // namespace

int main()
{
    for (ULONG address = FIRST_HALF; address <= LAST_HALF; address += HALF_SIZE) {
        unsigned bank = (unsigned)(address >> 16);
        unsigned half = (unsigned)(address / HALF_SIZE) & 1;
        BYTE pattern = PATTERN[half];
        memset(SECTOR_DATA, pattern, sizeof SECTOR_DATA);
        // The one erase covers both halves.
        if (!half)
            report(ERASE_MESSAGE, bank, EraseSector(address));
        report(PROGRAM_MESSAGE[half], bank, ProgramSector(address));

        // The segment's two leading digits; the other two are 0.
        PROGRESS_FORMAT[PROGRESS_SEGMENT] = (char)(bank < 10 ? '0' + bank : 'a' - 10 + bank);
        PROGRESS_FORMAT[PROGRESS_SEGMENT + 1] = (char)('0' + 8 * half);
        verify_mem((int)(address / 16), HALF_SIZE, pattern, PROGRESS_FORMAT, error);
    }
    // Any fail message or any mismatch.
    return (failed | error) != 0 ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
