// bustest: the board's wiring between the CPU's bus and its two memory
// chips, one chip at a time, each line named when it is at fault.
//
// Battery RAM (segment 0x3000, chip lines A0-A15, D0-D7, CE#, OE#, WE#):
//  - the bytes at offset 0 and at each power-of-two offset are read and
//    kept;
//  - data lines: walking ones and walking zeros written at 0x30000, each
//    read back after its complement has been written at 0x30001, so that
//    the bus no longer holds the value when it is read;
//  - address lines: a distinct value written at each of the offsets, all
//    read back; then again with other values written in the reverse
//    order (the second look: a line fault moves the values the same way
//    both times, a bad cell does not);
//  - the kept bytes put back, last to first, with interrupts masked from
//    the first change to the last restore. On a sound chip the battery RAM
//    is left as it was found, so bustest may run between nvfill and
//    nvcheck. Where a fault was found a byte put back may be wrong (it was
//    read through the fault): the RAM is then left changed at 0x30000, so
//    that an nvcheck after this run cannot pass, and the report says so.
//
// Flash (0x80000-0xBFFFF, chip lines A0-A17, D0-D7, CE#, OE#, WE#):
//  - a window that keeps what is written to it is plain memory, not a
//    flash part: reported, and nothing more is done there;
//  - the array at the test offsets, then the part's codes by autoselect in
//    each of the eight forms of the unlock that set A15-A17 (the part
//    decodes commands on A14-A0, so a working part answers all of them);
//  - on a part identified in a form the flash layer can use (A15 only): a
//    distinct value is programmed at offset 0 and at each power-of-two
//    offset, chosen from what each cell holds (programming only clears
//    bits), and all are read back. Of the sectors holding them (0x80000,
//    0x90000, 0xA0000) only those whose cells cannot take distinct values
//    as they are are erased first. Nothing is erased on a part that is not
//    identified.
//
// What was seen is matched against every single fault of the chip (see
// diagnosis.h), with no further bus access. Exit 0: no fault found; 1: a
// fault found, the flash sound; 2: a fault found that leaves the flash
// untested or its lines at fault (secttest would tell nothing more).
#include <stdio.h>

#include "autoselect.h"
#include "diagnosis.h"
#include "flash.h"
#include "memory.h"

