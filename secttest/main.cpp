// secttest: erase, program and read back the four 64 KB flash sectors at
// 0x80000-0xBFFFF, lower half 0xAA, upper half 0x55, one report line a step.
#include "flash.h"
#include "memory.h"

namespace {

// The eight 32 KB halves of the sectors 0x80000, 0x90000, 0xA0000, 0xB0000,
// in this order.
const ULONG FIRST_HALF = 0x80000;
const ULONG LAST_HALF = 0xB8000;
const USHORT HALF_SIZE = 0x8000;

// The step messages, before their outcome, the bank (the address digit
// above the low 16 bits) written in at BANK_DIGITS for each step: it is
// the one upper-case digit of the range ("A8000-Affff"). The erase
// message's outcome ends its line; a program message's is followed by
// the read-back's first progress line.
char ERASE_MESSAGE[] = "?0000-?ffff erase ";
// The program message's half written in at HALF_DIGITS: "?0000-?7fff"
// for the lower, "?8000-?ffff" for the upper.
char PROGRAM_MESSAGE[] = "?0000-?7fff program  ";
const int HALF_DIGITS[2] = {1, 7};
const int BANK_DIGITS[2] = {0, 6};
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
// lower-case digits written in for each pass: "0xa800:1000*".
char PROGRESS_FORMAT[] = "0x0000:1000*";
const int PROGRESS_SEGMENT = 2;

// Mismatches over all eight read-backs, never reset.
ERROR_COUNT error;
// Set once any step has printed its fail message.
BOOL failed;

// Prints a step message (length characters) for the sector in bank with
// the step's outcome, and line_end characters of the line end (all or
// none). Out of line: the compiler would otherwise copy it into each step.
__attribute__((noinline)) void report(char* message, USHORT length, unsigned bank, BOOL ok, USHORT line_end)
{
    char digit = (char)(bank < 10 ? '0' + bank : 'A' - 10 + bank);
    message[BANK_DIGITS[0]] = message[BANK_DIGITS[1]] = digit;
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
    for (ULONG address = FIRST_HALF; address <= LAST_HALF; address += HALF_SIZE) {
        unsigned bank = (unsigned)(address >> 16);
        unsigned half = (unsigned)(address / HALF_SIZE) & 1;
        BYTE pattern = (BYTE)(LOWER_PATTERN >> half);
        fill_data(SECTOR_DATA, pattern, sizeof SECTOR_DATA);
        // The one erase covers both halves.
        if (!half)
            report(ERASE_MESSAGE, sizeof ERASE_MESSAGE - 1, bank, EraseSector(address), LINE_END_LENGTH);
        char half_digit = (char)('0' + 8 * half);
        PROGRAM_MESSAGE[HALF_DIGITS[0]] = half_digit;
        PROGRAM_MESSAGE[HALF_DIGITS[1]] = (char)(half ? 'f' : '7');
        report(PROGRAM_MESSAGE, sizeof PROGRAM_MESSAGE - 1, bank, ProgramSector(address), 0);

        // The segment's two leading digits; the other two are 0.
        PROGRESS_FORMAT[PROGRESS_SEGMENT] = (char)(bank < 10 ? '0' + bank : 'a' - 10 + bank);
        PROGRESS_FORMAT[PROGRESS_SEGMENT + 1] = half_digit;
        verify_mem((int)(address / 16), HALF_SIZE, pattern, PROGRESS_FORMAT, error);
    }
    // Any fail message or any mismatch.
    return (failed | error) ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
