// secttest: erase, program and read back the four 64 KB flash sectors at
// 0x80000-0xBFFFF, lower half 0xAA, upper half 0x55, one report line a step.
#include "board_map.h"
#include "flash.h"
#include "memory.h"

namespace {

// The eight 32 KB halves of the sectors 0x80000, 0x90000, 0xA0000, 0xB0000,
// in this order, each by its number, its address / HALF_SIZE: bit 0 the
// half (0 the lower), the bits above it the bank.
const USHORT HALF_SIZE = 0x8000;
const USHORT FIRST_HALF = FLASH_FIRST / HALF_SIZE;
const USHORT LAST_HALF = FLASH_LAST / HALF_SIZE;

// The pattern of the lower half; the upper half's, 0x55, is its
// complement.
const BYTE LOWER_PATTERN = 0xAA;


// The texts of the report, each with its bank's digit put in at '?'. A
// step's line is its range and name, then its outcome: the sector's erase,
// then the program of its lower half and of its upper half. The erase's
// line ends where the lower half's program begins, just after it; a
// program's is followed by its read-back's first progress line, which
// begins with the half's segment.
const char ERASE_TEXT[] = "?0000-?ffff erase ";
const char* const PROGRAM_TEXTS[2] = {LINE_END "?0000-?7fff program  ", "?8000-?ffff program  "};
const char* const PROGRESS_TEXTS[2] = {"0x?000:1000*", "0x?800:1000*"};
const USHORT PROGRESS_LENGTH = sizeof "0x?000:1000*" - 1;
static_assert(PROGRESS_LENGTH <= PROGRESS_PREFIX_MAX, "the verification pass takes a progress prefix this long");
const char OK[] = "ok!!";
const char FAIL[] = "fail!!";

// Each half's bank digit (A19-A16), by number - FIRST_HALF, as a range
// shows it: in upper case ("A0000-Affff"). A segment shows it in lower
// case ("0xa000"): the same character with bit 5 set, which leaves 0-9 as
// they are.
const char BANK_DIGITS[8] = {'8', '8', '9', '9', 'A', 'A', 'B', 'B'};
const char LOWER_CASE = 0x20;

// Where a line is made before it goes out.
char line[32];

// Appends text at to, with digit in place of '?'; gives the end.
char* put(char* to, const char* text, char digit)
{
    for (; *text; ++text)
        *to++ = *text == '?' ? digit : *text;
    return to;
}

// Mismatches over all eight read-backs, never reset.
ERROR_COUNT error;
// Set once any step has printed its fail outcome.
BYTE failed;

// Runs the step on the half with this number and prints its line. Out of
// line: the compiler would otherwise copy it into each step.
__attribute__((noinline)) void run_step(unsigned number, BOOL (*step)(ULONG), const char* text)
{
    BOOL ok = step((ULONG)number * HALF_SIZE);
    char* end = put(line, text, BANK_DIGITS[number - FIRST_HALF]);
    if (!ok)
        failed = 1;
    end = put(end, ok ? OK : FAIL, 0);
    print_text(line, (USHORT)(end - line));
}

}  // namespace

int main()
{
    // The half's pattern, complemented after each half (kept in a full
    // register: one instruction).
    unsigned pattern = LOWER_PATTERN;
    for (unsigned number = FIRST_HALF; number <= LAST_HALF; number++) {
        fill_data(SECTOR_DATA, (BYTE)pattern, sizeof SECTOR_DATA);
        // A lower half: the sector's erase first (the one erase covers
        // both halves).
        if (!(number & 1))
            run_step(number, EraseSector, ERASE_TEXT);
        run_step(number, ProgramSector, PROGRAM_TEXTS[number & 1]);
        put(line, PROGRESS_TEXTS[number & 1], (char)(BANK_DIGITS[number - FIRST_HALF] | LOWER_CASE));
        verify_mem((int)number * (HALF_SIZE / 16), HALF_SIZE, (BYTE)pattern, line, PROGRESS_LENGTH, error);
        pattern ^= 0xFF;
    }
    // Any fail outcome or any mismatch.
    return (failed | error) ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