namespace {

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
BOOL flash_unusable;

// The offsets an address test writes: 0, then 1, 2, 4, ... below the top.
const BYTE MOST_OFFSETS = 19;

ULONG test_offset(BYTE i)
{
    return i == 0 ? 0 : (ULONG)1 << (i - 1);
}

// What a pass read back at each offset: the index of the offset whose
// value it holds, or NOT_OURS.
const BYTE NOT_OURS = 0xFF;
BYTE owner[MOST_OFFSETS];

void find_owners(const BYTE* seen, const BYTE* values, BYTE count)
{
    for (BYTE i = 0; i < count; ++i) {
        owner[i] = NOT_OURS;
        for (BYTE j = 0; j < count; ++j)
            if (seen[i] == values[j])
                owner[i] = j;
    }
}

// "30000, 30008 and 30010 share a cell" for each cell more than one offset
// reached, and the offsets that read none of the values written.
void print_sharing(ULONG base, BYTE count, BOOL first)
{
    for (BYTE j = 0; j < count; ++j) {
        BYTE members = 0;
        for (BYTE i = 0; i < count; ++i)
            members = (BYTE)(members + (owner[i] == j));
        if (members < 2 || owner[j] != j)
            continue;
        printf("%s", first ? "" : "; ");
        first = 0;
        BYTE shown = 0;
        for (BYTE i = 0; i < count; ++i) {
            if (owner[i] != j)
                continue;
            ++shown;
            printf("%s%s", shown == 1 ? "" : shown == members ? " and " : ", ", hex(base + test_offset(i), 5));
        }
        printf(" share a cell");
    }
    for (BYTE i = 0; i < count; ++i) {
        if (owner[i] != NOT_OURS)
            continue;
        printf("%s%s reads back none of the values written", first ? "" : "; ", hex(base + test_offset(i), 5));
        first = 0;
    }
}

// The verdict on a chip's lines, then what was seen (printed by seen()).
void print_verdict(BYTE chip, const VERDICT& v, void (*seen)())
{
    if (v.sound) {
        printf("ok\n");
        return;
    }
    fault_found = 1;
    ULONG base = chip == FLASH_CHIP ? FLASH_FIRST : 0x30000;
    if (!v.fitting) {
        printf("MORE THAN ONE FAULT (no single fault fits): ");
    } else if (v.common) {
        printf("FAULT ");
        print_lines(chip, v.common);
        printf(" (");
        print_ways(chip, v);
        printf("): ");
    } else if (!v.lines) {
        printf("FAULT a bad cell at %s, not a line: no line fault reads as it does: ", hex(base + v.cell, 5));
    } else {
        printf("CANDIDATES ");
        print_lines(chip, v.lines);
        if (v.cells)
            printf(", or a bad cell at %s", hex(base + v.cell, 5));
        printf(" (each fits what was read; ");
        print_checks(chip, v.lines);
        printf("): ");
    }
    seen();
    printf("\n");
}

// ---- battery RAM ----

const BYTE BATTERY_OFFSETS = 17;  // 0 and 2^0 .. 2^15, all below 0xF000
const BYTE DATA_PATTERNS = 16;

// Walking ones, then walking zeros.
BYTE data_pattern(BYTE i)
{
    BYTE one = (BYTE)(1 << (i % 8));
    return i < 8 ? one : (BYTE)~one;
}

BYTE battery_saved[BATTERY_OFFSETS];
BYTE data_seen[DATA_PATTERNS];
BYTE first_values[BATTERY_OFFSETS];
BYTE first_seen[BATTERY_OFFSETS];
BYTE second_values[BATTERY_OFFSETS];

// The data test's first wrong read; else the address test's cells.
void battery_seen()
{
    for (BYTE i = 0; i < DATA_PATTERNS; ++i) {
        if (data_seen[i] != data_pattern(i)) {
            printf("%s written at %s read %s", hex(data_pattern(i), 2), hex(BATTERY_FIRST, 5),
                   hex(data_seen[i], 2));
            return;
        }
    }
    find_owners(first_seen, first_values, BATTERY_OFFSETS);
    print_sharing(BATTERY_FIRST, BATTERY_OFFSETS, 1);
}

void battery_write(USHORT offset, BYTE value)
{
    write_at(offset, value);
    probe_write(offset, value);
}

BYTE battery_read(USHORT offset)
{
    BYTE value = read_at(offset);
    probe_read(offset, value);
    return value;
}

void battery_lines()
{
    probes.chip = BATTERY_CHIP;
    probes.count = 0;
    select_segment(BATTERY_SEGMENT);
    mask_interrupts();
    for (BYTE i = 0; i < BATTERY_OFFSETS; ++i)
        battery_saved[i] = battery_read((USHORT)test_offset(i));
    for (BYTE i = 0; i < DATA_PATTERNS; ++i) {
        battery_write(0, data_pattern(i));
        battery_write(1, (BYTE)~data_pattern(i));
        data_seen[i] = battery_read(0);
    }
    for (BYTE i = 0; i < BATTERY_OFFSETS; ++i) {
        // All different (an odd step), and every data bit, and every pair
        // of them both ways round, takes both values beyond offset 0.
        first_values[i] = (BYTE)(0x50 + i * 0x25);
        second_values[i] = (BYTE)~first_values[i];
        battery_write((USHORT)test_offset(i), first_values[i]);
    }
    for (BYTE i = 0; i < BATTERY_OFFSETS; ++i)
        first_seen[i] = battery_read((USHORT)test_offset(i));
    for (BYTE i = BATTERY_OFFSETS; i-- > 0;)
        battery_write((USHORT)test_offset(i), second_values[i]);
    for (BYTE i = 0; i < BATTERY_OFFSETS; ++i)
        battery_read((USHORT)test_offset(i));
    // Backwards: offsets that reached one cell saved the same byte, and
    // the first of them puts it back last.
    for (BYTE i = BATTERY_OFFSETS; i-- > 0;)
        battery_write((USHORT)test_offset(i), battery_saved[i]);
    unmask_interrupts();

    VERDICT v;
    diagnose(v);
    printf("battery RAM lines: ");
    print_verdict(BATTERY_CHIP, v, battery_seen);
    if (v.sound)
        return;
    // A byte put back was read through the fault: it may be wrong, and
    // nvcheck could then pass a board that lost it. Leave one that nvcheck
    // cannot take for its pattern.
    static const BYTE MARKS[4] = {0x55, 0x00, 0xFF, 0x0F};
    select_segment(BATTERY_SEGMENT);
    for (BYTE k = 0; k < 4; ++k) {
        mask_interrupts();
        write_at(0, MARKS[k]);
        BYTE back = read_at(0);
        unmask_interrupts();
        if (back != 0xAA) {
            printf("battery RAM: left changed at %s (it reads %s): a byte put back may be wrong, so "
                   "nvcheck cannot pass after this run; run nvfill again once the board is mended\n",
                   hex(BATTERY_FIRST, 5), hex(back, 2));
            return;
        }
    }
    printf("battery RAM: a byte put back may be wrong, and none written at %s reads other than aa\n",
           hex(BATTERY_FIRST, 5));
}

// ---- flash ----

const BYTE FLASH_OFFSETS = 19;  // 0 and 2^0 .. 2^17
const BYTE UNLOCK_FORMS = 8;   // A15, A16, A17 set or not in the unlock

// Programmed at the test offsets: walking ones, walking zeros, 00, 55 and
// aa; all different and none erased (ff).
const BYTE FLASH_VALUES[FLASH_OFFSETS] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFE, 0xFD,
                                          0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F, 0x00, 0x55, 0xAA};

