// bustest's probes of the flash part (0x80000-0xBFFFF), and their report:
//  - a window that keeps what is written to it is plain memory, not a
//    flash part: reported, and nothing more is done there;
//  - the array at the test offsets, then the part's codes by autoselect in
//    each of the eight forms of the unlock that set A15-A17 (the part
//    decodes commands on A14-A0, so a working part answers all of them);
//  - a part identified in a form the flash layer can use (A15 only), or
//    one of the board's parts read through a line fault, goes on to its
//    lines (flash_lines.cpp). Nothing is erased on a part that is not
//    identified.
#include <stdio.h>

#include "bustest.h"

namespace bustest {

namespace {

const BYTE FLASH_OFFSETS = 19;  // 0 and 2^0 .. 2^17
const BYTE UNLOCK_FORMS = 8;    // A15, A16, A17 set or not in the unlock
const BYTE USABLE_FORMS = 2;    // the first two, A15 set or not: the forms the flash layer can use

// What autoselect reads in each form: the manufacturer's and the device's
// codes, then each sector's protection (bit 0 of the byte at 2 in the
// sector).
const BYTE CODES = 2;
const BYTE AUTOSELECT_READS = CODES + FLASH_SECTORS;
static_assert(FLASH_SECTORS == 4, "a protection read for each sector");
const ULONG AUTOSELECT_OFFSETS[AUTOSELECT_READS] = {0, 1, 0x00002, 0x10002, 0x20002, 0x30002};
BYTE autoselect_seen[UNLOCK_FORMS][AUTOSELECT_READS];

USHORT bank_segment(ULONG offset)
{
    return (USHORT)(FLASH_SEGMENT + (offset >> 16) * SECTOR_SEGMENTS);
}

void flash_write(ULONG offset, BYTE value)
{
    select_segment(bank_segment(offset));
    write_at((USHORT)offset, value);
    probe_write(offset, value);
}

// The reset to read mode, at offset 0.
void flash_reset()
{
    flash_write(0, CMD_RESET);
}

// The unlock offset of form f: A15, A16 and A17 from its bits 0, 1 and 2
// (A15 as UNLOCK_A15 sets it, the bank from bits 1 and 2).
static_assert(UNLOCK_A15 == 1u << 15, "A15 in the unlock");

ULONG form_offset(BYTE f, USHORT offset)
{
    return (ULONG)f << 15 | offset;
}

void autoselect(BYTE f)
{
    mask_interrupts();
    flash_write(form_offset(f, UNLOCK1), UNLOCK1_DATA);
    flash_write(form_offset(f, UNLOCK2), UNLOCK2_DATA);
    flash_write(form_offset(f, UNLOCK1), CMD_AUTOSELECT);
    for (BYTE r = 0; r < AUTOSELECT_READS; ++r)
        autoselect_seen[f][r] = flash_read(AUTOSELECT_OFFSETS[r]);
    // In the forms the layer can use, the byte at A1-A0 = 3 reads 00 in
    // autoselect, read with each higher address line set: a line shorted
    // to a data line would show there.
    if (f < USABLE_FORMS)
        read_above_powers(3);
    // Autoselect holds until the reset; after it the part reads its array.
    flash_reset();
    unmask_interrupts();
}

// The part took autoselect in form f: its codes are not the array's.
BOOL answered(BYTE f)
{
    return autoselect_seen[f][0] != array_seen[0] || autoselect_seen[f][1] != array_seen[1];
}

BOOL known_codes(const BYTE* c)
{
    for (BYTE p = 0; p < KNOWN_PARTS; ++p)
        if (c[0] == KNOWN_CODES[p][0] && c[1] == KNOWN_CODES[p][1])
            return 1;
    return 0;
}

// What autoselect read in each form, and the array.
void codes_seen()
{
    printf("autoselect codes");
    for (BYTE f = 0; f < UNLOCK_FORMS; ++f)
        printf(" %s", pair_text(autoselect_seen[f]));
    printf(" in the unlock forms 5555, d555, 15555 ... 3d555; the array reads %s", pair_text(array_seen));
}

// A fault that leaves the flash untested (exit status 2).
void flash_untested()
{
    fault_found = 1;
    flash_unusable = 1;
}

// The flash lines not tested, and why.
void lines_not_tested(const char* why)
{
    flash_untested();
    printf("flash lines: not tested: %s\n", why);
}

// The lines, when the part could not be identified: the diagnosis of what
// autoselect read.
void flash_unidentified()
{
    const VERDICT& v = diagnosed();
    if (v.sound || !v.fitting) {
        lines_not_tested("the part is not one of the board's, and no single line fault explains its codes");
        return;
    }
    print_verdict(FLASH_CHIP, codes_seen);
}

// A write of value at offset 0, and what a read there gives then.
BYTE write_read_back(BYTE value)
{
    flash_write(0, value);
    return flash_read(0);
}

// A flash part in read mode ignores a write that is no command; plain
// memory keeps it. A part left inside a command (a run stopped in the
// middle) reads its array again after the reset; one in read mode ignores
// it.
BOOL keeps_writes()
{
    mask_interrupts();
    flash_reset();
    BYTE first = write_read_back(0x5A);
    BYTE second = write_read_back(0xA5);
    flash_reset();
    unmask_interrupts();
    return first == 0x5A && second == 0xA5;
}

// The first of the forms the layer can use that meets the test, or
// UNLOCK_FORMS.
BYTE usable_form(BOOL (*test)(BYTE))
{
    for (BYTE f = 0; f < USABLE_FORMS; ++f)
        if (test(f))
            return f;
    return UNLOCK_FORMS;
}

BOOL identified(BYTE f)
{
    return known_codes(autoselect_seen[f]);
}

// Some form took autoselect.
BOOL any_answered()
{
    for (BYTE f = 0; f < UNLOCK_FORMS; ++f)
        if (answered(f))
            return 1;
    return 0;
}

// Every read the probes made gave ff.
BOOL every_read_ff()
{
    for (USHORT i = 0; i < probes.count; ++i)
        if (probes.cycle[i].kind == CYCLE_READ && probes.cycle[i].value != 0xFF)
            return 0;
    return 1;
}

// No part identified: why, then the lines as autoselect read them.
void no_part()
{
    flash_untested();
    if (every_read_ff())
        printf("every read gives ff: no part answers (none fitted, or a line that selects it broken); "
               "nothing erased\n");
    else
        printf(any_answered() ? "codes %s, not those of one of the board's parts; nothing erased\n"
                              : "no answer to autoselect in any unlock form: it reads %s, as the array does; "
                                "nothing erased\n",
               pair_text(autoselect_seen[0]));
    flash_unidentified();
}

// A sector reads protected (bit 0 of its byte in protect).
BOOL any_protected(const BYTE* protect)
{
    for (BYTE s = 0; s < FLASH_SECTORS; ++s)
        if (protect[s] & 1)
            return 1;
    return 0;
}

// The part identified in form: its codes and protected sectors; on to its
// lines unless a sector is protected with no line fault to explain it.
void identified_part(BYTE form)
{
    const BYTE* seen = autoselect_seen[form];
    printf("manufacturer %s, device %s", hex2(seen[0]), hex2(seen[1]));
    if (form)
        printf(" (it answers with A15 set in the unlock, d555 and aaaa, not at 5555 and 2aaa)");
    const BYTE* protect = seen + CODES;
    if (!any_protected(protect)) {
        printf("\n");
        flash_lines(form);
        return;
    }
    // A line fault can make a sector read protected: the part is tested
    // where one explains the codes (a protected sector ignores the erase
    // and the programs), blamed where none does.
    BOOL part_fault = !diagnosed().fitting;
    printf(part_fault ? "; FAULT protected sectors, not erased:" : "; sectors read protected:");
    const char* separator = "";
    for (BYTE s = 0; s < FLASH_SECTORS; ++s) {
        if (protect[s] & 1) {
            printf("%s %x", separator, FLASH_FIRST + (ULONG)s * 0x10000);
            separator = ",";
        }
    }
    if (part_fault) {
        printf("\n");
        lines_not_tested("a sector is protected");
        return;
    }
    printf(", or a line fault reads them so\n");
    flash_lines(form);
}

}  // namespace

BYTE flash_read(ULONG offset)
{
    select_segment(bank_segment(offset));
    BYTE value = read_at((USHORT)offset);
    probe_read(offset, value);
    return value;
}

void read_above_powers(BYTE low)
{
    for (BYTE k = 1; k < FLASH_OFFSETS - 1; ++k)
        flash_read((ULONG)1 << k | low);
}

void read_address_test(BYTE* seen)
{
    for (BYTE i = 0; i < FLASH_OFFSETS; ++i)
        seen[i] = flash_read(test_offset(i));
    // The second look: the byte beside each offset. After a program, a
    // line fault that moved it there moves this read too; a bad cell
    // leaves it as it was.
    read_above_powers(1);
}

void flash()
{
    probes.chip = FLASH_CHIP;
    probes.count = 0;
    printf("flash part: ");
    if (keeps_writes()) {
        printf("not a flash part: what answers at %x keeps what is written to it, as RAM does; nothing erased\n",
               FLASH_FIRST);
        lines_not_tested("there is no flash part to test them through");
        return;
    }
    read_address_test(array_seen);
    for (BYTE f = 0; f < UNLOCK_FORMS; ++f)
        autoselect(f);
    BYTE form = usable_form(identified);
    if (form < UNLOCK_FORMS) {
        identified_part(form);
        return;
    }
    // Codes that are no part's, but a part's read through a line fault: the
    // part took the command, and is tested through the form it answered.
    BYTE answered_form = usable_form(answered);
    if (answered_form < UNLOCK_FORMS) {
        const VERDICT& v = diagnosed();
        if (v.part_fits && v.fitting) {
            printf("codes %s: one of the board's parts read through a line fault\n",
                   pair_text(autoselect_seen[answered_form]));
            flash_untested();
            flash_lines(answered_form);
            return;
        }
    }
    no_part();
}

}  // namespace bustest
