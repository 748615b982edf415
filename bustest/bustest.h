// What bustest's probes of the two chips share: the outcome of the run,
// the offsets an address test uses, and the report's pieces (report.cpp).
// Each chip's probes: battery_lines.cpp, flash_part.cpp and
// flash_lines.cpp; the flow, main.cpp.
#pragma once

#include "board_map.h"
#include "diagnosis.h"
#include "memory.h"

namespace bustest {

// The run's outcome, 1 or 0 (a byte each: the narrowest store): a fault
// found; one that leaves the flash untested or its lines at fault (exit
// status 2).
extern BYTE fault_found;
extern BYTE flash_unusable;

// The most offsets an address test writes (test_offset, diagnosis.h).
const BYTE MOST_OFFSETS = 19;

// ---- the report (report.cpp) ----

// A byte in two lower-case hexadecimal digits, from one of three buffers,
// so that one printf may show three. (An address of either window is
// printed with %x: five digits, as every address there has.)
const char* hex2(BYTE value);

// Two codes as the report shows them, "01 a4": a read at offset 0 and at
// offset 1. One buffer: one pair a printf.
const char* pair_text(const BYTE* pair);

// What a pass read back at each offset: the index of the offset whose
// value it holds, or NOT_OURS.
const BYTE NOT_OURS = 0xFF;
extern BYTE owner[MOST_OFFSETS];
void find_owners(const BYTE* seen, const BYTE* values, BYTE count);

// "30000, 30008 and 30010 share a cell" for each cell more than one offset
// reached, and the offsets that read none of the values written.
void print_sharing(ULONG base, BYTE count);

// The probes just made diagnosed (diagnose): the verdict, kept until the
// next.
const VERDICT& diagnosed();

// The verdict last diagnosed on the chip's lines, "flash lines: ..." or
// "battery RAM lines: ...", then what was seen (printed by seen()), and
// the line's end.
void print_verdict(BYTE chip, void (*seen)());

// ---- the chips' probes ----

// battery_lines.cpp
void battery_lines();
// flash_part.cpp: is there a flash part, and which; on to its lines where
// it can be tested. Its reads of the flash, each probed: one; one at each
// power-of-two offset 2^1 .. 2^17 with low set in it; the reads of an
// address test, one at each test offset, kept in seen, then the second
// look (low 1: the byte beside each power-of-two offset).
void flash();
BYTE flash_read(ULONG offset);
void read_above_powers(BYTE low);
void read_address_test(BYTE* seen);
// flash_lines.cpp: the lines of a part identified (or read through a line
// fault) in unlock form form, from what the array read (array_seen).
extern BYTE array_seen[MOST_OFFSETS];
void flash_lines(BYTE form);

}  // namespace bustest