// The sectors the test offsets fall in.
const BYTE TEST_SECTORS = 3;

// What each test offset is programmed with: the value above where the
// cell can take it, else another it can (programming only clears bits);
// all different, none what the cell holds already.
BYTE flash_values[FLASH_OFFSETS];

BYTE array_seen[FLASH_OFFSETS];

// 2^k + 1: beside test offset k (k >= 2: 2^(k-1)), in its sector.
ULONG beside(BYTE k)
{
    return ((ULONG)1 << k) | 1;
}
BYTE codes[UNLOCK_FORMS][2];
BYTE protect[UNLOCK_FORMS][FLASH_SECTORS];
BYTE flash_seen[FLASH_OFFSETS];
BOOL lines_tested;

USHORT bank_segment(ULONG offset)
{
    return (USHORT)(FLASH_SEGMENT + (offset >> 16) * 0x1000);
}

void flash_write(ULONG offset, BYTE value)
{
    select_segment(bank_segment(offset));
    write_at((USHORT)offset, value);
    probe_write(offset, value);
}

BYTE flash_read(ULONG offset)
{
    select_segment(bank_segment(offset));
    BYTE value = read_at((USHORT)offset);
    probe_read(offset, value);
    return value;
}

// The unlock offset of form f: A15 from bit 0, the bank (A16, A17) from
// bits 1 and 2.
ULONG form_offset(BYTE f, USHORT offset)
{
    return (ULONG)(f >> 1) << 16 | (f & 1 ? 0x8000 : 0) | offset;
}

void autoselect(BYTE f)
{
    mask_interrupts();
    flash_write(form_offset(f, 0x5555), 0xAA);
    flash_write(form_offset(f, 0x2AAA), 0x55);
    flash_write(form_offset(f, 0x5555), 0x90);
    codes[f][0] = flash_read(0);
    codes[f][1] = flash_read(1);
    for (BYTE s = 0; s < FLASH_SECTORS; ++s)
        protect[f][s] = flash_read((ULONG)s << 16 | 2);
    // In the forms the layer can use, the byte at A1-A0 = 3 reads 00 in
    // autoselect, read with each higher address line set: a line shorted
    // to a data line would show there.
    for (BYTE k = 1; f < 2 && k < 18; ++k)
        flash_read(k == 1 ? 3 : (ULONG)1 << k | 3);
    // Autoselect holds until the reset; after it the part reads its array.
    flash_write(0, 0xF0);
    unmask_interrupts();
}

// The part took autoselect in form f: its codes are not the array's.
BOOL answered(BYTE f)
{
    return codes[f][0] != array_seen[0] || codes[f][1] != array_seen[1];
}

BOOL known_codes(const BYTE* c)
{
    for (BYTE p = 0; p < KNOWN_PARTS; ++p)
        if (c[0] == KNOWN_CODES[p][0] && c[1] == KNOWN_CODES[p][1])
            return 1;
    return 0;
}

void flash_seen_text()
{
    if (lines_tested) {
        find_owners(flash_seen, flash_values, FLASH_OFFSETS);
        BOOL shared = 0;
        for (BYTE i = 0; i < FLASH_OFFSETS; ++i)
            shared = shared || owner[i] != i;
        if (shared) {
            print_sharing(FLASH_FIRST, FLASH_OFFSETS, 1);
            return;
        }
        printf("the values programmed read back as written");
        return;
    }
    printf("autoselect codes");
    for (BYTE f = 0; f < UNLOCK_FORMS; ++f)
        printf(" %s %s", hex(codes[f][0], 2), hex(codes[f][1], 2));
    printf(" in the unlock forms 5555, d555, 15555 ... 3d555; the array reads %s %s", hex(array_seen[0], 2),
           hex(array_seen[1], 2));
}

