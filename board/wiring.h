// Wiring faults: a broken trace between the CPU's bus and one chip (the
// flash part or the battery RAM), on any of the chip's lines: its address
// lines, its data lines and its three control lines CE#, OE#, WE#.
//
// How the board drives a chip. The board's decoder selects a chip for the
// cycles in its window only: CE# low, and the CPU's read strobe on OE# or
// its write strobe on WE#, each gated by the same select, so that a chip
// sees no cycle outside its window whatever is wrong with its lines. In a
// write cycle the CPU drives every line of the chip; in a read cycle it
// drives the address and control lines, and the chip, having decoded
// them, drives the data lines.
//
// A fault on a line:
//  - stuck at 0 or at 1: the line holds that level whoever drives it;
//  - open (the trace broken): an input of the chip (an address or control
//    line) floats high, as these parts' inputs do, so it reads as stuck at
//    1; a data line keeps on each side of the break the last level driven
//    there: the chip latches in a write what it last drove itself, the CPU
//    reads in a read the last level on its own side of the bus;
//  - two lines shorted, wired-AND (a driven 0 wins) or wired-OR (a driven
//    1 wins): in a write both levels are driven and both lines take the
//    joint level; in a read a short to a data line leaves the address and
//    control lines as driven (the chip drives its data only after it has
//    them) and gives the CPU the joint level of that data line and the
//    line it is shorted to.
//
// What the chip does with its control lines, as its datasheet says:
//  - the flash part: CE# high, nothing; OE# low, a read (OE# low also
//    inhibits any write); else WE# low, a write (a command cycle);
//  - the battery RAM: CE# high, nothing; WE# low, a write (the data pins
//    as they are: in a read cycle nothing drives them, they float high);
//    else OE# low, a read.
// A chip that drives nothing leaves the CPU reading the open bus, ff.
//
// A fault that changes no cycle the CPU can make is refused, said why:
// CE# stuck low on either chip (the decoder's gated strobes already make
// every cycle in the window), OE# stuck low on the RAM (its WE# overrides
// OE#), WE# stuck low on the flash (OE# low inhibits the write in every
// read), CE# wired-AND to OE# on the RAM and CE# wired-AND to WE# on the
// flash (the joint level is what each chip does anyway).
//
// The battery RAM is a 64 KB chip (A0-A15) of which the board decodes only
// the window 0x30000-0x3EFFF, its offsets 0x0000-0xEFFF. The 4 KB above,
// offsets 0xF000-0xFFFF, are real cells of the same chip that only a
// faulty address line reaches. They are battery-backed like the rest:
// they keep their contents across a power cycle while the battery is
// good. A new board's hold ff; a dead battery (the whole window lost)
// leaves them reading ff again, the chip's power-up fill in this model.
// The board image keeps them only where they are not all ff or the board
// has a wiring fault, so an image of a board without wiring faults is the
// same as before they existed.
//
// Packages. The flash part is in the JEDEC 32-pin package of a byte-wide
// flash of this size; the battery RAM in the JEDEC 32-pin package of a
// byte-wide SRAM, its pin 2 (A16 on larger parts) not connected and CE2
// (pin 30) tied high on the board. Neighbouring pins are where solder
// bridges happen.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "address_map.h"

namespace board {

enum class Chip : uint8_t { Flash, Battery, Last = Battery };

// The lines of a chip: address A0.., data D0-D7, control CE#, OE#, WE#.
enum class Bus : uint8_t { Address, Data, Control, Last = Control };
enum ControlLine : uint8_t { CE = 0, OE = 1, WE = 2 };

struct LineFault {
    enum class Mode : uint8_t { Stuck0, Stuck1, ShortAnd, ShortOr, Open, Last = Open };
    Chip chip = Chip::Flash;
    Bus bus = Bus::Address;
    uint8_t line = 0;  // its number on its bus (control: ControlLine)
    Mode mode = Mode::Stuck0;
    Bus other_bus = Bus::Address;  // a short: the other line
    uint8_t other = 0;

