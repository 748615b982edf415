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

// The step messages name the range with the bank digit in upper case and
// the rest in lower case: "A8000-Affff". A range starts at the bank digit,
// from, "000" and ends at the bank digit, to, "fff".
const char ERASE_MESSAGE[] = "%X%x000-%X%xfff erase %s!!\n";
const char PROGRAM_MESSAGE[] = "%X%x000-%X%xfff program  %s!!";

// The progress format of a read-back: the segment in four lower-case
// digits, "0x8800:1000*%d=%x\n". Its two leading digits are set per pass.
char PROGRESS_FORMAT[] = "0x0000:1000*%d=%x\n";
const int PROGRESS_BANK_DIGIT = 2;
const int PROGRESS_HALF_DIGIT = 3;

const char* outcome(BOOL ok)
{
    return ok ? "ok" : "fail";
}

void fill_sector_data(BYTE pattern)
{
    memset(SECTOR_DATA, pattern, sizeof SECTOR_DATA);
}

// Programs one half of the sector in bank from SECTOR_DATA, says how it
// went and reads the half back against pattern. Gives the program result.
BOOL program_half(USHORT bank, USHORT half, BYTE pattern, ERROR_COUNT& error)
{
    ULONG address = ((ULONG)bank << 16) + half * 0x8000u;
    BOOL ok = ProgramSector(address);
    // lower half "B0000-B7fff", upper half "B8000-Bffff"
    printf(PROGRAM_MESSAGE, bank, half * 8, bank, half * 8 + 7, outcome(ok));
    PROGRESS_FORMAT[PROGRESS_BANK_DIGIT] = (char)(bank < 10 ? '0' + bank : 'a' - 10 + bank);
    PROGRESS_FORMAT[PROGRESS_HALF_DIGIT] = (char)('0' + half * 8);
    verify_mem((int)(address / 16), 0x8000, pattern, PROGRESS_FORMAT, error);
    return ok;
}

}  // namespace

int main()
{
    ERROR_COUNT error = 0;
    // Set once any step has printed its fail message.
    BOOL failed = 0;

    for (USHORT bank = FIRST_BANK; bank <= LAST_BANK; ++bank) {
        fill_sector_data(0xAA);
        BOOL erased = EraseSector((ULONG)bank << 16);
        printf(ERASE_MESSAGE, bank, 0, bank, 0xF, outcome(erased));
        // The one erase covers both halves.
        BOOL lower = program_half(bank, 0, 0xAA, error);
        fill_sector_data(0x55);
        BOOL upper = program_half(bank, 1, 0x55, error);
        if (!erased || !lower || !upper)
            failed = 1;
    }
    return failed || error != 0 ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