// The lines, when the part could not be identified: the diagnosis of what
// autoselect read.
void flash_unidentified()
{
    VERDICT v;
    diagnose(v);
    printf("flash lines: ");
    if (v.sound || !v.fitting) {
        fault_found = 1;
        printf("not tested: the part is not one of the board's, and no single line fault explains its codes\n");
        return;
    }
    print_verdict(FLASH_CHIP, v, flash_seen_text);
}

// Chooses flash_values from what the array reads showed, a sector of
// erased (a bit per sector) counted as erased. Gives the sector of an
// offset no value is left for, or TEST_SECTORS where every one has its own.
BYTE choose_values(BYTE erased)
{
    BYTE used[32] = {0};
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i) {
        BYTE sector = (BYTE)(test_offset(i) >> 16);
        BYTE held = erased >> sector & 1 ? 0xFF : array_seen[i];
        BYTE v = FLASH_VALUES[i];
        for (USHORT tries = 0;; ++tries, v = (BYTE)(v - 1)) {
            if (tries == 256)
                return sector;
            if (!(v & ~held) && v != held && v != 0xFF && !(used[v >> 3] >> (v & 7) & 1))
                break;
        }
        flash_values[i] = v;
        used[v >> 3] = (BYTE)(used[v >> 3] | 1 << (v & 7));
    }
    return TEST_SECTORS;
}

void flash_lines(BYTE form)
{
    // The first sector, which holds 17 of the offsets, is erased unless
    // each of them can take its walking one or zero as it is (an erased
    // part: no erase); the other two, one offset each, only where no
    // value is left for it. After secttest (aa and 55): one erase.
    BYTE erased = 0;
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i) {
        BYTE held = array_seen[i];
        if (test_offset(i) >> 16 == 0 && ((FLASH_VALUES[i] & ~held) || FLASH_VALUES[i] == held))
            erased = 1;
    }
    for (BYTE sector; (sector = choose_values(erased)) < TEST_SECTORS;)
        erased = (BYTE)(erased | 1 << sector);
    unlock_high = form & 1 ? 0x8000 : 0;
    for (BYTE sector = 0; sector < TEST_SECTORS; ++sector) {
        if (!(erased >> sector & 1))
            continue;
        ULONG offset = (ULONG)sector << 16;
        BOOL done = EraseSector(FLASH_FIRST + offset);
        probe_operation(CYCLE_ERASE, offset, 0, (BYTE)(form & 1));
        if (!done) {
            fault_found = 1;
            printf("flash erase: FAULT sector %s did not erase\n", hex(FLASH_FIRST + offset, 5));
        }
    }
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i) {
        ProgramBits(FLASH_FIRST + test_offset(i), flash_values[i]);
        probe_operation(CYCLE_PROGRAM, test_offset(i), flash_values[i], (BYTE)(form & 1));
    }
    unlock_high = 0;
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i)
        flash_seen[i] = flash_read(test_offset(i));
    // The second look: the byte beside each offset, not programmed. A line
    // fault that moved a program there moves this read too; a bad cell
    // leaves it as it was.
    for (BYTE k = 1; k < FLASH_OFFSETS - 1; ++k)
        flash_read(beside(k));
    lines_tested = 1;
    VERDICT v;
    diagnose(v);
    printf("flash lines: ");
    if (v.sound) {
        printf("ok\n");
        return;
    }
    // A bad cell alone leaves the part to secttest, which tests its cells.
    if (!v.fitting || v.lines)
        flash_unusable = 1;
    print_verdict(FLASH_CHIP, v, flash_seen_text);
}

