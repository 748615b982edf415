// secttest: erase, program and read back the four 64 KB flash sectors at
// 0x80000-0xBFFFF, lower half 0xAA, upper half 0x55, one report line a step.
#include "flash.h"
#include "memory.h"

namespace {

// The eight 32 KB halves of the sectors 0x80000, 0x90000, 0xA0000, 0xB0000,
// in this order, each by its number, its address / HALF_SIZE: bit 0 the
// half, the bits above it the bank.
const USHORT HALF_SIZE = 0x8000;
const USHORT FIRST_HALF = 0x80000 / HALF_SIZE;
const USHORT LAST_HALF = 0xB8000 / HALF_SIZE;

// The banks' digits (the address digit above the low 16 bits), 8 to B, in
// upper case; the lower-case digit is the same with bit 5 set.
const char BANK_DIGITS[4] = {'8', '9', 'A', 'B'};
const char LOWER_CASE = 0x20;

// The step messages, before their outcome, the bank's digit written in at
// 0 and 6 for each sector: it is the one upper-case digit of the range
// ("A8000-Affff"). The erase message's outcome ends its line; a program
// message's is followed by the read-back's first progress line.
char ERASE_MESSAGE[] = "?0000-?ffff erase ";
// The program message's half written in at 1 and 7: "?0000-?7fff" for
// the lower, "?8000-?ffff" for the upper.
char PROGRAM_MESSAGE[] = "?0000-?7fff program  ";
// The outcomes, one after the other (one string, one NUL).
const char OUTCOMES[] = "fail!!" LINE_END "ok!!" LINE_END;
const char* const FAIL = OUTCOMES;
const USHORT FAIL_LENGTH = sizeof "fail!!" - 1;
const char* const OK = OUTCOMES + FAIL_LENGTH + sizeof LINE_END - 1;
const USHORT OK_LENGTH = sizeof "ok!!" - 1;
const USHORT LINE_END_LENGTH = sizeof LINE_END - 1;

// The pattern of the lower half; the upper half's, 0x55, is the same
// shifted right once.
const BYTE LOWER_PATTERN = 0xAA;

// The start of a read-back's progress lines, its segment in four
// lower-case digits, the first two written in for each pass: "0xa800:1000*".
char PROGRESS_FORMAT[] = "0x0000:1000*";

// Mismatches over all eight read-backs, never reset.
ERROR_COUNT error;
// Set once any step has printed its fail message.
BOOL failed;

// Prints a step message (length characters) with the step's outcome, and
// line_end characters of the line end (all or none). Out of line: the
// compiler would otherwise copy it into each step.
__attribute__((noinline)) void report(const char* message, USHORT length, BOOL ok, USHORT line_end)
{
    print_text(message, length);
    const char* outcome = OK;
    if (!ok) {
        outcome = FAIL;
        line_end = (USHORT)(line_end + FAIL_LENGTH - OK_LENGTH);
        failed = 1;
    }
    print_text(outcome, (USHORT)(OK_LENGTH + line_end));
}

}  // namespace

int main()
{
    for (unsigned number = FIRST_HALF; number <= LAST_HALF; number++) {
        unsigned half = number & 1;
        BYTE pattern = (BYTE)(LOWER_PATTERN >> half);
        fill_data(SECTOR_DATA, pattern, sizeof SECTOR_DATA);
        if (!half) {
            char digit = BANK_DIGITS[(number - FIRST_HALF) / 2];
            ERASE_MESSAGE[0] = ERASE_MESSAGE[6] = digit;
            PROGRAM_MESSAGE[0] = PROGRAM_MESSAGE[6] = digit;
            PROGRESS_FORMAT[2] = (char)(digit | LOWER_CASE);
            // The one erase covers both halves.
            report(ERASE_MESSAGE, sizeof ERASE_MESSAGE - 1, EraseSector((ULONG)number * HALF_SIZE), LINE_END_LENGTH);
        }
        report(PROGRAM_MESSAGE, sizeof PROGRAM_MESSAGE - 1, ProgramSector((ULONG)number * HALF_SIZE), 0);
        verify_mem((int)number * (HALF_SIZE / 16), HALF_SIZE, (BYTE)(LOWER_PATTERN >> half), PROGRESS_FORMAT, error);
        // The next half's digits: 0 and 8, 7 and f swap.
        PROGRAM_MESSAGE[1] ^= '0' ^ '8';
        PROGRAM_MESSAGE[7] ^= '7' ^ 'f';
        PROGRESS_FORMAT[3] ^= '0' ^ '8';
    }
    // Any fail message or any mismatch.
    return (failed | error) ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
