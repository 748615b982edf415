// bustest: the board's wiring between the CPU's bus and its two memory
// chips, one chip at a time, each named line by line when it is at fault.
//
// Battery RAM (segment 0x3000, chip lines A0-A15, D0-D7):
//  - data lines: walking ones and walking zeros written and read back at
//    0x30000;
//  - address lines (when the data lines are sound): a distinct value
//    written at offset 0 and at each power-of-two offset, all read back
//    after all are written; a broken line shows as offsets sharing a cell.
//  Each byte changed is saved first and put back, with interrupts masked
//  from the first change to the last restore: on a good board the battery
//  RAM is left as it was found, so bustest may run between nvfill and
//  nvcheck.
//
// Flash (0x80000-0xBFFFF, chip lines A0-A17, D0-D7):
//  - the part is identified by autoselect before anything is erased: an
//    absent part, one that takes no command cycle, a protected or an
//    unexpected one is reported and left alone;
//  - address and data lines: the sectors holding offset 0 and the
//    power-of-two offsets (0x80000, 0x90000, 0xA0000) are erased, a
//    distinct value is programmed at each of those offsets, and all are read
//    back. The sectors are left erased and programmed so.
//
// What was seen is matched against every single wiring fault of the chip
// (one line stuck at 0 or 1, two neighbouring lines shorted, wired-AND or
// wired-OR), worked out here with no bus access. The report names the
// line, or both lines of a short, where one explanation fits; where the
// board cannot tell lines apart it says so and names all the candidates.
// Exit 0: no fault found; 1: a fault found.
#include <stdio.h>

#include "autoselect.h"
#include "flash.h"
#include "memory.h"

