/*
 * Lists the single faults to try, runs bustest on a simulated board that carries the given faults,
 * and turns the printed report into a Judgement. A case's words are parsed once while the list is
 * built, to drop line faults the parser refuses, and again when the board is set up. Its truth and
 * cell are spelled as the report spells them, so judging is plain text comparison. bustest takes
 * no arguments and reaches the board through the attached bus, which is shared state, so runs must
 * follow one another.
 */
#include "bustest_family.h"

#include <stdio.h>

#include <regex>
#include <sstream>

#include "board.h"
#include "fault_text.h"
#include "host_bus.h"
#include "support.h"

int bustest_main();

namespace family {

namespace {

using board::Bus;
using board::Chip;

// The order, address then data then control, also fixes the class names of shorts: a mixed pair is
// "address to data", never the reverse.
std::vector<std::pair<Bus, unsigned>> lines_of(Chip chip)
{
    std::vector<std::pair<Bus, unsigned>> lines;
    for (Bus bus : {Bus::Address, Bus::Data, Bus::Control})
        for (unsigned line = 0; line < board::chip_lines(chip, bus); ++line)
            lines.push_back({bus, line});
    return lines;
}

// Only FaultWordsError means refusal; another exception passes through.
bool taken(const std::string& words)
{
    try {
        board::parse_fault(words);
        return true;
    } catch (const board::FaultWordsError&) {
        return false;
    }
}

// Five lower-case digits, zero-padded and without 0x, because judge compares exactly five
// characters of the report with this text.
std::string hex5(uint32_t value)
{
    char text[12];
    snprintf(text, sizeof text, "%05x", (unsigned)value);
    return text;
}

const char* bus_class(Bus bus)
{
    return bus == Bus::Address ? "address" : bus == Bus::Data ? "data" : "control";
}

}  // namespace

std::vector<Case> single_faults()
{
    std::vector<Case> cases;
    for (Chip chip : {Chip::Battery, Chip::Flash}) {
        std::string name = board::chip_name(chip);
        auto lines = lines_of(chip);
        for (const auto& [bus, line] : lines) {
            for (const char* how : {"stuck-0", "stuck-1", "open"}) {
                std::string words = "line " + name + " " + board::line_word(bus, line) + " " + how;
                // The parser decides which faults a line can have, so no second list of exceptions
                // is kept here.
                if (!taken(words))
                    continue;
                cases.push_back({words, name, {name + " " + board::line_word(bus, line)}, "",
                                 name + " " + bus_class(bus) + " line " + (std::string(how) == "open" ? "open" : "stuck")});
            }
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            // Starting at i + 1 takes each pair once and never shorts a line to itself.
            for (size_t j = i + 1; j < lines.size(); ++j) {
                std::string a = board::line_word(lines[i].first, lines[i].second);
                std::string b = board::line_word(lines[j].first, lines[j].second);
                bool same = lines[i].first == lines[j].first;
                std::string cls = name + " " + (same ? std::string(bus_class(lines[i].first)) + " lines shorted"
                                                     : std::string(bus_class(lines[i].first)) + " to " +
                                                           bus_class(lines[j].first) + " shorted");
                for (const char* how : {"short-and", "short-or"}) {
                    // Both lines go into the truth: the report may name either one, but a
                    // candidate list must hold both.
                    std::string words = "line " + name + " " + a + " " + how + " " + b;
                    if (taken(words))
                        cases.push_back({words, name, {name + " " + a, name + " " + b}, "", cls});
                }
            }
        }
        // A bad cell at each offset bustest tests: a byte that reads wrong
        // on the battery RAM's bus, a stuck cell of the flash.
        unsigned offsets = board::chip_lines(chip, Bus::Address) + 1;
        for (unsigned k = 0; k < offsets; ++k) {
            // Offset 0, then one offset per address line with just that bit set: k = 1 gives 1, k
            // = 4 gives 8. Zero needs its own case, since k - 1 would wrap to an invalid shift
            // count.
            uint32_t offset = k == 0 ? 0 : 1u << (k - 1);
            if (chip == Chip::Battery) {
                // The truth stays empty for a bad cell, so a line named after FAULT counts as
                // wrong.
                for (const char* flip : {"01", "80", "ff"})
                    cases.push_back({"bad-read " + hex5(board::BATTERY_BASE + offset) + " --flip " + flip, name, {},
                                     hex5(board::BATTERY_BASE + offset), name + " bad cell"});
            } else {
                for (const char* value : {"00", "01", "55", "7f"})
                    cases.push_back({"stuck-cell " + hex5(board::FLASH_BASE + offset) + " --value " + value, name,
                                     {}, hex5(board::FLASH_BASE + offset), name + " bad cell"});
            }
        }
    }
    return cases;
}

std::string run_bustest(const std::vector<std::string>& faults, int* status)
{
    board::Board b(1);
    // Words the parser refuses throw here, before a bus is attached.
    for (const auto& words : faults)
        b.add_fault(board::parse_fault(words));
    board::BoardBus bus{b};
    attach_bus(&bus);
    std::string report = testing_support::capture_stdout([&] { *status = bustest_main(); });
    // The bus is a local object, so it must be detached before returning.
    attach_bus(nullptr);
    return report;
}

namespace {

// "flash A3 (pin 9), flash A4 (pin 8)" at the start of text.
std::set<std::string> line_list(const std::string& text)
{
    // The anchor makes the list end at the first text that is not a line with its pin; the pin
    // number is dropped.
    static const std::regex one("^(battery|flash) ([A-Z0-9#]+) \\(pin [0-9]+\\)(, )?");
    std::set<std::string> lines;
    std::smatch m;
    std::string rest = text;
    while (std::regex_search(rest, m, one)) {
        lines.insert(m[1].str() + " " + m[2].str());
        // Cutting off the match lets the anchor fit the next entry and ends the loop.
        rest = m.suffix();
    }
    return lines;
}

// A missing line and one with nothing after the prefix both give an empty string, which judge does
// not accept as "ok".
std::string chip_line(const std::string& report, const std::string& prefix)
{
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    return "";
}

}  // namespace

Judgement judge(const Case& c, const std::string& report, int status)
{
    Judgement j;
    bool flash = c.chip == "flash";
    std::string verdict = chip_line(report, flash ? "flash lines: " : "battery RAM lines: ");
    std::string other = chip_line(report, flash ? "battery RAM lines: " : "flash lines: ");
    std::string part = chip_line(report, "flash part: ");
    if (status == 0)
        j.wrong.push_back("exit 0");
    if (other != "ok")
        j.wrong.push_back("the other chip: " + other);
    // Tested before the general FAULT branch, whose prefix this text also has.
    if (verdict.rfind("FAULT a bad cell at ", 0) == 0) {
        j.verdict = "cell";
        // The prefix is 20 characters long, so the address starts at index 20.
        if (c.cell.empty() || verdict.compare(20, 5, c.cell) != 0)
            j.wrong.push_back("a bad cell named where there is none");
    } else if (verdict.rfind("FAULT ", 0) == 0) {
        j.verdict = "named";
        j.named = line_list(verdict.substr(6));
        if (j.named.empty())
            j.wrong.push_back("FAULT names no line");
        // Named lines need only be a subset of the truth: one line of a short is enough.
        for (const auto& line : j.named)
            if (!c.truth.count(line))
                j.wrong.push_back(line + " named, not at fault");
    } else if (verdict.rfind("CANDIDATES ", 0) == 0) {
        j.verdict = "listed";
        j.listed = line_list(verdict.substr(11));
        // The opposite check from FAULT: extra candidates are allowed, a missing true line is not.
        for (const auto& line : c.truth)
            if (!j.listed.count(line))
                j.wrong.push_back(line + " not among the candidates");
        if (!c.cell.empty() && verdict.find("a bad cell at " + c.cell) == std::string::npos)
            j.wrong.push_back("the bad cell not among the candidates");
    } else if (verdict.rfind("MORE THAN ONE FAULT", 0) == 0) {
        j.verdict = "more-than-one";
        j.wrong.push_back("a single fault called more than one");
    } else if (verdict == "ok" && !c.cell.empty() && report.find("did not erase") != std::string::npos) {
        j.verdict = "erase";  // a stuck cell that holds the value programmed: its sector did not erase
    } else {
        j.verdict = verdict.find("not one of the board's") != std::string::npos ||
                            verdict.find("protected") != std::string::npos
                        ? "part"
                        : "none";
        j.wrong.push_back("no finding on its lines: " + verdict);
    }
    // Outside the chain, so it applies whatever the verdict was.
    if (part.find("FAULT") != std::string::npos)
        j.wrong.push_back("the part blamed: " + part);
    return j;
}

}  // namespace family
