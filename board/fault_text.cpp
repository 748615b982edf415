/*
 * Turns the words of a fault into a Fault and back, driven by one table with a row for each kind.
 * parse_fault finds the row by the first word and hands the remaining words to the row's parser;
 * fault_words finds the row by the fault's kind and calls its writer. Each parser reads its words
 * left to right, then asks the fault model whether the board can carry the result, so a Fault that
 * comes back has passed that check. Bad input leaves as a FaultWordsError that quotes the
 * offending word or the expected form. Parsers and writers come in pairs and must agree on word
 * order.
 */
#include "fault_text.h"

#include <stdio.h>

#include <algorithm>
#include <sstream>

namespace board {

namespace {

// The width is a minimum: 0 with 2 digits gives "00", and a value that needs more digits is
// written in full.
std::string hex(uint32_t value, int digits)
{
    char text[16];
    snprintf(text, sizeof text, "%0*x", digits, (unsigned)value);
    return text;
}

std::string window_text(const AddressRange& window)
{
    // A window is told apart by its first address alone; one that starts elsewhere is named as the
    // address space.
    std::string name = window.first == FLASH_WINDOW.first     ? "the flash, "
                       : window.first == BATTERY_WINDOW.first ? "the battery RAM, "
                                                              : "the address space, ";
    return name + window_span(window);
}

// A fault with an address (or none) and at most one option after it: the
// kinds the command line has always taken.
Fault parse_plain(const FaultSyntax& syntax, const std::vector<std::string>& words)
{
    Fault fault{syntax.kind};
    AddressRange window = fault_window(syntax.kind);
    size_t at = 0;
    // A kind whose window has size 0 takes no address, so its words go straight to the option loop
    // below.
    if (window.size) {
        // A word starting with "--" is an option, so the address is missing. Without this test the
        // user would hear that "--value" is not a hexadecimal number.
        if (words.empty() || words[0].rfind("--", 0) == 0)
            throw FaultWordsError(std::string(syntax.name) + " needs ADDR (" + syntax.name + " " +
                                  syntax.usage + ")");
        fault.address = parse_address(words[at++], window, "ADDR");
    }
    // The default goes in first and an option in the words overwrites it, so option_default must
    // be hex of at most ff wherever option is set.
    if (syntax.option)
        fault.value = (uint8_t)parse_hex(syntax.option_default, 0xFF, syntax.option);
    // A repeated option is accepted and the last value wins. For a kind without an option, a word
    // left over here is refused.
    while (at < words.size()) {
        const std::string& word = words[at++];
        if (!syntax.option || word != syntax.option)
            throw FaultWordsError("'" + word + "' is not understood here (" + syntax.name +
                                  (*syntax.usage ? " " : "") + syntax.usage + ")");
        if (at == words.size())
            throw FaultWordsError(word + " needs a value (" + syntax.name + " " + syntax.usage + ")");
        fault.value = (uint8_t)parse_hex(words[at++], 0xFF, syntax.option);
    }
    // This runs once both address and value are known. The refusal is a phrase that needs a
    // subject, so "bad-read 90010 --flip 00" ends in "--flip: 00 flips no bit".
    std::string refusal = fault_refusal(fault);
    if (!refusal.empty())
        throw FaultWordsError(std::string(syntax.option ? syntax.option : "ADDR") + ": " +
                              (syntax.option ? hex(fault.value, 2) : hex(fault.address, 5)) + " " +
                              refusal);
    return fault;
}

// The option is written even when it holds its default: "stuck-cell 90010" comes back as
// "stuck-cell 90010 --value 00", which parse_plain reads to the same fault.
std::string words_plain(const FaultSyntax& syntax, const Fault& fault)
{
    std::string text = syntax.name;
    if (fault_window(syntax.kind).size)
        text += " " + hex(fault.address, 5);
    if (syntax.option)
        text += std::string(" ") + syntax.option + " " + hex(fault.value, 2);
    return text;
}

// The battery cell faults' words (battery_cells.h): a cell by its linear
// address in the window, a bit by its number, 0 to 7.
[[noreturn]] void refuse_cell(const FaultSyntax& syntax, const std::string& what)
{
    // Appends the kind's name and usage so that each refusal also shows the right form. It never
    // returns, which lets callers such as choice end without a return value.
    throw FaultWordsError(what + " (" + syntax.name + " " + syntax.usage + ")");
}

// Reads the words in turn, saying what is missing or wrong.
class CellWords {
public:
    // Keeps references to both arguments, so they must outlive the reader; the parsers below hold
    // it as a local for the length of one call.
    CellWords(const FaultSyntax& syntax, const std::vector<std::string>& words)
        : syntax_(syntax), words_(words)
    {
    }
    // The one place that moves on to the following word. The argument describes the expected word
    // and appears in the message when the words have run out.
    const std::string& next(const char* what)
    {
        if (at_ == words_.size())
            refuse_cell(syntax_, std::string(syntax_.name) + " needs " + what);
        return words_[at_++];
    }
    bool done() const { return at_ == words_.size(); }
    uint32_t cell(const char* what)
    {
        // Gives the offset from the window's start, which is what CellFault holds, and not the
        // linear address that was typed. cell_text adds the base back when writing.
        return BATTERY_WINDOW.offset(parse_address(next(what), BATTERY_WINDOW, what));
    }
    uint8_t bit()
    {
        const std::string& word = next("'bit N'");
        if (word != "bit")
            refuse_cell(syntax_, "'" + word + "' is not understood here: 'bit N' follows the address");
        const std::string& n = next("the bit's number after 'bit'");
        // Exactly one character is accepted, so "07" is refused as well as "8", and the
        // subtraction below gives 0 to 7.
        if (n.size() != 1 || n[0] < '0' || n[0] > '7')
            refuse_cell(syntax_, "bit " + n + " is not a bit of a byte (0 to 7)");
        return (uint8_t)(n[0] - '0');
    }
    // One of words, by its index.
    size_t choice(const char* what, const std::vector<const char*>& choices)
    {
        const std::string& word = next(what);
        // The index returned is the word's position in the list, and callers turn it into an
        // enumerator, so the order of the list matters.
        for (size_t k = 0; k < choices.size(); ++k)
            if (word == choices[k])
                return k;
        refuse_cell(syntax_, "'" + word + "' is not " + what);
    }
    // Called after the last expected word, so that surplus words are refused and not silently
    // dropped.
    void end()
    {
        if (!done())
            refuse_cell(syntax_, "'" + words_[at_] + "' is not understood here");
    }

private:
    const FaultSyntax& syntax_;
    const std::vector<std::string>& words_;
    size_t at_ = 0;
};

// Last step of the cell parsers: it checks the cell as a whole, then wraps it. cell_fault works
// out the Fault's kind from the cell itself, not from the row that was matched.
Fault checked_cell_fault(const FaultSyntax& syntax, const CellFault& cell)
{
    std::string refusal = cell_fault_refusal(cell);
    if (!refusal.empty())
        refuse_cell(syntax, std::string("the fault ") + refusal);
    return cell_fault(cell);
}

std::string cell_text(uint32_t offset)
{
    return hex(BATTERY_WINDOW.first + offset, 5);
}

// The order must match the CellFault::Kind enumerators, consecutive from Stuck0: "no-rise" has
// index 2 and becomes Stuck0 + 2, and words_cell_bit subtracts Stuck0 to find the word again.
const std::vector<const char*> BIT_FAULT_WORDS = {"stuck-0", "stuck-1", "no-rise", "no-fall"};
// The same rule holds here, counting from Inverts: "clears" has index 2 and stands for Inverts +
// 2.
const std::vector<const char*> COUPLING_WORDS = {"inverts", "sets", "clears"};

Fault parse_cell_bit(const FaultSyntax& syntax, const std::vector<std::string>& words)
{
    CellWords in(syntax, words);
    CellFault cell;
    // The reader advances with each call, so these statements must stay in the order of the words:
    // address, bit, then how the bit fails.
    cell.cell = in.cell("ADDR");
    cell.bit = in.bit();
    cell.kind = (CellFault::Kind)((size_t)CellFault::Kind::Stuck0 +
                                  in.choice("stuck-0, stuck-1, no-rise or no-fall", BIT_FAULT_WORDS));
    in.end();
    return checked_cell_fault(syntax, cell);
}

std::string words_cell_bit(const FaultSyntax& syntax, const Fault& fault)
{
    const CellFault& c = fault.cell;
    return std::string(syntax.name) + " " + cell_text(c.cell) + " bit " + std::to_string(c.bit) + " " +
           BIT_FAULT_WORDS[(size_t)c.kind - (size_t)CellFault::Kind::Stuck0];
}

Fault parse_coupling(const FaultSyntax& syntax, const std::vector<std::string>& words)
{
    CellWords in(syntax, words);
    CellFault cell;
    // The first cell and bit are the ones written; the pair read after the verb is the one
    // disturbed. Swapping the two reads would reverse the coupling.
    cell.cell = in.cell("ADDR");
    cell.bit = in.bit();
    cell.kind = (CellFault::Kind)((size_t)CellFault::Kind::Inverts +
                                  in.choice("inverts, sets or clears", COUPLING_WORDS));
    cell.other = in.cell("the disturbed cell's ADDR");
    cell.other_bit = in.bit();
    in.end();
    return checked_cell_fault(syntax, cell);
}

std::string words_coupling(const FaultSyntax& syntax, const Fault& fault)
{
    const CellFault& c = fault.cell;
    return std::string(syntax.name) + " " + cell_text(c.cell) + " bit " + std::to_string(c.bit) + " " +
           COUPLING_WORDS[(size_t)c.kind - (size_t)CellFault::Kind::Inverts] + " " +
           cell_text(c.other) + " bit " + std::to_string(c.other_bit);
}

Fault parse_decoder(const FaultSyntax& syntax, const std::vector<std::string>& words)
{
    CellWords in(syntax, words);
    CellFault cell;
    cell.cell = in.cell("ADDR");
    // The index is not needed; the call is there to require the word "reaches" and step past it.
    in.choice("'reaches'", {"reaches"});
    // "none" counts only as the third and last word. Otherwise the word goes to the address
    // reader, which refuses "none" as not hexadecimal.
    if (!in.done() && words.back() == "none" && words.size() == 3) {
        in.next("none");
        cell.kind = CellFault::Kind::ReachesNone;
    } else {
        cell.kind = CellFault::Kind::Reaches;
        cell.other = in.cell("the ADDR it reaches, or none");
    }
    in.end();
    return checked_cell_fault(syntax, cell);
}

std::string words_decoder(const FaultSyntax& syntax, const Fault& fault)
{
    const CellFault& c = fault.cell;
    // For ReachesNone the parser never sets the other cell, so the kind must be tested before that
    // field is used.
    return std::string(syntax.name) + " " + cell_text(c.cell) + " reaches " +
           (c.kind == CellFault::Kind::ReachesNone ? "none" : cell_text(c.other));
}

// A fraction from 0 to 1 with at most six decimals ("0.1"), in millionths.
uint32_t parse_rate(const FaultSyntax& syntax, const std::string& text)
{
    // Works on digits, not floating point, so the result is exact. For "0.1" whole is "0" and part
    // is "1", giving 1 * 100000 = 100000. Without a point the whole text is the integer part.
    size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string part = point == std::string::npos ? "" : text.substr(point + 1);
    // One side of the point may be empty, so ".5" and "1." pass, but a lone "." or an empty text
    // does not.
    bool digits = !(whole.empty() && part.empty()) &&
                  whole.find_first_not_of("0123456789") == std::string::npos &&
                  part.find_first_not_of("0123456789") == std::string::npos;
    // The length limits keep the sum small: at most 9.999999, or 9999999 millionths, which fits 32
    // bits. A value such as "2" passes here and is refused by the range test below.
    if (!digits || part.size() > 6 || whole.size() > 1)
        refuse_cell(syntax, "--rate: '" + text + "' is not a fraction from 0 to 1 (at most six decimals)");
    uint32_t ppm = (uint32_t)(whole.empty() ? 0 : whole[0] - '0') * 1000000u;
    // The weight of the first decimal. It falls tenfold per digit and reaches 1 at the sixth, the
    // last one the length check lets through.
    uint32_t scale = 100000;
    for (char c : part) {
        ppm += (uint32_t)(c - '0') * scale;
        scale /= 10;
    }
    if (ppm == 0 || ppm > 1000000)
        refuse_cell(syntax, "--rate: " + text + " is not above 0 and at most 1");
    return ppm;
}

uint32_t parse_seed(const FaultSyntax& syntax, const std::string& text)
{
    // The tests run left to right: only one to ten digits reach stoull, so it cannot throw, and
    // even 9999999999 fits its 64 bits before the 32-bit limit is applied.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(text) > 0xFFFFFFFFull)
        refuse_cell(syntax, "--seed: '" + text + "' is not a number from 0 to 4294967295");
    return (uint32_t)std::stoull(text);
}

Fault parse_flaky(const FaultSyntax& syntax, const std::vector<std::string>& words)
{
    CellWords in(syntax, words);
    CellFault cell;
    cell.kind = CellFault::Kind::Flaky;
    cell.cell = in.cell("ADDR");
    cell.bit = in.bit();
    // 100000 millionths is 0.1. This and the seed of 1 are also quoted in the usage text in
    // fault_syntaxes, so change both together.
    cell.rate_ppm = 100000;
    cell.seed = 1;
    // The two options may come in either order, and a repeated one overrides the earlier value.
    while (!in.done()) {
        size_t option = in.choice("--rate or --seed", {"--rate", "--seed"});
        const std::string& value = in.next(option == 0 ? "a value after --rate" : "a value after --seed");
        if (option == 0)
            cell.rate_ppm = parse_rate(syntax, value);
        else
            cell.seed = parse_seed(syntax, value);
    }
    // Must come after the loop, when the seed is final, whether it was given or left at its
    // default.
    cell.random_state = flaky_seed_state(cell.seed);
    return checked_cell_fault(syntax, cell);
}

std::string words_flaky(const FaultSyntax& syntax, const Fault& fault)
{
    const CellFault& c = fault.cell;
    std::string rate = "1";
    // Six padded digits with the trailing zeros removed: 2500 becomes "002500", then "0025", and
    // is written "0.0025", which parse_rate reads back as 2500. A rate of 1000000 keeps the "1"
    // set above.
    if (c.rate_ppm < 1000000) {
        char digits[8];
        snprintf(digits, sizeof digits, "%06u", (unsigned)c.rate_ppm);
        std::string d = digits;
        d.erase(d.find_last_not_of('0') + 1);
        rate = "0." + d;
    }
    // The seed is written but random_state is not, so a fault read back from these words begins
    // its sequence again from the seed.
    return std::string(syntax.name) + " " + cell_text(c.cell) + " bit " + std::to_string(c.bit) +
           " --rate " + rate + " --seed " + std::to_string(c.seed);
}

// The wiring faults' words (wiring.h): "line flash A16 stuck-0", "line
// battery D0 short-or D1", "line flash A0 short-and D0", "line battery D4
// open", "line flash WE# stuck-1"; anything else is refused listing the
// valid forms.
const char LINE_FORMS[] =
    "line <flash|battery> <A0..A17|D0..D7|CE#|OE#|WE#> <stuck-0|stuck-1|open|short-and LINE|short-or LINE>"
    " (battery: A0..A15; a short names the other line of the same chip)";

// Quotes the fixed LINE_FORMS and not the row's usage, which is why the parser and writer for
// wiring leave their syntax argument unnamed.
[[noreturn]] void refuse_line(const std::string& what)
{
    throw FaultWordsError(what + " (" + LINE_FORMS + ")");
}

Fault parse_line_fault(const FaultSyntax&, const std::vector<std::string>& words)
{
    // The kind's own name is already gone, so chip, line and mode are words 0, 1 and 2. Checking
    // the count here makes those three indexes valid.
    if (words.size() < 3)
        refuse_line("a wiring fault needs its chip, its line and how it is broken");
    LineFault f;
    if (words[0] == "flash")
        f.chip = Chip::Flash;
    else if (words[0] == "battery")
        f.chip = Chip::Battery;
    else
        refuse_line("'" + words[0] + "' is not a chip");
    unsigned line = 0;
    if (!read_line(words[1], &f.bus, &line))
        refuse_line("'" + words[1] + "' is not a line");
    f.line = (uint8_t)std::min(line, 255u);
    if (!read_mode(words[2], &f.mode))
        refuse_line("'" + words[2] + "' is not how a line is broken");
    // The number of words this mode takes: "flash A16 stuck-0" has 3 and "flash A0 short-and D0"
    // has 4. It doubles as the index of the first surplus word below.
    size_t expected = f.shorted() ? 4 : 3;
    if (f.shorted()) {
        if (words.size() < 4)
            refuse_line(words[2] + " needs the other line");
        unsigned other = 0;
        if (!read_line(words[3], &f.other_bus, &other))
            refuse_line("'" + words[3] + "' is not a line");
        f.other = (uint8_t)std::min(other, 255u);
    }
    if (words.size() > expected)
        refuse_line("'" + words[expected] + "' is not understood here");
    // The words are well formed by now; this asks whether that line on that chip can carry the
    // fault.
    std::string refusal = line_fault_refusal(f);
    if (!refusal.empty())
        refuse_line(refusal);
    Fault fault{Fault::Kind::Line};
    fault.line = f;
    return fault;
}

std::string line_fault_words(const FaultSyntax&, const Fault& fault)
{
    const LineFault& f = fault.line;
    std::string text = "line " + std::string(chip_name(f.chip)) + " " + line_word(f.bus, f.line) + " " +
                       mode_word(f.mode);
    // The second line is written for shorts only, as the parser accepts it for shorts only.
    if (f.shorted())
        text += " " + line_word(f.other_bus, f.other);
    return text;
}

}  // namespace

const std::vector<FaultSyntax>& fault_syntaxes()
{
    using Kind = Fault::Kind;
    // The windows in the usage texts, from the address map.
    static const std::string flash = window_span(FLASH_WINDOW), bus = window_span(WHOLE_BUS),
                             battery = window_span(BATTERY_WINDOW);
    // These strings are static because the table keeps their c_str() pointers. They must be built
    // before the table, stay unchanged and live as long as it does.
    static const std::string stuck_cell = "ADDR [--value XX]: a flash address, " + flash +
                                          ", and what the cell holds (00)";
    static const std::string bad_read = "ADDR [--flip XX]: an address, " + bus +
                                        ", and the bits that read inverted (01)";
    static const std::string ignore_commands = "ADDR: any address in the sector, " + flash;
    static const std::string cell = "ADDR bit N HOW: a battery RAM address, " + battery +
                                    ", a bit 0-7, and stuck-0, stuck-1, no-rise or no-fall";
    static const std::string coupling =
        "ADDR bit N HOW ADDR bit N: the cell written and its bit, inverts, sets or clears, and the "
        "disturbed cell and bit (" + battery + "; another bit of the same cell too)";
    static const std::string decoder = "ADDR reaches ADDR|none: two addresses in " + battery +
                                       ", or none (a read gives ff)";
    static const std::string flaky = "ADDR bit N [--rate R] [--seed S]: a battery RAM address, " + battery +
                                     ", a bit 0-7, the fraction of reads that come out wrong (0.1) and the "
                                     "seed (1)";
    // Lookups by name and by kind both stop at the first match, so each must be unique. A row
    // using parse_plain needs a default wherever it names an option, and its address comes from
    // fault_window. The writer must produce words its own parser accepts.
    static const std::vector<FaultSyntax> table = {
        {"stuck-cell", "A flash cell that cannot change: programming or erasing it times out (DQ5)",
         stuck_cell.c_str(),
         Kind::StuckCell, "--value", "00", parse_plain, words_plain},
        {"bad-read", "A byte that reads wrong on the bus (flash or battery RAM); what is behind it is fine",
         bad_read.c_str(),
         Kind::BadRead, "--flip", "01", parse_plain, words_plain},
        {"ignore-commands", "A flash sector that ignores program and erase commands",
         ignore_commands.c_str(), Kind::IgnoreCommands, nullptr, nullptr,
         parse_plain, words_plain},
        {"never-finishes", "A flash part that starts every operation and never ends it, nor raises DQ5",
         "", Kind::NeverFinishes, nullptr, nullptr, parse_plain, words_plain},
        {"no-device", "No flash part fitted: the window is open bus (reads ff)", "", Kind::NoDevice,
         nullptr, nullptr, parse_plain, words_plain},
        {"line", "A broken trace between the CPU's bus and a chip: an address or data line stuck or shorted",
         "CHIP LINE HOW [LINE]: flash or battery, A0..A17 (battery A0..A15) or D0..D7, "
         "stuck-0, stuck-1, short-and or short-or and the line it is shorted to",
         Kind::Line, nullptr, nullptr, parse_line_fault, line_fault_words},
        {"cell", "A bit of a battery RAM cell stuck at 0 or 1, or that cannot rise (0 to 1) or fall (1 to 0)",
         cell.c_str(),
         Kind::CellBit, nullptr, nullptr, parse_cell_bit, words_cell_bit},
        {"coupling", "A battery RAM cell whose bit a write that changes it disturbs a bit of another",
         coupling.c_str(),
         Kind::Coupling, nullptr, nullptr, parse_coupling, words_coupling},
        {"decoder", "A battery RAM address that reaches another's cell (its own is then reached by none), or no cell",
         decoder.c_str(),
         Kind::Decoder, nullptr, nullptr, parse_decoder, words_decoder},
        {"flaky", "A bit of a battery RAM cell that reads inverted on a seeded fraction of its reads",
         flaky.c_str(),
         Kind::Flaky, nullptr, nullptr, parse_flaky, words_flaky},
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
    // The name must match exactly, including case. The parser receives a copy of the words without
    // the name, so its index 0 is the first argument.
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
    // Extraction skips runs of white space, so no empty words arise; a blank line gives an empty
    // list and the "no fault named" error.
    for (std::string word; in >> word;)
        words.push_back(word);
    return parse_fault(words);
}

std::string fault_words(const Fault& fault)
{
    for (const auto& syntax : fault_syntaxes())
        if (syntax.kind == fault.kind)
            return syntax.words(syntax, fault);
    // Reached only by a kind that has no row in the table.
    return "";
}

uint32_t parse_hex(const std::string& text, uint32_t max, const std::string& what)
{
    std::string digits = text;
    // The prefix is removed only when something follows it, so "0x" alone keeps its x and is
    // refused below. The original text is kept for the messages.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    // Text made of decimal digits alone may have been meant as decimal, so the limit message adds
    // a reminder: "300" for a byte is 0x300, above ff.
    bool decimal_looking = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    const char* hint = decimal_looking ? " (addresses and bytes are hex)" : "";
    if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw FaultWordsError(what + ": '" + text + "' is not a hexadecimal number");
    // Leading zeros are dropped so that the length test counts significant digits: "0000090010" is
    // accepted as 90010. A text of zeros alone becomes "0".
    size_t first = digits.find_first_not_of('0');
    std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    // The length test must come first: with at most 8 digits the value fits 32 bits, so stoul
    // cannot throw its own out-of-range exception.
    if (significant.size() > 8 || std::stoul(significant, nullptr, 16) > max)
        throw FaultWordsError(what + ": " + text + " is above " + hex(max, 1) + hint);
    return (uint32_t)std::stoul(significant, nullptr, 16);
}

uint32_t parse_address(const std::string& text, const AddressRange& window, const std::string& what)
{
    uint32_t address;
    try {
        // The first limit is the whole address space; the window is tested afterwards.
        address = parse_hex(text, ADDRESS_SPACE - 1, what);
    } catch (const FaultWordsError&) {
        // A number too large for the address space is reported against the window instead. 589840,
        // decimal for 90010, reads as hex 589840 and gets the window's span and the hex reminder.
        // Text with other characters keeps parse_hex's message.
        bool decimal_looking = text.find_first_not_of("0123456789") == std::string::npos;
        if (!decimal_looking)
            throw;
        throw FaultWordsError(what + ": " + text + " is outside " + window_text(window) +
                              " (addresses are hex)");
    }
    // The address exists on the bus but lies outside this window; the hex reminder is added only
    // if the text could be decimal.
    if (!window.contains(address))
        throw FaultWordsError(what + ": " + text + " is outside " + window_text(window) +
                              (text.find_first_not_of("0123456789") == std::string::npos
                                   ? " (addresses are hex)"
                                   : ""));
    return address;
}

}  // namespace board
