/*
 * Turns the text a user gives for a waveform's window into a VcdWindow, and a board time back into
 * text. VcdWindow::parse reads its two texts into Bounds with parse_bound, which leaves the
 * integer part to whole, and then checks the two against each other; parse_step reads the name of
 * a step and its flash address instead. Both refuse bad input with std::invalid_argument, whose
 * message names the option and repeats the text. Times are held in picoseconds, and UINT64_MAX is
 * kept out of parsed bounds because it means an open end.
 */
#include "vcd_window.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

#include "address_map.h"
#include "part_profile.h"

namespace board {

namespace {

// What a message repeats of a long argument.
std::string quoted(const std::string& text)
{
    return text.size() <= 40 ? text : text.substr(0, 40) + "...";
}

// A bound of the window: an access number, or a time with its unit.
struct Bound {
    // False for an empty text, which tells an open bound from one given as 0.
    bool given = false;
    bool time = false;
    uint64_t value = 0;
};

// Digits only, below UINT64_MAX (which stands for an open bound); false if
// the number does not fit.
bool whole(const std::string& digits, unsigned __int128 scale, unsigned __int128* value)
{
    // Leading zeros do not count towards the length limit below. A text of zeros, or none at all,
    // is 0, which is how ".5ms" gets its integer part.
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        *value = 0;
        return true;
    }
    // UINT64_MAX has 20 digits, so a longer number cannot fit. Twenty digits times the largest
    // scale, 10^12 for seconds, stay below 10^32, so the 128-bit product cannot wrap before it is
    // compared.
    if (digits.size() - first > 20)
        return false;
    unsigned __int128 v = 0;
    for (size_t k = first; k < digits.size(); ++k)
        v = v * 10 + (unsigned)(digits[k] - '0');
    v *= scale;
    *value = v;
    return v < UINT64_MAX;
}

// Splits the text after its leading digits and dots; whatever follows must be a unit's exact name.
// "12us" gives 12 and "us", while "12 us" leaves " us" and is refused.
Bound parse_bound(const std::string& text, const char* option)
{
    Bound bound;
    if (text.empty())
        return bound;
    bound.given = true;
    size_t digits = 0;
    while (digits < text.size() && (isdigit((unsigned char)text[digits]) || text[digits] == '.'))
        ++digits;
    std::string number = text.substr(0, digits);
    std::string unit = text.substr(digits);
    const char* const help = "give an access number (1200) or a board time (800ns, 12us, 3.5ms, 2s)";
    auto bad = [&] { return std::invalid_argument(std::string(option) + " " + quoted(text) + ": " + help); };
    auto too_large = [&] {
        return std::invalid_argument(std::string(option) + " " + quoted(text) + ": too large; " + help);
    };
    size_t dot = number.find('.');
    // A digit on one side of the dot is enough when a unit follows: ".5ms" and "5.ms" pass, "us",
    // ".ms" and "1.2.3s" do not.
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1)
        throw bad();
    std::string integer = number.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : number.substr(dot + 1);
    unsigned __int128 value = 0;
    if (unit.empty()) {
        if (dot != std::string::npos)
            throw bad();
        if (!whole(integer, 1, &value))
            throw too_large();
        bound.value = (uint64_t)value;
        return bound;
    }
    struct Unit {
        const char* name;
        uint64_t ps;
    } const units[] = {{"ps", 1}, {"ns", PS_PER_NS}, {"us", PS_PER_US}, {"ms", PS_PER_MS},
                       {"s", PS_PER_S}};
    for (const auto& u : units) {
        if (unit != u.name)
            continue;
        // The limit applies after scaling: 20000000s is 2*10^19 ps, above UINT64_MAX, and is
        // refused although the number itself is small.
        if (!whole(integer, u.ps, &value))
            throw too_large();
        // The fraction to the picosecond, rounded; digits below it change nothing.
        unsigned __int128 part = 0, scale = 1;
        for (size_t k = 0; k < fraction.size() && k < 12; ++k) {
            part = part * 10 + (unsigned)(fraction[k] - '0');
            scale *= 10;
        }
        // Adding half the scale rounds to nearest. For "3.5ms", part is 5 and scale 10, so (5*10^9
        // + 5) / 10 adds 500000000 ps to the 3*10^9 of the integer part.
        value += (part * u.ps + scale / 2) / scale;
        // Checked again because the fraction can push an integer part that just fitted over the
        // limit.
        if (value >= UINT64_MAX)
            throw too_large();
        bound.time = true;
        bound.value = (uint64_t)value;
        return bound;
    }
    throw bad();
}

}  // namespace