namespace {

// ---- the single wiring faults of a bus, and what they do to a value ----

enum { STUCK_0, STUCK_1, SHORT_AND, SHORT_OR, MODES };

// Candidate k of a bus: line k / MODES, way k % MODES; a short joins the
// line with the one above it.
const BYTE MOST_CANDIDATES = 18 * MODES;

BYTE candidate_line(BYTE k)
{
    return (BYTE)(k / MODES);
}

BYTE candidate_mode(BYTE k)
{
    return (BYTE)(k % MODES);
}

BOOL candidate_exists(BYTE k, BYTE lines)
{
    return candidate_mode(k) < SHORT_AND || candidate_line(k) + 1 < lines;
}

// What the far side of the bus sees of bits driven through candidate k.
ULONG through(ULONG bits, BYTE k)
{
    ULONG mask = (ULONG)1 << candidate_line(k);
    BYTE mode = candidate_mode(k);
    if (mode == STUCK_0)
        return bits & ~mask;
    if (mode == STUCK_1)
        return bits | mask;
    ULONG both = mask | mask << 1;
    BOOL a = (bits & mask) != 0;
    BOOL b = (bits & mask << 1) != 0;
    BOOL level = mode == SHORT_AND ? (a && b) : (a || b);
    return level ? bits | both : bits & ~both;
}

// ---- the report ----

const char HEX_DIGITS[] = "0123456789abcdef";

// Three buffers, so that one printf may show three numbers.
char hex_text[3][9];
BYTE hex_next;

const char* hex(ULONG value, int digits)
{
    char* text = hex_text[hex_next];
    hex_next = (BYTE)((hex_next + 1) % 3);
    for (int k = digits - 1; k >= 0; --k) {
        text[k] = HEX_DIGITS[value & 0xF];
        value >>= 4;
    }
    text[digits] = 0;
    return text;
}

BOOL fault_found;

const char* const CHIP_NAME[2] = {"battery", "flash"};
enum { BATTERY, FLASH };

// Lines of one bus, by bit: "A0-A14, D3" style runs, each with its chip.
void print_lines(BYTE chip, const char* bus, ULONG lines, BYTE count, BOOL* first)
{
    for (BYTE line = 0; line < count; ++line) {
        if (!(lines >> line & 1))
            continue;
        BYTE last = line;
        while (last + 1 < count && (lines >> (last + 1) & 1))
            ++last;
        printf("%s%s %s%d", *first ? "" : ", ", CHIP_NAME[chip], bus, line);
        if (last > line)
            printf("-%s%d", bus, last);
        *first = 0;
        line = last;
    }
}

// The candidates of a bus that fit what was seen, as a bit per candidate.
struct FIT {
    ULONG low;   // candidates 0-31
    ULONG mid;   // 32-63
    ULONG high;  // 64-71
};

void fit_add(FIT& fit, BYTE k)
{
    ULONG bit = (ULONG)1 << (k % 32);
    if (k < 32)
        fit.low |= bit;
    else if (k < 64)
        fit.mid |= bit;
    else
        fit.high |= bit;
}

BOOL fit_has(const FIT& fit, BYTE k)
{
    ULONG word = k < 32 ? fit.low : k < 64 ? fit.mid : fit.high;
    return (word >> (k % 32)) & 1;
}

// The lines the fitting candidates involve (both of a short).
ULONG fit_lines(const FIT& fit)
{
    ULONG lines = 0;
    for (BYTE k = 0; k < MOST_CANDIDATES; ++k) {
        if (!fit_has(fit, k))
            continue;
        lines |= (ULONG)1 << candidate_line(k);
        if (candidate_mode(k) >= SHORT_AND)
            lines |= (ULONG)1 << (candidate_line(k) + 1);
    }
    return lines;
}

// "FAULT battery A3 (stuck at 0 or at 1): " where the fitting candidates
// all name the same lines; false where none fits or they name different
// lines (the caller says what it saw then).
BOOL print_named(BYTE chip, const char* bus, const FIT& fit)
{
    BYTE first = MOST_CANDIDATES;
    BYTE modes = 0;
    for (BYTE k = 0; k < MOST_CANDIDATES; ++k) {
        if (!fit_has(fit, k))
            continue;
        if (first == MOST_CANDIDATES)
            first = k;
        else if (candidate_line(k) != candidate_line(first) ||
                 (candidate_mode(k) >= SHORT_AND) != (candidate_mode(first) >= SHORT_AND))
            return 0;
        modes = (BYTE)(modes | 1 << candidate_mode(k));
    }
    if (first == MOST_CANDIDATES)
        return 0;
    BYTE line = candidate_line(first);
    printf("FAULT %s %s%d", CHIP_NAME[chip], bus, line);
    if (candidate_mode(first) >= SHORT_AND)
        printf(", %s %s%d", CHIP_NAME[chip], bus, line + 1);
    const char* how = modes == 1 << STUCK_0   ? "stuck at 0"
                      : modes == 1 << STUCK_1 ? "stuck at 1"
                      : modes == 1 << SHORT_AND ? "shorted, wired-AND"
                      : modes == 1 << SHORT_OR  ? "shorted, wired-OR"
                      : modes == (1 << STUCK_0 | 1 << STUCK_1)
                          ? "stuck at 0 or at 1: the bus cannot tell which"
                          : "shorted, wired-AND or wired-OR";
    printf(" (%s): ", how);
    fault_found = 1;
    return 1;
}

BOOL command_survives(BYTE k, BOOL data, USHORT high);

// ---- the address test's findings, on either chip ----

// The offsets an address test writes: 0, then 1, 2, 4, ... below the top.
const BYTE MOST_OFFSETS = 19;

ULONG test_offset(BYTE i)
{
    return i == 0 ? 0 : (ULONG)1 << (i - 1);
}

// What the address test read back at each offset: the index of the offset
// whose value it holds, or NOT_OURS.
const BYTE NOT_OURS = 0xFF;
BYTE owner[MOST_OFFSETS];
BYTE expected_owner[MOST_OFFSETS];

// The owners a candidate address fault gives: each read finds the value
// of the offset that reached the same cell, the last to write it for RAM
// (last_wins), the first for flash (a programmed byte is not erased, and
// the flash layer refuses to program it again).
void predict_owners(BYTE k, BYTE count, BOOL last_wins)
{
    for (BYTE i = 0; i < count; ++i) {
        ULONG cell = through(test_offset(i), k);
        expected_owner[i] = i;
        for (BYTE j = 0; j < count; ++j) {
            if (through(test_offset(j), k) != cell)
                continue;
            if (last_wins ? j > expected_owner[i] : j < expected_owner[i])
                expected_owner[i] = j;
        }
    }
}

BOOL owners_fit(BYTE count)
{
    for (BYTE i = 0; i < count; ++i)
        if (owner[i] != expected_owner[i])
            return 0;
    return 1;
}

// "30000, 30008 and 30010 share a cell" for each cell more than one offset
// reached; base is the window's first address.
void print_sharing(ULONG base, BYTE count, int digits)
{
    BOOL first_cell = 1;
    for (BYTE j = 0; j < count; ++j) {
        BYTE members = 0;
        for (BYTE i = 0; i < count; ++i)
            members = (BYTE)(members + (owner[i] == j || (i == j && owner[i] != NOT_OURS)));
        if (members < 2 || owner[j] != j)
            continue;
        printf("%s", first_cell ? "" : "; ");
        first_cell = 0;
        BYTE shown = 0;
        for (BYTE i = 0; i < count; ++i) {
            if (owner[i] != j)
                continue;
            ++shown;
            printf("%s%s", shown == 1 ? "" : shown == members ? " and " : ", ",
                   hex(base + test_offset(i), digits));
        }
        printf(" share a cell");
    }
}

// Matches the owners seen against every candidate address fault of a bus
// of lines lines and reports. 1 if the lines are sound.
BOOL judge_address_test(BYTE chip, BYTE lines, BYTE count, BOOL last_wins, ULONG base, int digits)
{
    BOOL sound = 1;
    for (BYTE i = 0; i < count; ++i)
        sound = sound && owner[i] == i;
    if (sound)
        return 1;
    FIT fit = {0, 0, 0};
    for (BYTE k = 0; k < MOST_CANDIDATES; ++k) {
        if (!candidate_exists(k, lines) || candidate_line(k) >= lines)
            continue;
        // The flash was identified: its command cycles got through.
        if (chip == FLASH && !command_survives(k, 0, 0))
            continue;
        predict_owners(k, count, last_wins);
        if (owners_fit(count))
            fit_add(fit, k);
    }
    BOOL shared = 0;
    for (BYTE i = 0; i < count; ++i)
        shared = shared || (owner[i] != i && owner[i] != NOT_OURS);
    if (!print_named(chip, "A", fit)) {
        fault_found = 1;
        printf("UNEXPLAINED (no single line fault fits): ");
    }
    if (shared)
        print_sharing(base, count, digits);
    for (BYTE i = 0; i < count; ++i)
        if (owner[i] == NOT_OURS)
            printf("%s%s reads back none of the values written", shared || i ? "; " : "",
                   hex(base + test_offset(i), digits));
    printf("\n");
    return 0;
}

// ---- battery RAM ----

const USHORT BATTERY_SEGMENT = 0x3000;
const ULONG BATTERY_FIRST = 0x30000;
const BYTE BATTERY_ADDRESS_LINES = 16;
const BYTE BATTERY_OFFSETS = 17;  // 0 and 2^0 .. 2^15, all below 0xF000
const BYTE DATA_LINES = 8;

// Walking ones, then walking zeros.
BYTE data_pattern(BYTE i)
{
    BYTE one = (BYTE)(1 << (i % 8));
    return i < 8 ? one : (BYTE)~one;
}
const BYTE DATA_PATTERNS = 16;
BYTE data_seen[DATA_PATTERNS];

// The values of the address test, one per offset, all different.
BYTE address_value(BYTE i)
{
    return (BYTE)(0x50 + i);
}

// The data test at 0x30000; 1 if the lines are sound.
BOOL battery_data_lines()
{
    select_segment(BATTERY_SEGMENT);
    mask_interrupts();
    BYTE saved = read_at(0);
    for (BYTE i = 0; i < DATA_PATTERNS; ++i) {
        write_at(0, data_pattern(i));
        data_seen[i] = read_at(0);
    }
    write_at(0, saved);
    unmask_interrupts();

    printf("battery data lines: ");
    BOOL sound = 1;
    for (BYTE i = 0; i < DATA_PATTERNS; ++i)
        sound = sound && data_seen[i] == data_pattern(i);
    if (sound) {
        printf("ok\n");
        return 1;
    }
    // A write crosses the faulty lines into the chip and the read crosses
    // them back.
    FIT fit = {0, 0, 0};
    for (BYTE k = 0; k < DATA_LINES * MODES; ++k) {
        if (!candidate_exists(k, DATA_LINES))
            continue;
        BOOL fits = 1;
        for (BYTE i = 0; i < DATA_PATTERNS; ++i)
            fits = fits && through(through(data_pattern(i), k), k) == data_seen[i];
        if (fits)
            fit_add(fit, k);
    }
    // What was seen: the bits that never changed, or that always read alike.
    BYTE ones = 0xFF, zeros = 0xFF;
    for (BYTE i = 0; i < DATA_PATTERNS; ++i) {
        ones &= data_seen[i];
        zeros &= (BYTE)~data_seen[i];
    }
    if (print_named(BATTERY, "D", fit)) {
        BYTE line = 0;
        while (line < DATA_LINES && !(fit_lines(fit) >> line & 1))
            ++line;
        if ((ones | zeros) >> line & 1)
            printf("bit %d read %d whatever was written\n", line, (ones >> line) & 1);
        else
            printf("bits %d and %d always read alike, the %s of what was written\n", line, line + 1,
                   fit_has(fit, (BYTE)(line * MODES + SHORT_AND)) ? "AND" : "OR");
    } else {
        fault_found = 1;
        BYTE i = 0;
        while (data_seen[i] == data_pattern(i))
            ++i;
        printf("UNEXPLAINED (no single line fault fits): %s written at %s read %s\n",
               hex(data_pattern(i), 2), hex(BATTERY_FIRST, 5), hex(data_seen[i], 2));
    }
    return 0;
}

BYTE battery_saved[BATTERY_OFFSETS];

void battery_address_lines()
{
    select_segment(BATTERY_SEGMENT);
    mask_interrupts();
    for (BYTE i = 0; i < BATTERY_OFFSETS; ++i)
        battery_saved[i] = read_at((USHORT)test_offset(i));
    for (BYTE i = 0; i < BATTERY_OFFSETS; ++i)
        write_at((USHORT)test_offset(i), address_value(i));
    BYTE seen[BATTERY_OFFSETS];
    for (BYTE i = 0; i < BATTERY_OFFSETS; ++i)
        seen[i] = read_at((USHORT)test_offset(i));
    // Backwards: offsets that reached one cell saved the same byte, and
    // the first of them puts it back last.
    for (BYTE i = BATTERY_OFFSETS; i-- > 0;)
        write_at((USHORT)test_offset(i), battery_saved[i]);
    unmask_interrupts();

    for (BYTE i = 0; i < BATTERY_OFFSETS; ++i) {
        owner[i] = NOT_OURS;
        for (BYTE j = 0; j < BATTERY_OFFSETS; ++j)
            if (seen[i] == address_value(j))
                owner[i] = j;
    }
    printf("battery address lines: ");
    if (judge_address_test(BATTERY, BATTERY_ADDRESS_LINES, BATTERY_OFFSETS, 1, BATTERY_FIRST, 5))
        printf("ok\n");
}

// ---- flash ----

const BYTE FLASH_ADDRESS_LINES = 18;
const BYTE FLASH_OFFSETS = 19;  // 0 and 2^0 .. 2^17
const USHORT FLASH_SEGMENT = 0x8000;

// The parts this board is built with: their autoselect codes.
const BYTE KNOWN_PARTS[][2] = {{0x01, 0xA4}, {0x37, 0x86}, {0x89, 0x0B}};

// Programmed at the test offsets: walking ones, walking zeros, 00, 55 and
// aa; all different and none erased (ff).
const BYTE FLASH_VALUES[FLASH_OFFSETS] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFE, 0xFD,
                                          0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F, 0x00, 0x55, 0xAA};

