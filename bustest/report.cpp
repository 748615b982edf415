// bustest's report: the pieces both chips' verdicts are printed with.
#include <stdio.h>

#include "bustest.h"

namespace bustest {

// Cleared by main, set wherever a fault is reported, and turned into the exit status at the end,
// where flash_unusable takes precedence.
BYTE fault_found;
BYTE flash_unusable;
// By test index: whose value was read there, or NOT_OURS. Filled by find_owners, which must run
// before print_sharing.
BYTE owner[MOST_OFFSETS];

namespace {

// The one verdict: each diagnosed() overwrites it, so a reference from an earlier call shows the
// new result.
VERDICT verdict;

// By chip (BATTERY_CHIP, FLASH_CHIP).
const char* const CHIP_NAME[2] = {"battery RAM", "flash"};
const ULONG WINDOW_FIRST[2] = {BATTERY_FIRST, FLASH_FIRST};

const char HEX_DIGITS[] = "0123456789abcdef";

// Used in turn, so one printf can take up to three hex2 results; a fourth call overwrites the
// first. The third byte of each stays the NUL of static storage.
char hex_text[3][3];
BYTE hex_next;

void put_hex2(char* text, BYTE value)
{
    text[0] = HEX_DIGITS[value >> 4];
    text[1] = HEX_DIGITS[value & 0xF];
}

}  // namespace

const char* hex2(BYTE value)
{
    if (++hex_next == 3)
        hex_next = 0;
    char* text = hex_text[hex_next];
    put_hex2(text, value);
    return text;
}

const char* pair_text(const BYTE* pair)
{
    // One buffer: a second call changes the text an earlier one returned, so print it first.
    static char text[] = "00 00";  // its digits written at each call
    put_hex2(text, pair[0]);
    put_hex2(text + 3, pair[1]);
    return text;
}

void find_owners(const BYTE* seen, const BYTE* values, BYTE count)
{
    for (BYTE i = 0; i < count; ++i) {
        owner[i] = NOT_OURS;
        for (BYTE j = 0; j < count; ++j)
            if (seen[i] == values[j])
                owner[i] = j;
    }
}

void print_sharing(ULONG base, BYTE count)
{
    const char* separator = "";
    for (BYTE j = 0; j < count; ++j) {
        BYTE members = 0;
        for (BYTE i = 0; i < count; ++i)
            members = (BYTE)(members + (owner[i] == j));
        // Offsets on one cell all read the last value written there, so the group is listed under
        // that value's own offset.
        if (members < 2 || owner[j] != j)
            continue;
        // Each offset after the separator, ", " or, before the last, " and ".
        const char* before = separator;
        for (BYTE i = 0; i < count; ++i) {
            if (owner[i] != j)
                continue;
            printf("%s%x", before, base + test_offset(i));
            --members;
            // members now counts those still to print: three offsets come out as "a, b and c".
            before = members == 1 ? " and " : ", ";
        }
        printf(" share a cell");
        separator = "; ";
    }
    for (BYTE i = 0; i < count; ++i) {
        if (owner[i] != NOT_OURS)
            continue;
        printf("%s%x reads back none of the values written", separator, base + test_offset(i));
        separator = "; ";
    }
}

const VERDICT& diagnosed()
{
    diagnose(verdict);
    return verdict;
}

// Prints what the last diagnosed() left and does no matching itself, so that call must come first.
void print_verdict(BYTE chip, void (*seen)())
{
    const VERDICT& v = verdict;
    printf("%s lines: ", CHIP_NAME[chip]);
    if (v.sound) {
        printf("ok\n");
        return;
    }
    fault_found = 1;
    ULONG cell = WINDOW_FIRST[chip] + v.cell;
    if (!v.fitting) {
        printf("MORE THAN ONE FAULT (no single fault fits): ");
    } else if (!v.common && !v.lines) {
        printf("FAULT a bad cell at %x, not a line: no line fault reads as it does: ", cell);
    } else {
        if (v.common) {
            printf("FAULT ");
            print_lines(chip, v.common);
            printf(" (");
            print_ways(chip, v);
        } else {
            // Line faults fit, but no line is common to every fitting fault.
            printf("CANDIDATES ");
            print_lines(chip, v.lines);
            if (v.cells)
                printf(", or a bad cell at %x", cell);
            printf(" (each fits what was read; ");
            print_checks(chip, v.lines);
        }
        printf("): ");
    }
    seen();
    printf("\n");
}

}  // namespace bustest
