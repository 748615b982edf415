// bustest's diagnosis: what the probes of one chip saw in, the single
// faults that explain it out. No bus access: the probes record each cycle
// they made (a write, a read and what it gave, a sector erase or a byte
// program through the flash layer), and the diagnosis makes the same
// cycles again on a model of the chip with each single fault in turn,
// keeping every fault whose reads match all that was seen.
//
// The family of single faults of a chip: each of its lines (address,
// data, CE#, OE#, WE#) stuck at 0, at 1, or open; each pair of its lines
// shorted, wired-AND or wired-OR; one bad cell at an offset the probes
// used (on the battery RAM a byte that may read anything, on the flash a
// cell stuck at what it holds). The model of the wiring is the board's:
// the decoder gives a chip CE# and its strobes only in its window; in a
// write the CPU drives every line; in a read the address and control
// lines, and the chip its data lines after them. An open input floats
// high; an open data line keeps, on the chip's side, what the chip last
// drove, and gives the CPU what its own side last held, the last byte on
// the bus (as on the simulated board; where instruction fetches come
// between, an open line may fit no single fault, never another line's).
// Faults that change no cycle (CE# stuck low, the RAM's OE# stuck low, the
// flash's WE# stuck low, CE# wired-AND to the RAM's OE# or to the flash's
// WE#) are not in it.
#pragma once

#include "memory.h"

enum { BATTERY_CHIP = 0, FLASH_CHIP = 1 };

enum { CYCLE_WRITE, CYCLE_READ, CYCLE_ERASE, CYCLE_PROGRAM };

// One cycle of a probe, or one flash layer operation, as it was made.
struct CYCLE {
    ULONG offset;  // into the chip's window; an erase: the sector's
    BYTE value;    // written, or what the read gave; a program: its data
    BYTE kind;
    BYTE form;     // an erase or program: 1 when made with A15 set in its unlock
};

const USHORT MOST_CYCLES = 320;

struct PROBES {
    BYTE chip;
    USHORT count;
    CYCLE cycle[MOST_CYCLES];
};

extern PROBES probes;

void probe_write(ULONG offset, BYTE value);
void probe_read(ULONG offset, BYTE value);
void probe_operation(BYTE kind, ULONG offset, BYTE value, BYTE form);

// The offsets an address test writes, by index: 0, then 1, 2, 4, ...
// below the top (the bad cells of the family are at these).
ULONG test_offset(BYTE i);

// The verdict on one chip.
struct VERDICT {
    BOOL sound;        // the sound chip explains every read
    USHORT fitting;    // how many single faults explain them
    ULONG lines;       // every line a fitting line fault involves
    ULONG common;      // the lines every fitting fault involves: at fault whichever it is
    BOOL cells;        // a bad cell is among them
    ULONG cell;        // the first such cell's offset
    BOOL part_fits;    // flash: a fitting fault reads one of the board's parts
    BYTE ways;         // a bit per way a fitting line fault breaks its lines
    ULONG shorted[2];  // the lines of the fitting shorts, wired-AND and wired-OR
    BYTE both;         // two common lines: a bit per way both may be stuck (bit 0: the first at 1, bit 1: the second)
};

// The nets of a chip's lines: address lines from bit 0, CE#, OE#, WE#
// from bit 18, D0-D7 from bit 24 (a byte on the data lines is the top
// byte of the nets).
const BYTE CONTROL_NET = 18;
const BYTE DATA_NET = 24;

// The board's flash parts, by their autoselect codes.
const BYTE KNOWN_PARTS = 3;
extern const BYTE KNOWN_CODES[KNOWN_PARTS][2];

// Matches probes against the chip's family.
void diagnose(VERDICT& verdict);

// "flash A3 (pin 9)" for each net of lines, grouped address, data, control.
void print_lines(BYTE chip, ULONG lines);
// How the common lines are broken, by the fitting faults: "stuck at 1, or
// open", "shorted, wired-OR, to battery OE# (pin 24)".
void print_ways(BYTE chip, const VERDICT& verdict);
// The pins to check that tell the listed lines apart.
void print_checks(BYTE chip, ULONG lines);