void flash()
{
    probes.chip = FLASH_CHIP;
    probes.count = 0;
    lines_tested = 0;
    // A part left inside a command (a run stopped in the middle) reads its
    // array again after the reset; one in read mode ignores it.
    mask_interrupts();
    flash_write(0, 0xF0);
    // A flash part in read mode ignores a write that is no command; plain
    // memory keeps it.
    flash_write(0, 0x5A);
    BYTE first = flash_read(0);
    flash_write(0, 0xA5);
    BYTE second = flash_read(0);
    flash_write(0, 0xF0);
    unmask_interrupts();
    printf("flash part: ");
    if (first == 0x5A && second == 0xA5) {
        fault_found = 1;
        flash_unusable = 1;
        printf("not a flash part: what answers at %s keeps what is written to it, as RAM does; nothing erased\n",
               hex(FLASH_FIRST, 5));
        printf("flash lines: not tested: there is no flash part to test them through\n");
        return;
    }
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i)
        array_seen[i] = flash_read(test_offset(i));
    for (BYTE k = 1; k < FLASH_OFFSETS - 1; ++k)
        flash_read(beside(k));
    for (BYTE f = 0; f < UNLOCK_FORMS; ++f)
        autoselect(f);
    // The form the layer can use (A15 set or not), where the part answered.
    BYTE form = UNLOCK_FORMS;
    for (BYTE f = 0; f < 2 && form == UNLOCK_FORMS; ++f)
        if (known_codes(codes[f]))
            form = f;
    BOOL all_ff = 1;
    for (USHORT i = 0; i < probes.count; ++i)
        all_ff = all_ff && (probes.cycle[i].kind != CYCLE_READ || probes.cycle[i].value == 0xFF);
    // Codes that are no part's, but a part's read through a line fault: the
    // part took the command, and is tested through the form it answered.
    BYTE answered_form = UNLOCK_FORMS;
    for (BYTE f = 0; f < 2 && answered_form == UNLOCK_FORMS; ++f)
        if (answered(f))
            answered_form = f;
    if (form == UNLOCK_FORMS && answered_form < UNLOCK_FORMS) {
        VERDICT v;
        diagnose(v);
        if (v.part_fits && v.fitting) {
            printf("codes %s %s: one of the board's parts read through a line fault\n", hex(codes[answered_form][0], 2),
                   hex(codes[answered_form][1], 2));
            fault_found = 1;
            flash_unusable = 1;
            flash_lines(answered_form);
            return;
        }
    }
    if (form == UNLOCK_FORMS) {
        fault_found = 1;
        flash_unusable = 1;
        BOOL any_answer = 0;
        for (BYTE f = 0; f < UNLOCK_FORMS; ++f)
            any_answer = any_answer || answered(f);
        if (all_ff)
            printf("every read gives ff: no part answers (none fitted, or a line that selects it broken); "
                   "nothing erased\n");
        else if (!any_answer)
            printf("no answer to autoselect in any unlock form: it reads %s %s, as the array does; nothing erased\n",
                   hex(codes[0][0], 2), hex(codes[0][1], 2));
        else
            printf("codes %s %s, not those of one of the board's parts; nothing erased\n", hex(codes[0][0], 2),
                   hex(codes[0][1], 2));
        flash_unidentified();
        return;
    }
    printf("manufacturer %s, device %s", hex(codes[form][0], 2), hex(codes[form][1], 2));
    if (form)
        printf(" (it answers with A15 set in the unlock, d555 and aaaa, not at 5555 and 2aaa)");
    BYTE protected_sectors = 0;
    for (BYTE s = 0; s < FLASH_SECTORS; ++s)
        if (protect[form][s] & 1)
            protected_sectors = (BYTE)(protected_sectors | 1 << s);
    // A line fault can make a sector read protected: the part is tested
    // where one explains the codes (a protected sector ignores the erase
    // and the programs), blamed where none does.
    BOOL part_fault = 0;
    if (protected_sectors) {
        VERDICT v;
        diagnose(v);
        part_fault = !v.fitting;
        printf(part_fault ? "; FAULT protected sectors, not erased:" : "; sectors read protected:");
        BOOL first = 1;
        for (BYTE s = 0; s < FLASH_SECTORS; ++s) {
            if (protected_sectors >> s & 1) {
                printf("%s %s", first ? "" : ",", hex(FLASH_FIRST + (ULONG)s * 0x10000, 5));
                first = 0;
            }
        }
        if (!part_fault)
            printf(", or a line fault reads them so");
    }
    printf("\n");
    if (part_fault) {
        fault_found = 1;
        flash_unusable = 1;
        printf("flash lines: not tested: a sector is protected\n");
        return;
    }
    flash_lines(form);
}

}  // namespace

int main()
{
    fault_found = 0;
    flash_unusable = 0;
    battery_lines();
    flash();
    printf(fault_found ? "bustest: fault found\n" : "bustest: no wiring fault found\n");
    return flash_unusable ? STATUS_FLASH_UNUSABLE : fault_found ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
