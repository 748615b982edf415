// secttest: erase, program and read back the four 64 KB flash sectors at
// 0x80000-0xBFFFF, lower half 0xAA, upper half 0x55, one report line a step.
#include "flash.h"
#include "memory.h"

namespace {

// The eight 32 KB halves of the sectors 0x80000, 0x90000, 0xA0000, 0xB0000,
// in this order, each by its number, its address / HALF_SIZE: bit 0 the
// half (0 the lower), the bits above it the bank.
const USHORT HALF_SIZE = 0x8000;
const USHORT FIRST_HALF = 0x80000 / HALF_SIZE;
const USHORT LAST_HALF = 0xB8000 / HALF_SIZE;

// Each half's bank digit (the address digit above the low 16 bits), by
// number - FIRST_HALF, in upper case; the lower-case digit is the same
// with bit 5 set.
const char BANK_DIGITS[8] = {'8', '8', '9', '9', 'A', 'A', 'B', 'B'};
const char LOWER_CASE = 0x20;

// The two steps of a half: its program and, before it on a lower half, the
// sector's erase (the one erase covers both halves).
enum STEP { PROGRAM_STEP, ERASE_STEP };
BOOL (*const STEP_RUNS[2])(ULONG) = {ProgramSector, EraseSector};

// The program's texts, one string (one NUL). First each step's message
// with its ok outcome, printed in one piece, the program's and then the
// erase's; the erase's outcome ends its line, the program's is followed by
// the read-back's first progress line. The messages' bank digit is written
// in at 0 and 6 for each sector (it is the one upper-case digit of the
// range, "A8000-Affff"), the program message's half at 1 and 7:
// "?0000-?7fff" for the lower, "?8000-?ffff" for the upper.
// Then the fail outcome, printed after the message alone, and the start of
// a read-back's progress lines, its segment in four lower-case digits: the
// bank's written in for each sector, the half's ("0" or "8") swapped after
// each read-back; "0xa800:1000*".
char TEXTS[] = "?0000-?7fff program  ok!!"
               "?0000-?ffff erase ok!!" LINE_END
               "fail!!" LINE_END
               "0x0000:1000*";
const USHORT PROGRAM_LENGTH = sizeof "?0000-?7fff program  " - 1;
const USHORT ERASE_LENGTH = sizeof "?0000-?ffff erase " - 1;
const USHORT OK_LENGTH = sizeof "ok!!" - 1;
const USHORT FAIL_LENGTH = sizeof "fail!!" - 1;
const USHORT LINE_END_LENGTH = sizeof LINE_END - 1;
const USHORT PROGRESS_LENGTH = sizeof "0x0000:1000*" - 1;
static_assert(PROGRESS_LENGTH <= PROGRESS_PREFIX_MAX, "the verification pass takes a progress prefix this long");
char* const PROGRAM_MESSAGE = TEXTS;
char* const ERASE_MESSAGE = PROGRAM_MESSAGE + PROGRAM_LENGTH + OK_LENGTH;
const char* const FAIL = ERASE_MESSAGE + ERASE_LENGTH + OK_LENGTH + LINE_END_LENGTH;
char* const PROGRESS_FORMAT = TEXTS + (sizeof TEXTS - 1 - PROGRESS_LENGTH);

// The pattern of the lower half; the upper half's, 0x55, is its
// complement.
const BYTE LOWER_PATTERN = 0xAA;

// Mismatches over all eight read-backs, never reset.
ERROR_COUNT error;
// Set once any step has printed its fail message.
BYTE failed;

// Runs the step on the half with this number and prints its message and
// outcome, the texts found from the step (the program's at 0, the erase's
// after it, with the line end). Out of line: the compiler would otherwise
// copy it into each step.
__attribute__((noinline)) void run_step(unsigned number, unsigned step)
{
    BOOL ok = STEP_RUNS[step]((ULONG)number * HALF_SIZE);
    const char* text = PROGRAM_MESSAGE + step * (ERASE_MESSAGE - PROGRAM_MESSAGE);
    USHORT length = (USHORT)(PROGRAM_LENGTH - step * (PROGRAM_LENGTH - ERASE_LENGTH));
    if (!ok) {
        print_text(text, length);
        text = FAIL;
        length = FAIL_LENGTH - OK_LENGTH;
        failed = 1;
    }
    print_text(text, (USHORT)(length + OK_LENGTH + step * LINE_END_LENGTH));
}

}  // namespace

int main()
{
    // The half's pattern, complemented after each half (kept in a full
    // register: one instruction).
    unsigned pattern = LOWER_PATTERN;
    for (unsigned number = FIRST_HALF; number <= LAST_HALF; number++) {
        fill_data(SECTOR_DATA, (BYTE)pattern, sizeof SECTOR_DATA);
        // A lower half: its bank's digits, then the sector's erase.
        if (!(number & 1)) {
            char digit = BANK_DIGITS[number - FIRST_HALF];
            ERASE_MESSAGE[0] = ERASE_MESSAGE[6] = digit;
            PROGRAM_MESSAGE[0] = PROGRAM_MESSAGE[6] = digit;
            PROGRESS_FORMAT[2] = (char)(digit | LOWER_CASE);
            run_step(number, ERASE_STEP);
        }
        run_step(number, PROGRAM_STEP);
        verify_mem((int)number * (HALF_SIZE / 16), HALF_SIZE, (BYTE)pattern, PROGRESS_FORMAT, PROGRESS_LENGTH, error);
        // The next half's digits and pattern: 0 and 8, 7 and f, 0xAA and
        // 0x55 swap.
        PROGRAM_MESSAGE[1] ^= '0' ^ '8';
        PROGRAM_MESSAGE[7] ^= '7' ^ 'f';
        PROGRESS_FORMAT[3] ^= '0' ^ '8';
        pattern ^= 0xFF;
    }
    // Any fail message or any mismatch.
    return (failed | error) ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