// Takes the largest unit the time reaches, with just enough decimals to end at the nanosecond,
// then strips the zeros at the end: 12500000 ps prints as "12.500" and becomes "12.5 us".
// Nanoseconds also take all shorter times.
std::string describe_time(uint64_t ps)
{
    struct Unit {
        const char* name;
        uint64_t ps;
    } const units[] = {{"s", PS_PER_S}, {"ms", PS_PER_MS}, {"us", PS_PER_US}, {"ns", PS_PER_NS}};
    for (const auto& u : units) {
        if (ps >= u.ps || u.ps == PS_PER_NS) {
            char text[48];
            int decimals = u.ps == PS_PER_S ? 9 : u.ps == PS_PER_MS ? 6 : u.ps == PS_PER_US ? 3 : 0;
            snprintf(text, sizeof text, "%.*f", decimals, (double)ps / (double)u.ps);
            std::string t = text;
            // Without a decimal point the zeros belong to the number: stripping them would turn
            // "800" into "8".
            if (t.find('.') != std::string::npos) {
                t.erase(t.find_last_not_of('0') + 1);
                if (t.back() == '.')
                    t.pop_back();
            }
            return t + " " + u.name;
        }
    }
    return "0 ns";
}


// The names before the colons are the ones parse_step compares with, so the two have to change
// together.
const char VcdWindow::STEPS[] =
    "first-erase     the first sector erase: its command writes and its polls\n"
    "erase:SECTOR    the erase of that sector (erase:90000)\n"
    "program:ADDR    the byte programs from ADDR to the end of its run (program:88000)\n"
    "byte:ADDR       one byte's program: command writes and polls (byte:883e8)\n";

VcdWindow VcdWindow::parse(const std::string& from, const std::string& to, const char* from_name,
                           const char* to_name)
{
    Bound first = parse_bound(from, from_name);
    Bound last = parse_bound(to, to_name);
    // The window has a single unit for both ends, so even 0 and "12us" do not mix. An open bound
    // goes with either kind.
    if (first.given && last.given && first.time != last.time)
        throw std::invalid_argument(std::string(from_name) + " and " + to_name +
                                    ": both access numbers or both board times");
    VcdWindow window;
    window.unit = first.time || last.time ? Unit::Time : Unit::Accesses;
    if (first.given)
        window.from = first.value;
    if (last.given)
        window.to = last.value;
    // The end is exclusive, so 5 to 5 would hold nothing. An open end is UINT64_MAX, above every
    // parsed start, and passes; an end of 0 fails even with the start left open.
    if (window.to <= window.from)
        throw std::invalid_argument(std::string(to_name) + " " + quoted(to) + " is not after " +
                                    from_name + " " + quoted(from));
    return window;
}

VcdWindow VcdWindow::parse_step(const std::string& name, const char* option_name)
{
    VcdWindow window;
    window.unit = Unit::Step;
    auto bad = [&] {
        return std::invalid_argument(std::string(option_name) + " " + quoted(name) +
                                     ": give first-erase, erase:SECTOR, program:ADDR or byte:ADDR "
                                     "(addresses are hex, in the flash " + window_span(FLASH_WINDOW) + ")");
    };
    // The defaults already say FirstErase, and this step needs no address.
    if (name == "first-erase")
        return window;
    size_t colon = name.find(':');
    if (colon == std::string::npos)
        throw bad();
    std::string kind = name.substr(0, colon);
    std::string hex = name.substr(colon + 1);
    if (kind == "erase")
        window.step = Step::Erase;
    else if (kind == "program")
        window.step = Step::Program;
    else if (kind == "byte")
        window.step = Step::Byte;
    else
        throw bad();
    // strtoul would also accept blanks, a sign or "0x", so the characters are checked first. Five
    // digits reach 0xFFFFF at most, which fits the 32-bit address.
    if (hex.empty() || hex.size() > 5 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw bad();
    window.address = (uint32_t)strtoul(hex.c_str(), nullptr, 16);
    if (!FLASH_WINDOW.contains(window.address))
        throw bad();
    return window;
}


}  // namespace board