// The sectors the test offsets fall in.
const ULONG TEST_SECTORS[3] = {0x80000, 0x90000, 0xA0000};

// Reads of the array before any command: what the data lines show.
BYTE array_seen[FLASH_OFFSETS];

// The unlock and autoselect cycles (offset, data) through candidate k
// (address: FLASH_ADDRESS_LINES lines; data: the data lines) with high
// added to the unlock offsets: 1 if the part still sees the command. The
// part decodes commands on A14..A0.
BOOL command_survives(BYTE k, BOOL data, USHORT high)
{
    const USHORT offsets[3] = {0x5555, 0x2AAA, 0x5555};
    const BYTE values[3] = {0xAA, 0x55, 0x90};
    for (BYTE c = 0; c < 3; ++c) {
        ULONG offset = (ULONG)(offsets[c] | high);
        if (data ? through(values[c], k) != values[c]
                 : (through(offset, k) & 0x7FFF) != offsets[c])
            return 0;
    }
    return 1;
}

// The part answered no command: name the lines whose fault would stop the
// unlock cycles as seen (retried: with A15 set they worked), less the data
// lines the array reads clear.
void flash_no_command(BOOL retried_ok)
{
    FIT address_fit = {0, 0, 0};
    FIT data_fit = {0, 0, 0};
    for (BYTE k = 0; k < MOST_CANDIDATES; ++k) {
        if (!candidate_exists(k, FLASH_ADDRESS_LINES))
            continue;
        if (!command_survives(k, 0, 0) && command_survives(k, 0, 0x8000) == retried_ok)
            fit_add(address_fit, k);
    }
    // A stuck data line reads the same in every byte, shorted ones alike in
    // each; the array reads tell which cannot be.
    BYTE ones = 0xFF, zeros = 0xFF, differ = 0;
    BOOL all_erased = 1;
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i) {
        BYTE b = array_seen[i];
        ones &= b;
        zeros &= (BYTE)~b;
        differ |= (BYTE)(b ^ (b >> 1));
        all_erased = all_erased && b == 0xFF;
    }
    for (BYTE k = 0; k < DATA_LINES * MODES && !retried_ok; ++k) {
        if (!candidate_exists(k, DATA_LINES) || command_survives(k, 1, 0))
            continue;
        BYTE line = candidate_line(k);
        BYTE mode = candidate_mode(k);
        BOOL possible = mode == STUCK_0   ? (zeros >> line) & 1
                        : mode == STUCK_1 ? (ones >> line) & 1
                                          : !((differ >> line) & 1);
        if (possible)
            fit_add(data_fit, k);
    }
    printf("flash address and data lines: ");
    if (retried_ok && print_named(FLASH, "A", address_fit)) {
        printf("the part takes commands at d555 and aaaa but not at 5555 and 2aaa\n");
        return;
    }
    fault_found = 1;
    BOOL first = 1;
    printf("CANDIDATES ");
    print_lines(FLASH, "A", fit_lines(address_fit), FLASH_ADDRESS_LINES, &first);
    print_lines(FLASH, "D", fit_lines(data_fit), DATA_LINES, &first);
    printf(" (each stuck or shorted would stop the unlock cycles 5555 aa, 2aaa 55; the part then "
           "answers nothing that tells them apart)%s\n",
           all_erased ? "; or no part is fitted: every read gives ff" : "");
}

