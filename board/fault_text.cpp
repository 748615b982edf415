/*
 * Turns the words of a fault into a Fault and back, both ways through one constant table. Reading
 * picks the row by the first word and hands the rest to that row's parse function; writing picks
 * the row by the fault's kind and calls its words function. Rows with at most an address and one
 * option share a single pair of functions, which take the differences from the row and from
 * fault_window. Numbers are read as hex and checked against their limit or window before a Fault
 * is returned, and bad input is reported by throwing.
 */
#include "fault_text.h"

#include <stdio.h>

#include <sstream>

namespace board {

namespace {

// digits is a minimum width, not a limit: hex(0, 2) gives "00", while hex(0xFF, 1) still gives
// "ff".
std::string hex(uint32_t value, int digits)
{
    char text[16];
    snprintf(text, sizeof text, "%0*x", digits, (unsigned)value);
    return text;
}

// A window is recognised by its first address alone, and the range shown includes its last byte:
// the flash reads "80000-bffff".
std::string window_text(const AddressRange& window)
{
    std::string name = window.first == FLASH_BASE      ? "the flash, "
                       : window.first == BATTERY_BASE ? "the battery RAM, "
                                                      : "the address space, ";
    return name + hex(window.first, 5) + "-" + hex(window.last(), 5);
}

// A fault with an address (or none) and at most one option after it: the
// kinds the command line has always taken.
Fault parse_plain(const FaultSyntax& syntax, const std::vector<std::string>& words)
{
    Fault fault{syntax.kind};
    AddressRange window = fault_window(syntax.kind);
    size_t at = 0;
    // An empty window means the kind takes no address, so a word given after such a kind falls to
    // the loop below and is refused there.
    if (window.size) {
        // A leading "--" is an option, so the address was left out; saying so is clearer than
        // calling the option a bad number.
        if (words.empty() || words[0].rfind("--", 0) == 0)
            throw FaultWordsError(std::string(syntax.name) + " needs ADDR (" + syntax.name + " " +
                                  syntax.usage + ")");
        fault.address = parse_address(words[at++], window, "ADDR");
    }
    // The default is set first and an option in the words overwrites it, so "bad-read 90010" flips
    // 01. If the option is repeated, the last value stands.
    if (syntax.option)
        fault.value = (uint8_t)parse_hex(syntax.option_default, 0xFF, syntax.option);
    while (at < words.size()) {
        const std::string& word = words[at++];
        if (!syntax.option || word != syntax.option)
            throw FaultWordsError("'" + word + "' is not understood here (" + syntax.name +
                                  (*syntax.usage ? " " : "") + syntax.usage + ")");
        if (at == words.size())
            throw FaultWordsError(word + " needs a value (" + syntax.name + " " + syntax.usage + ")");
        fault.value = (uint8_t)parse_hex(words[at++], 0xFF, syntax.option);
    }
    // The address has already been checked against its window, so what is left to catch here is a
    // value the board refuses, such as "--flip 00".
    std::string refusal = fault_refusal(fault);
    if (!refusal.empty())
        throw FaultWordsError(std::string(syntax.option ? syntax.option : "ADDR") + ": " +
                              (syntax.option ? hex(fault.value, 2) : hex(fault.address, 5)) + " " +
                              refusal);
    return fault;
}

// The option is written even when it holds its default, so the text reads back as the same fault
// whatever the default is.
std::string words_plain(const FaultSyntax& syntax, const Fault& fault)
{
    std::string text = syntax.name;
    if (fault_window(syntax.kind).size)
        text += " " + hex(fault.address, 5);
    if (syntax.option)
        text += std::string(" ") + syntax.option + " " + hex(fault.value, 2);
    return text;
}

}  // namespace

const std::vector<FaultSyntax>& fault_syntaxes()
{
    using Kind = Fault::Kind;
    // Built on the first call and kept until the program ends, so references to it and its rows
    // stay good.
    static const std::vector<FaultSyntax> table = {
        {"stuck-cell", "A flash cell that cannot change: programming or erasing it times out (DQ5)",
         "ADDR [--value XX]: a flash address, 80000-bffff, and what the cell holds (00)",
         Kind::StuckCell, "--value", "00", parse_plain, words_plain},
        {"bad-read", "A byte that reads wrong on the bus (flash or battery RAM); what is behind it is fine",
         "ADDR [--flip XX]: an address, 00000-fffff, and the bits that read inverted (01)",
         Kind::BadRead, "--flip", "01", parse_plain, words_plain},
        {"ignore-commands", "A flash sector that ignores program and erase commands",
         "ADDR: any address in the sector, 80000-bffff", Kind::IgnoreCommands, nullptr, nullptr,
         parse_plain, words_plain},
        {"never-finishes", "A flash part that starts every operation and never ends it, nor raises DQ5",
         "", Kind::NeverFinishes, nullptr, nullptr, parse_plain, words_plain},
        {"no-device", "No flash part fitted: the window is open bus (reads ff)", "", Kind::NoDevice,
         nullptr, nullptr, parse_plain, words_plain},
        {"line", "A broken trace between the CPU's bus and a chip: an address or data line stuck or shorted",
         "CHIP LINE HOW [LINE]: flash or battery, A0..A17 (battery A0..A15) or D0..D7, "
         "stuck-0, stuck-1, short-and or short-or and the line it is shorted to",
         Kind::Line, nullptr, nullptr, parse_line_fault, line_fault_words},
    };
    return table;
}

std::string fault_kind_names()
{
    std::string names;
    for (const auto& syntax : fault_syntaxes())
        names += (names.empty() ? "" : ", ") + std::string(syntax.name);
    return names;
}

Fault parse_fault(const std::vector<std::string>& words)
{
    if (words.empty())
        throw FaultWordsError("no fault named (the kinds: " + fault_kind_names() + ")");
    for (const auto& syntax : fault_syntaxes())
        if (words[0] == syntax.name)
            return syntax.parse(syntax, std::vector<std::string>(words.begin() + 1, words.end()));
    throw FaultWordsError("'" + words[0] + "' is not a kind of fault (the kinds: " +
                          fault_kind_names() + ")");
}

Fault parse_fault(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    // Runs of white space count as one break, and a blank line gives no words, which the other
    // overload reports as no fault named.
    for (std::string word; in >> word;)
        words.push_back(word);
    return parse_fault(words);
}

std::string fault_words(const Fault& fault)
{
    for (const auto& syntax : fault_syntaxes())
        if (syntax.kind == fault.kind)
            return syntax.words(syntax, fault);
    return "";
}

uint32_t parse_hex(const std::string& text, uint32_t max, const std::string& what)
{
    std::string digits = text;
    // "0x" with nothing after it keeps its x and is refused below as not hexadecimal.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    bool decimal_looking = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    const char* hint = decimal_looking ? " (addresses and bytes are hex)" : "";
    if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw FaultWordsError(what + ": '" + text + "' is not a hexadecimal number");
    // Leading zeros are dropped so that the length test counts only digits that matter:
    // "0000000001" is 1, not too long.
    size_t first = digits.find_first_not_of('0');
    std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    // The length is tested first: eight hex digits fit in 32 bits, so stoul never sees a number it
    // would throw its own exception for.
    if (significant.size() > 8 || std::stoul(significant, nullptr, 16) > max)
        throw FaultWordsError(what + ": " + text + " is above " + hex(max, 1) + hint);
    return (uint32_t)std::stoul(significant, nullptr, 16);
}

uint32_t parse_address(const std::string& text, const AddressRange& window, const std::string& what)
{
    uint32_t address;
    try {
        // The limit is the whole address space, not the window, so an address that is merely in
        // the wrong place reaches the window test below.
        address = parse_hex(text, ADDRESS_SPACE - 1, what);
    } catch (const FaultWordsError&) {
        // A decimal number too big for the bus gets the window message instead: "524288", which is
        // 80000 in hex, is read as 0x524288 and reported as outside the flash, with the hint.
        // Other errors pass through unchanged.
        bool decimal_looking = text.find_first_not_of("0123456789") == std::string::npos;
        if (!decimal_looking)
            throw;
        throw FaultWordsError(what + ": " + text + " is outside " + window_text(window) +
                              " (addresses are hex)");
    }
    if (!window.contains(address))
        throw FaultWordsError(what + ": " + text + " is outside " + window_text(window) +
                              (text.find_first_not_of("0123456789") == std::string::npos
                                   ? " (addresses are hex)"
                                   : ""));
    return address;
}

}  // namespace board
