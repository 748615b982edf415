/*
 * Works out what a chip sees when lines between it and the CPU's bus are broken, and turns such
 * faults into words and back. Parsing builds a LineFault and leaves the question whether its lines
 * exist to line_fault_refusal, so words and faults made elsewhere can be judged by one rule.
 * Wiring keeps the faults in a list and applies them to an address or a data byte one after
 * another, each to the bits the one before it left. Applying a fault shifts by its line numbers
 * unchecked, so a fault has to pass line_fault_refusal before it is added.
 */
#include "wiring.h"

#include <algorithm>

#include "board.h"
#include "fault_text.h"

namespace board {

namespace {

// In the order of LineFault::Mode: the parser casts a position in this list to the enum, and
// line_fault_words indexes it with the enum. A new mode needs its word at the matching place.
const char* const MODE_WORDS[] = {"stuck-0", "stuck-1", "short-and", "short-or"};

const char FORMS[] =
    "line <flash|battery> <A0..A17|D0..D7> <stuck-0|stuck-1|short-and|short-or> [LINE]"
    " (battery: A0..A15; a short names its other line on the same bus)";

// Throws, so the checks in the parser need no return after a call.
[[noreturn]] void refuse(const std::string& what)
{
    throw FaultWordsError(what + " (" + FORMS + ")");
}

// "A16" or "D3": the bus and the number; false for anything else.
bool read_line(const std::string& word, bool* data, unsigned* line)
{
    if (word.size() < 2 || word.size() > 3 || (word[0] != 'A' && word[0] != 'D'))
        return false;
    unsigned n = 0;
    // Two digits at most, so the number stays below 100 and cannot overflow.
    for (size_t k = 1; k < word.size(); ++k) {
        if (word[k] < '0' || word[k] > '9')
            return false;
        n = n * 10 + (unsigned)(word[k] - '0');
    }
    // One spelling a line: A0 passes, A07 does not. The outputs are set only once the whole word
    // is accepted.
    if (word.size() == 3 && word[1] == '0')
        return false;
    *data = word[0] == 'D';
    *line = n;
    return true;
}

}  // namespace

unsigned chip_lines(Chip chip, bool data)
{
    if (data)
        return 8;
    return chip == Chip::Flash ? 18 : 16;
}

const char* chip_name(Chip chip)
{
    return chip == Chip::Flash ? "flash" : "battery";
}

std::string line_name(Chip chip, bool data, unsigned line)
{
    return std::string(chip_name(chip)) + " " + (data ? "D" : "A") + std::to_string(line);
}

std::string line_fault_refusal(const LineFault& fault)
{
    unsigned lines = chip_lines(fault.chip, fault.data);
    auto name = [&](unsigned line) { return std::string(fault.data ? "D" : "A") + std::to_string(line); };
    // An enum can hold a number beyond its last enumerator when it was cast from one, so chip and
    // mode are checked before the line numbers.
    if (fault.chip > Chip::Last || fault.mode > LineFault::Mode::Last)
        return "is no wiring fault";
    if (fault.line >= lines)
        return name(fault.line) + " is not a line of the " + chip_name(fault.chip);
    // The other line counts only for a short; a stuck line may hold anything there.
    if (fault.shorted()) {
        if (fault.other >= lines)
            return name(fault.other) + " is not a line of the " + chip_name(fault.chip);
        if (fault.other == fault.line)
            return "a line cannot be shorted to itself";
    }
    return "";
}

uint32_t Wiring::through(Chip chip, bool data, uint32_t bits) const
{
    for (const LineFault& f : faults) {
        if (f.chip != chip || f.data != data)
            continue;
        uint32_t mask = 1u << f.line;
        switch (f.mode) {
        case LineFault::Mode::Stuck0:
            bits &= ~mask;
            break;
        case LineFault::Mode::Stuck1:
            bits |= mask;
            break;
        case LineFault::Mode::ShortAnd:
        case LineFault::Mode::ShortOr: {
            // Both shorted lines take one level. With A0 high and A1 low, bits 01 become 00 for
            // wired-AND and 11 for wired-OR.
            uint32_t both = mask | 1u << f.other;
            bool a = bits & mask, b = bits & (1u << f.other);
            bool level = f.mode == LineFault::Mode::ShortAnd ? a && b : a || b;
            bits = level ? bits | both : bits & ~both;
            break;
        }
        }
    }
    return bits;
}

void Wiring::add(const LineFault& fault)
{
    // The replaced fault goes and the new one joins the end, so it is applied last. Only the
    // fault's own line is compared: a short of D0 to D1 stays when a fault on D1 is added.
    faults.erase(std::remove_if(faults.begin(), faults.end(),
                                [&](const LineFault& f) {
                                    return f.chip == fault.chip && f.data == fault.data &&
                                           f.line == fault.line;
                                }),
                 faults.end());
    faults.push_back(fault);
}

bool Wiring::in_use() const
{
    // Top cells that were written keep this true after the last fault is gone.
    return !faults.empty() || std::any_of(battery_top.begin(), battery_top.end(),
                                          [](uint8_t b) { return b != BATTERY_TOP_FILL; });
}

Fault parse_line_fault(const FaultSyntax&, const std::vector<std::string>& words)
{
    if (words.size() < 3)
        refuse("a wiring fault needs its chip, its line and how it is broken");
    LineFault f;
    if (words[0] == "flash")
        f.chip = Chip::Flash;
    else if (words[0] == "battery")
        f.chip = Chip::Battery;
    else
        refuse("'" + words[0] + "' is not a chip");
    unsigned line = 0;
    if (!read_line(words[1], &f.data, &line))
        refuse("'" + words[1] + "' is not a line");
    // A number too high for the chip, such as A40, is kept as it is, so that the refusal below can
    // name it.
    f.line = (uint8_t)std::min(line, 255u);
    const char* const* mode = std::find(std::begin(MODE_WORDS), std::end(MODE_WORDS), words[2]);
    if (mode == std::end(MODE_WORDS))
        refuse("'" + words[2] + "' is not how a line is broken");
    f.mode = (LineFault::Mode)(mode - std::begin(MODE_WORDS));
    // A short takes a fourth word; the first word past the expected count is the one named in the
    // refusal.
    size_t expected = f.shorted() ? 4 : 3;
    if (f.shorted()) {
        if (words.size() < 4)
            refuse(words[2] + " needs the other line");
        bool data = false;
        unsigned other = 0;
        if (!read_line(words[3], &data, &other))
            refuse("'" + words[3] + "' is not a line");
        if (data != f.data)
            refuse("a short joins two address lines or two data lines");
        f.other = (uint8_t)std::min(other, 255u);
    }
    if (words.size() > expected)
        refuse("'" + words[expected] + "' is not understood here");
    std::string refusal = line_fault_refusal(f);
    if (!refusal.empty())
        refuse(refusal);
    Fault fault{Fault::Kind::Line};
    fault.line = f;
    return fault;
}

// The text starts with "line", which parse_line_fault does not take: drop that word before parsing
// it again.
std::string line_fault_words(const FaultSyntax&, const Fault& fault)
{
    const LineFault& f = fault.line;
    std::string text = "line " + std::string(chip_name(f.chip)) + " " + (f.data ? "D" : "A") +
                       std::to_string(f.line) + " " + MODE_WORDS[(int)f.mode];
    if (f.shorted())
        text += std::string(" ") + (f.data ? "D" : "A") + std::to_string(f.other);
    return text;
}

}  // namespace board