    bool shorted() const { return mode == Mode::ShortAnd || mode == Mode::ShortOr; }
    bool operator==(const LineFault& o) const
    {
        return chip == o.chip && bus == o.bus && line == o.line && mode == o.mode &&
               (!shorted() || (other_bus == o.other_bus && other == o.other));
    }
};

constexpr uint32_t BATTERY_CHIP_SIZE = 0x10000;
// One fault a line at most (a later one replaces it): the flash's 29
// lines and the battery RAM's 27.
constexpr uint32_t MAX_WIRING_FAULTS = 18 + 8 + 3 + 16 + 8 + 3;
constexpr uint32_t BATTERY_TOP = BATTERY_SIZE;  // the first offset the window does not decode
constexpr uint8_t BATTERY_TOP_FILL = 0xFF;

// How many lines the chip has on that bus: flash A0-A17, battery A0-A15,
// D0-D7 and CE#, OE#, WE# on both.
unsigned chip_lines(Chip chip, Bus bus);
const char* chip_name(Chip chip);  // "flash", "battery"
// "A16", "D3", "WE#".
std::string line_word(Bus bus, unsigned line);

// The package pin of a line, 1..32.
unsigned package_pin(Chip chip, Bus bus, unsigned line);
// Every pair of lines on neighbouring pins of the chip's package, each
// once, lower pin first.
struct LinePair {
    Bus bus;
    uint8_t line;
    Bus other_bus;
    uint8_t other;
};
std::vector<LinePair> neighbouring_lines(Chip chip);

// What keeps the board from carrying the fault ("A18 is not a line of the
// flash", "changes no cycle: ..."); empty where nothing does.
std::string line_fault_refusal(const LineFault& fault);

// The pins of a chip as one cycle leaves them: the address it decodes, the
// data on its pins, its control lines (true: high, inactive).
struct ChipPins {
    uint32_t address = 0;
    uint8_t data = 0;
    bool ce = true, oe = true, we = true;
};

// The wiring of the two chips: the faults on it, the levels open data
// lines keep, and the battery chip's cells above the window.
class Wiring {
public:
    Wiring() : battery_top(BATTERY_CHIP_SIZE - BATTERY_TOP, BATTERY_TOP_FILL) {}

    bool faulty(Chip chip) const { return !faults.empty() && has_faults(chip); }

    // A write cycle of the CPU at offset into the chip's window: the pins
    // the chip sees.
    ChipPins write_pins(Chip chip, uint32_t offset, uint8_t value) const;
    // A read cycle: the pins the chip sees before it drives its data.
    ChipPins read_pins(Chip chip, uint32_t offset) const;
    // What the CPU reads in that cycle of what the chip drove (driven:
    // false where it drives nothing); bus_held is the last byte on the
    // CPU's side of the bus. Notes what open data lines keep.
    uint8_t read_data(Chip chip, uint32_t offset, bool driven, uint8_t value, uint8_t bus_held);
    // The chip's data pins in a read cycle in which it drives nothing: what
    // a write it takes then stores.
    uint8_t floating_data(Chip chip, uint32_t offset)
    {
        return read_data(chip, offset, false, 0xFF, chip_held_[(int)chip]);
    }

    // Adds a fault; one on a line that already has one replaces it.
    void add(const LineFault& fault);
    // The image keeps the top cells and the faults: they differ from a
    // board without wiring faults.
    bool in_use() const;

    std::vector<LineFault> faults;
    std::vector<uint8_t> battery_top;  // offsets BATTERY_TOP .. BATTERY_CHIP_SIZE-1

private:
    bool has_faults(Chip chip) const;
    uint64_t cpu_lines(Chip chip, uint32_t offset, uint8_t value, bool write) const;
    uint8_t chip_held_[2] = {0, 0};  // the chip's side of its open data lines
};

// The words of a line and of how it is broken, for the fault grammar
// (fault_text.h reads and writes a wiring fault with them): "A16", "D3"
// or "WE#" (false for anything else), and "stuck-0" ... "open".
bool read_line(const std::string& word, Bus* bus, unsigned* line);
const char* mode_word(LineFault::Mode mode);
bool read_mode(const std::string& word, LineFault::Mode* mode);
// "flash A16", "battery WE#": a line as the programs' reports name it.
std::string line_name(Chip chip, Bus bus, unsigned line);

}  // namespace board
