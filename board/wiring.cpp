/*
 * Works out what a chip and the CPU see of a bus cycle when traces to the flash or the battery RAM
 * are broken. cpu_lines lays a cycle's levels out as one 64-bit vector, the entries of faults
 * change it one after another, and pins_of turns the result into ChipPins. A write needs
 * write_pins alone; a read takes read_pins for what the chip decodes, then read_data for what
 * comes back, which also records in chip_held_ what open data lines keep for later cycles. The
 * other functions name lines and modes, find package pins and refuse faults that cannot be fitted.
 */
#include "wiring.h"

#include <algorithm>
#include <iterator>

namespace board {

namespace {

// Indexed by LineFault::Mode in mode_word and read_mode, so the words must stay in the order of
// the enum.
const char* const MODE_WORDS[] = {"stuck-0", "stuck-1", "short-and", "short-or", "open"};
// Indexed by ControlLine: CE#, OE#, WE# are 0, 1, 2.
const char* const CONTROL_WORDS[] = {"CE#", "OE#", "WE#"};

// A chip's lines as one vector of levels: address lines from bit 0, data
// lines from bit 24, CE#, OE#, WE# from bit 32.
constexpr unsigned DATA_BIT = 24;
constexpr unsigned CONTROL_BIT = 32;

unsigned net(Bus bus, unsigned line)
{
    return bus == Bus::Address ? line : bus == Bus::Data ? DATA_BIT + line : CONTROL_BIT + line;
}

// Shifts a 64-bit one because the control lines lie above bit 31, out of reach of a plain int.
uint64_t bit(unsigned n)
{
    return (uint64_t)1 << n;
}

uint64_t control_levels(bool ce, bool oe, bool we)
{
    return (ce ? bit(CONTROL_BIT + CE) : 0) | (oe ? bit(CONTROL_BIT + OE) : 0) |
           (we ? bit(CONTROL_BIT + WE) : 0);
}

ChipPins pins_of(Chip chip, uint64_t levels)
{
    ChipPins p;
    // Keeps only the address lines the chip has: the mask is 0x3FFFF for the flash and 0xFFFF for
    // the battery RAM. On the RAM, offset 0x7000 with A15 stuck at 1 thus decodes as 0xF000, a
    // cell above the window.
    p.address = (uint32_t)(levels & (bit(chip_lines(chip, Bus::Address)) - 1));
    p.data = (uint8_t)(levels >> DATA_BIT);
    p.ce = levels & bit(CONTROL_BIT + CE);
    p.oe = levels & bit(CONTROL_BIT + OE);
    p.we = levels & bit(CONTROL_BIT + WE);
    return p;
}

// Gives both lines of a short the same level. With A0 at 1 and A1 at 0, ShortAnd clears both and
// ShortOr sets both.
uint64_t joint(uint64_t levels, const LineFault& f)
{
    uint64_t a = bit(net(f.bus, f.line)), b = bit(net(f.other_bus, f.other));
    bool level = f.mode == LineFault::Mode::ShortAnd ? (levels & a) && (levels & b)
                                                     : (levels & a) || (levels & b);
    return level ? levels | a | b : levels & ~(a | b);
}

// The pins of each package, 1 to 32; NONE where the pin is no line of
// the chip (power, not connected, CE2 tied high).
struct PinLine {
    Bus bus;
    uint8_t line;
};
constexpr PinLine NONE = {Bus::Last, 0xFF};
constexpr PinLine A(uint8_t n) { return {Bus::Address, n}; }
constexpr PinLine D(uint8_t n) { return {Bus::Data, n}; }
constexpr PinLine C(uint8_t n) { return {Bus::Control, n}; }

// Entry k is pin k + 1. The packages differ in places: pin 29 is A14 on the flash and WE# on the
// battery RAM.
const PinLine FLASH_PINS[32] = {
    NONE,  A(16), A(15), A(12), A(7),  A(6),  A(5),  A(4),  A(3),  A(2), A(1),  A(0), D(0),  D(1),  D(2),  NONE,
    D(3),  D(4),  D(5),  D(6),  D(7),  C(CE), A(10), C(OE), A(11), A(9), A(8),  A(13), A(14), A(17), C(WE), NONE,
};
const PinLine BATTERY_PINS[32] = {
    NONE,  NONE,  A(14), A(12), A(7),  A(6),  A(5),  A(4),  A(3),  A(2), A(1),  A(0), D(0),  D(1),  D(2),  NONE,
    D(3),  D(4),  D(5),  D(6),  D(7),  C(CE), A(10), C(OE), A(11), A(9), A(8),  A(13), C(WE), NONE,  A(15), NONE,
};

const PinLine* package(Chip chip)
{
    return chip == Chip::Flash ? FLASH_PINS : BATTERY_PINS;
}

}  // namespace

unsigned chip_lines(Chip chip, Bus bus)
{
    if (bus == Bus::Data)
        return 8;
    if (bus == Bus::Control)
        return 3;
    return chip == Chip::Flash ? 18 : 16;
}

const char* chip_name(Chip chip)
{
    return chip == Chip::Flash ? "flash" : "battery";
}

std::string line_word(Bus bus, unsigned line)
{
    if (bus == Bus::Control)
        return line < 3 ? CONTROL_WORDS[line] : "C" + std::to_string(line);
    return std::string(bus == Bus::Data ? "D" : "A") + std::to_string(line);
}

// Checks the form of the word, not whether a chip has the line: "A99" is accepted here and refused
// by line_fault_refusal. The outputs are written only on success.
bool read_line(const std::string& word, Bus* bus, unsigned* line)
{
    for (unsigned k = 0; k < 3; ++k) {
        if (word == CONTROL_WORDS[k]) {
            *bus = Bus::Control;
            *line = k;
            return true;
        }
    }
    if (word.size() < 2 || word.size() > 3 || (word[0] != 'A' && word[0] != 'D'))
        return false;
    unsigned n = 0;
    for (size_t k = 1; k < word.size(); ++k) {
        if (word[k] < '0' || word[k] > '9')
            return false;
        n = n * 10 + (unsigned)(word[k] - '0');
    }
    // Each line has one spelling, so "A05" is refused while "A0" and "A10" pass.
    if (word.size() == 3 && word[1] == '0')
        return false;
    *bus = word[0] == 'D' ? Bus::Data : Bus::Address;
    *line = n;
    return true;
}

const char* mode_word(LineFault::Mode mode)
{
    return MODE_WORDS[(int)mode];
}

bool read_mode(const std::string& word, LineFault::Mode* mode)
{
    // The search value is a std::string, so the words are compared by their text and not by
    // pointer.
    const char* const* found = std::find(std::begin(MODE_WORDS), std::end(MODE_WORDS), word);
    if (found == std::end(MODE_WORDS))
        return false;
    *mode = (LineFault::Mode)(found - std::begin(MODE_WORDS));
    return true;
}

std::string line_name(Chip chip, Bus bus, unsigned line)
{
    return std::string(chip_name(chip)) + " " + line_word(bus, line);
}

// Returns 0 for a line the package does not carry, such as A16 on the battery RAM.
unsigned package_pin(Chip chip, Bus bus, unsigned line)
{
    const PinLine* pins = package(chip);
    for (unsigned k = 0; k < 32; ++k)
        if (pins[k].bus == bus && pins[k].line == line)
            return k + 1;
    return 0;
}

std::vector<LinePair> neighbouring_lines(Chip chip)
{
    const PinLine* pins = package(chip);
    std::vector<LinePair> pairs;
    // Pins 1-16 run down one side, 17-32 up the other.
    for (unsigned k = 0; k + 1 < 32; ++k) {
        if (k == 15 || pins[k].bus == Bus::Last || pins[k + 1].bus == Bus::Last)
            continue;
        pairs.push_back({pins[k].bus, pins[k].line, pins[k + 1].bus, pins[k + 1].line});
    }
    return pairs;
}

std::string line_fault_refusal(const LineFault& fault)
{
    // Comes first because the checks below choose names and line counts by these values.
    if (fault.chip > Chip::Last || fault.mode > LineFault::Mode::Last || fault.bus > Bus::Last ||
        (fault.shorted() && fault.other_bus > Bus::Last))
        return "is no wiring fault";
    const char* chip = chip_name(fault.chip);
    if (fault.line >= chip_lines(fault.chip, fault.bus))
        return line_word(fault.bus, fault.line) + " is not a line of the " + chip;
    if (fault.shorted()) {
        if (fault.other >= chip_lines(fault.chip, fault.other_bus))
            return line_word(fault.other_bus, fault.other) + " is not a line of the " + chip;
        if (fault.other == fault.line && fault.other_bus == fault.bus)
            return "a line cannot be shorted to itself";
    }
    // Faults no cycle of the CPU can tell from a sound board.
    bool flash = fault.chip == Chip::Flash;
    auto control = [&](Bus bus, unsigned line, unsigned which) { return bus == Bus::Control && line == which; };
    // A short may name its two lines in either order, so both are tried.
    auto pair = [&](unsigned x, unsigned y) {
        return (control(fault.bus, fault.line, x) && control(fault.other_bus, fault.other, y)) ||
               (control(fault.bus, fault.line, y) && control(fault.other_bus, fault.other, x));
    };
    const char* none = "changes no cycle the CPU can make: ";
    if (fault.mode == LineFault::Mode::Stuck0 && control(fault.bus, fault.line, CE))
        return std::string(none) + "the board's decoder gives the chip its strobes only in its window, "
                                   "where CE# is low anyway";
    if (!flash && fault.mode == LineFault::Mode::Stuck0 && control(fault.bus, fault.line, OE))
        return std::string(none) + "the RAM's WE# overrides OE# in a write, and a read has OE# low anyway";
    if (flash && fault.mode == LineFault::Mode::Stuck0 && control(fault.bus, fault.line, WE))
        return std::string(none) + "OE# low inhibits the part's writes in every read, and a write has WE# "
                                   "low anyway";
    // The other pairing is a real fault on each chip. On the flash, CE# joined to OE# pulls OE#
    // low in a write, which inhibits it; on the RAM, CE# joined to WE# makes a write of every
    // read.
    if (fault.mode == LineFault::Mode::ShortAnd && pair(CE, flash ? WE : OE))
        return std::string(none) + "CE# is low in every cycle, so the joint level is the other line's own";
    return "";
}

bool Wiring::has_faults(Chip chip) const
{
    return std::any_of(faults.begin(), faults.end(), [&](const LineFault& f) { return f.chip == chip; });
}

// The levels the CPU and the board drive in a cycle at offset: in a read,
// the data lines are not driven (left 0 here; only the chip drives them).
uint64_t Wiring::cpu_lines(Chip, uint32_t offset, uint8_t value, bool write) const
{
    // CE# is low in both kinds of cycle; a read has OE# low and WE# high, a write the reverse. The
    // offset is not masked, so it must stay below bit 24, where the data lines begin.
    return offset | (write ? (uint64_t)value << DATA_BIT : 0) | control_levels(false, write, !write);
}

// One fault on lines that are driven: stuck, open (an open line at
// open_high, or low) or shorted to another driven line.
static uint64_t driven_through(uint64_t levels, const LineFault& f, bool open_high)
{
    uint64_t mask = bit(net(f.bus, f.line));
    switch (f.mode) {
    case LineFault::Mode::Stuck0:
        return levels & ~mask;
    case LineFault::Mode::Stuck1:
        return levels | mask;
    case LineFault::Mode::Open:
        return open_high ? levels | mask : levels & ~mask;
    case LineFault::Mode::ShortAnd:
    case LineFault::Mode::ShortOr:
        return joint(levels, f);
    }
    return levels;
}

ChipPins Wiring::write_pins(Chip chip, uint32_t offset, uint8_t value) const
{
    uint64_t levels = cpu_lines(chip, offset, value, true);
    // Each fault acts on the levels the earlier ones left, so the order of the list matters where
    // two faults share a line.
    for (const LineFault& f : faults) {
        // The chip's side of an open data line keeps what the chip last
        // drove; an input floats high.
        if (f.chip == chip)
            levels = driven_through(levels, f, f.bus != Bus::Data || (chip_held_[(int)chip] >> f.line & 1));
    }
    return pins_of(chip, levels);
}

ChipPins Wiring::read_pins(Chip chip, uint32_t offset) const
{
    uint64_t levels = cpu_lines(chip, offset, 0, false);
    for (const LineFault& f : faults) {
        // A data line is not driven yet: a line shorted to it keeps its
        // level.
        if (f.chip == chip && f.bus != Bus::Data && !(f.shorted() && f.other_bus == Bus::Data))
            levels = driven_through(levels, f, true);
    }
    return pins_of(chip, levels);
}

// Starts from the byte the chip drives, or OPEN_BUS, and applies the faults that touch a data
// line; those on address and control lines alone have already acted in read_pins.
uint8_t Wiring::read_data(Chip chip, uint32_t offset, bool driven, uint8_t value, uint8_t bus_held)
{
    uint64_t cpu = 0;
    {
        ChipPins p = read_pins(chip, offset);
        // Taken after the address and control faults, so a data line shorted to A0 meets the level
        // A0 really has, for instance 1 if A0 is stuck there.
        cpu = p.address | control_levels(p.ce, p.oe, p.we);
    }
    // What the chip drives, or the open bus where it drives nothing.
    uint8_t data = driven ? value : OPEN_BUS;
    // Saved before any fault changes data, because the chip's side of a break holds what the chip
    // itself drove.
    uint8_t chip_side = data;
    for (const LineFault& f : faults) {
        if (f.chip != chip)
            continue;
        bool on_data = f.bus == Bus::Data;
        bool other_data = f.shorted() && f.other_bus == Bus::Data;
        if (!on_data && !other_data)
            continue;
        // Stays 0 when the data line is only the second line of a short; the short's own case
        // works out its bit instead.
        uint8_t mask = on_data ? (uint8_t)(1u << f.line) : 0;
        switch (f.mode) {
        case LineFault::Mode::Stuck0:
            data &= (uint8_t)~mask;
            break;
        case LineFault::Mode::Stuck1:
            data |= mask;
            break;
        case LineFault::Mode::Open:
            // bus_held stands for the reader's side of the break: the CPU's last byte in a normal
            // read, but the chip's own held levels when floating_data calls.
            data = (uint8_t)((data & ~mask) | (bus_held & mask));
            break;
        case LineFault::Mode::ShortAnd:
        case LineFault::Mode::ShortOr: {
            uint64_t levels = cpu | (uint64_t)data << DATA_BIT;
            if (!driven && on_data && other_data)
                break;  // neither is driven: both read high
            // The undriven data line follows its partner whether the short is wired-AND or
            // wired-OR. With D0 shorted to A0 and A0 at 0, an open bus of ff reads as fe.
            if (!driven) {
                // Only the other line drives the joint net.
                unsigned d = on_data ? f.line : f.other;
                Bus ob = on_data ? f.other_bus : f.bus;
                unsigned o = on_data ? f.other : f.line;
                bool level = levels & bit(net(ob, o));
                data = level ? (uint8_t)(data | 1u << d) : (uint8_t)(data & ~(1u << d));
                break;
            }
            // Only the data byte is taken from the joint levels; the chip has decoded its address
            // by now, so the other line's new level is not passed on. D0 at 1 wired-AND to A0 at 0
            // reads as 0.
            levels = joint(levels, f);
            data = (uint8_t)(levels >> DATA_BIT);
            break;
        }
        }
    }
    // A cycle in which the chip drives nothing leaves its held levels alone, so a later write
    // still finds the last byte it drove on open lines.
    if (driven)
        chip_held_[(int)chip] = chip_side;
    return data;
}

// Matches on the first line only: a short from A0 to A1 and a stuck A1 can stand together. The new
// fault goes to the end and so acts last. The line numbers are not checked here; that is the work
// of line_fault_refusal.
void Wiring::add(const LineFault& fault)
{
    faults.erase(std::remove_if(faults.begin(), faults.end(),
                                [&](const LineFault& f) {
                                    return f.chip == fault.chip && f.bus == fault.bus &&
                                           f.line == fault.line;
                                }),
                 faults.end());
    faults.push_back(fault);
}

// Cells above the window can differ from the fill after the last fault is gone, so they are looked
// at as well as the fault list.
bool Wiring::in_use() const
{
    return !faults.empty() || std::any_of(battery_top.begin(), battery_top.end(),
                                          [](uint8_t b) { return b != BATTERY_TOP_FILL; });
}

}  // namespace board