BOOL known_part(const FLASH_ID& id)
{
    for (const auto& part : KNOWN_PARTS)
        if (id.manufacturer == part[0] && id.device == part[1])
            return 1;
    return 0;
}

// 1 if the part is one of the board's and may be erased.
BOOL flash_part()
{
    // A part left inside a command (a run stopped in the middle) reads its
    // array again after the reset; one in read mode ignores it.
    select_segment(FLASH_SEGMENT);
    mask_interrupts();
    write_at(0, 0xF0);
    unmask_interrupts();
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i)
        array_seen[i] = read_mem((int)(FLASH_SEGMENT + (test_offset(i) >> 16) * 0x1000),
                                 (USHORT)test_offset(i));
    FLASH_ID id;
    ReadFlashId(0, id);
    printf("flash part: ");
    if (!known_part(id)) {
        if (id.manufacturer != array_seen[0] || id.device != array_seen[1]) {
            fault_found = 1;
            printf("FAULT unexpected identifier codes: manufacturer %s, device %s; not erased\n",
                   hex(id.manufacturer, 2), hex(id.device, 2));
            printf("flash address and data lines: not tested: the part is not one of the board's\n");
            return 0;
        }
        printf("no answer to autoselect: it reads %s %s, as the array does\n",
               hex(id.manufacturer, 2), hex(id.device, 2));
        // A working part takes the same command with A15 set; a part that
        // does is held off by a line A15 touches.
        ReadFlashId(0x8000, id);
        flash_no_command(known_part(id));
        return 0;
    }
    printf("manufacturer %s, device %s", hex(id.manufacturer, 2), hex(id.device, 2));
    BOOL protected_sector = 0;
    for (BYTE s = 0; s < FLASH_SECTORS; ++s) {
        if (id.protect[s] & 1) {
            printf("%s %s", protected_sector ? "," : "; FAULT protected sectors, not erased:",
                   hex(FLASH_FIRST + (ULONG)s * 0x10000, 5));
            protected_sector = 1;
        }
    }
    printf("\n");
    if (protected_sector) {
        fault_found = 1;
        printf("flash address and data lines: not tested: a sector is protected\n");
    }
    return !protected_sector;
}

