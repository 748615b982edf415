// Wiring faults: a broken trace between the CPU's bus and one chip (the
// flash part or the battery RAM). The chip select still comes from the
// CPU's address; what changes is what the chip sees on its own pins:
//  - an address line of the chip stuck at 0 or 1, or shorted to another of
//    its address lines (wired-AND: both read 0 unless both are driven 1;
//    wired-OR: both read 1 unless both are driven 0): a cycle lands on
//    another cell of the chip;
//  - the same on its data lines, in both directions: a write carries other
//    data into the chip, a read brings other data back to the CPU.
// Every cycle to the chip goes through it, command cycles included.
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
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace board {

struct Fault;
struct FaultSyntax;

enum class Chip : uint8_t { Flash, Battery, Last = Battery };

struct LineFault {
    enum class Mode : uint8_t { Stuck0, Stuck1, ShortAnd, ShortOr, Last = ShortOr };
    Chip chip = Chip::Flash;
    bool data = false;  // a data line D0-D7, else an address line
    uint8_t line = 0;   // its number
    Mode mode = Mode::Stuck0;
    uint8_t other = 0;  // a short: the other line, on the same bus

    bool shorted() const { return mode == Mode::ShortAnd || mode == Mode::ShortOr; }
    bool operator==(const LineFault& o) const
    {
        return chip == o.chip && data == o.data && line == o.line && mode == o.mode &&
               (!shorted() || other == o.other);
    }
};

constexpr uint32_t BATTERY_CHIP_SIZE = 0x10000;
// One fault a line at most (a later one replaces it): the flash's 26
// lines and the battery RAM's 24.
constexpr uint32_t MAX_WIRING_FAULTS = 18 + 8 + 16 + 8;
constexpr uint32_t BATTERY_TOP = 0xF000;  // the first offset the window does not decode
constexpr uint8_t BATTERY_TOP_FILL = 0xFF;

// How many lines the chip has on that bus: flash A0-A17, battery A0-A15,
// D0-D7 on both.
unsigned chip_lines(Chip chip, bool data);
const char* chip_name(Chip chip);  // "flash", "battery"

// What keeps the board from carrying the fault ("A18 is not a line of the
// flash"); empty where nothing does.
std::string line_fault_refusal(const LineFault& fault);

// The wiring of the two chips: the faults on it, and the battery chip's
// cells above the window.
class Wiring {
public:
    Wiring() : battery_top(BATTERY_CHIP_SIZE - BATTERY_TOP, BATTERY_TOP_FILL) {}

    // The offset the chip sees for the CPU's offset into its window, and
    // the byte the far side of the data lines sees (the same either way).
    uint32_t address(Chip chip, uint32_t offset) const
    {
        return faults.empty() ? offset : through(chip, false, offset);
    }
    uint8_t data(Chip chip, uint8_t value) const
    {
        return faults.empty() ? value : (uint8_t)through(chip, true, value);
    }

    // Adds a fault; one on a line that already has one replaces it.
    void add(const LineFault& fault);
    // The image keeps the top cells and the faults: they differ from a
    // board without wiring faults.
    bool in_use() const;

    std::vector<LineFault> faults;
    std::vector<uint8_t> battery_top;  // offsets BATTERY_TOP .. BATTERY_CHIP_SIZE-1

private:
    uint32_t through(Chip chip, bool data, uint32_t bits) const;
};

// The words of a wiring fault, for the fault grammar (fault_text.h):
// "line flash A16 stuck-0", "line battery D0 short-or D1". The words after
// "line" are read by parse_line_fault (FaultWordsError listing the valid
// forms on anything else) and written by line_fault_words.
Fault parse_line_fault(const FaultSyntax& syntax, const std::vector<std::string>& words);
std::string line_fault_words(const FaultSyntax& syntax, const Fault& fault);
// "flash A16", "battery D3": a line as the programs' reports name it.
std::string line_name(Chip chip, bool data, unsigned line);

}  // namespace board
