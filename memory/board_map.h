// The board as the programs see it: the windows of its two memories in the
// real-mode address space, and the command cycles of its JEDEC flash part.
// Every program, the flash layer and every help text or message that names
// a window takes it from here.
#pragma once

#include "memory_types.h"

// The battery-backed RAM: segment 0x3000, offsets 0 to 0xEFFF (0x30000 to
// 0x3EFFF); the top 4 KB of the segment is not part of the window.
const USHORT BATTERY_SEGMENT = 0x3000;
const ULONG BATTERY_FIRST = 0x30000;
const USHORT BATTERY_SIZE = 0xF000;

const ULONG BATTERY_LAST = BATTERY_FIRST + BATTERY_SIZE - 1;

// For the texts that name a window or a segment as the reports print them
// (lower-case hexadecimal, no leading zeros dropped): true where text
// begins with value in so many digits.
constexpr bool names_hex(const char* text, ULONG value, int digits)
{
    for (int k = 0; k < digits; ++k)
        if (text[k] != "0123456789abcdef"[value >> (4 * (digits - 1 - k)) & 0xF])
            return false;
    return true;
}

// "0x3000": a segment as a progress line begins with it.
constexpr bool names_segment(const char* text, USHORT segment)
{
    return text[0] == '0' && text[1] == 'x' && names_hex(text + 2, segment, 4);
}

// "30000-3efff": a window's first and last address.
constexpr bool names_window(const char* text, ULONG first, ULONG last)
{
    return names_hex(text, first, 5) && text[5] == '-' && names_hex(text + 6, last, 5);
}

// The battery window in a text, literal so that the text is one string.
#define BATTERY_WINDOW_TEXT "30000-3efff"
static_assert(names_window(BATTERY_WINDOW_TEXT, BATTERY_FIRST, BATTERY_LAST), "the battery window's text");

// The flash part: 256 KB at 0x80000 to 0xBFFFF, four 64 KB sectors, each a
// segment bank of its own (segments 0x8000, 0x9000, 0xA000, 0xB000).
const ULONG FLASH_FIRST = 0x80000;
const ULONG FLASH_LAST = 0xBFFFF;
const BYTE FLASH_SECTORS = 4;
const USHORT FLASH_SEGMENT = 0x8000;
const USHORT SECTOR_SEGMENTS = 0x1000;  // one 64 KB sector a segment apart

// The JEDEC command cycles, at offsets in the sector's own bank: the part
// decodes A14..A0 of a command cycle, so the higher address bits are
// don't-care. A command is the two unlock cycles, then its code at
// UNLOCK1; an erase is two such commands, the second's code at the sector.
const USHORT UNLOCK1 = 0x5555;
const BYTE UNLOCK1_DATA = 0xAA;
const USHORT UNLOCK2 = 0x2AAA;
const BYTE UNLOCK2_DATA = 0x55;
// A15 set in the unlock offsets: the same command to a working part.
const USHORT UNLOCK_A15 = 0x8000;

const BYTE CMD_PROGRAM = 0xA0;       // then the byte at its address
const BYTE CMD_ERASE = 0x80;         // then unlock and CMD_SECTOR_ERASE
const BYTE CMD_SECTOR_ERASE = 0x30;  // at any address of the sector
const BYTE CMD_AUTOSELECT = 0x90;    // identifier codes until CMD_RESET
const BYTE CMD_RESET = 0xF0;         // back to read mode, at any address