void flash_lines()
{
    BOOL erased = 1;
    for (const ULONG sector : TEST_SECTORS) {
        if (!EraseSector(sector)) {
            if (erased)
                printf("flash erase: FAULT sector");
            printf(" %s", hex(sector, 5));
            erased = 0;
        }
    }
    if (!erased) {
        fault_found = 1;
        printf(" did not erase\n");
    }
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i)
        ProgramByte(FLASH_FIRST + test_offset(i), FLASH_VALUES[i]);
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i) {
        BYTE seen = read_mem((int)(FLASH_SEGMENT + (test_offset(i) >> 16) * 0x1000),
                             (USHORT)test_offset(i));
        owner[i] = NOT_OURS;
        for (BYTE j = 0; j < FLASH_OFFSETS; ++j)
            if (seen == FLASH_VALUES[j])
                owner[i] = j;
    }
    printf("flash address and data lines: ");
    if (judge_address_test(FLASH, FLASH_ADDRESS_LINES, FLASH_OFFSETS, 0, FLASH_FIRST, 5))
        printf("ok\n");
}

}  // namespace

int main()
{
    fault_found = 0;
    if (battery_data_lines())
        battery_address_lines();
    else
        printf("battery address lines: not tested: the data lines are at fault\n");
    if (flash_part())
        flash_lines();
    printf(fault_found ? "bustest: fault found\n" : "bustest: no wiring fault found\n");
    return fault_found ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
