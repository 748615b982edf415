// The words of a fault: what `boardsim fault add` takes, the scenario
// table holds and `boardsim fault list` gives back, read in one place.
#include <gtest/gtest.h>

#include "fault_text.h"
#include "scenario_table.h"

namespace {

using board::Fault;
using Kind = board::Fault::Kind;

// Two faults count as equal when kind, address and value all agree. It gives a plain bool, so a
// failing check prints the fault's words itself.
bool same(const Fault& a, const Fault& b)
{
    return a.kind == b.kind && a.address == b.address && a.value == b.value;
}

TEST(FaultWords, EveryKindAndEveryScenarioFaultReadsBackAsWritten)
{
    // The addressed kinds stand at both ends of their windows. Fields left out, as in
    // NeverFinishes, take their defaults, so the parser must fill in the same ones or the round
    // trip fails.
    std::vector<Fault> faults = {{Kind::StuckCell, 0x80000, 0xFF}, {Kind::StuckCell, 0xBFFFF, 0xAA},
                                 {Kind::BadRead, 0x00000, 0x80},   {Kind::BadRead, 0xFFFFF, 0x01},
                                 {Kind::IgnoreCommands, 0xA1234},  {Kind::NeverFinishes},
                                 {Kind::NoDevice}};
    // A fault used by a scenario must also be expressible in words, so a new scenario fault is
    // covered here without touching this list.
    for (const auto& scenario : testing_support::board_scenarios())
        faults.insert(faults.end(), scenario.faults.begin(), scenario.faults.end());
    for (const auto& fault : faults) {
        std::string words = board::fault_words(fault);
        Fault back = board::parse_fault(words);
        // An ignore-commands address stands for its sector, as the board keeps it.
        EXPECT_TRUE(same(back, fault)) << words;
    }
    // Words are accepted loosely and written in one form: the 0x prefix goes, hex digits come out
    // lower case, and an option left out is spelled with its default, 00 for --value and 01 for
    // --flip.
    EXPECT_EQ(board::fault_words(board::parse_fault("stuck-cell 0x90010")), "stuck-cell 90010 --value 00");
    EXPECT_EQ(board::fault_words(board::parse_fault("bad-read 303E8")), "bad-read 303e8 --flip 01");
}

TEST(FaultWords, WordsThatNameNoFaultAreRefusedSayingWhy)
{
    // Each message need only occur within the error's text, so an entry may quote just a part of
    // it. 524304 is 0x80010 written in decimal: read as hex it lies far above bffff, hence the
    // hint. The 22-digit address is wider than 64 bits; wrapped it would become 0, a legal
    // bad-read address, so it must be refused and not truncated.
    const std::pair<const char*, const char*> cases[] = {
        {"wobbly 80000", "'wobbly' is not a kind of fault (the kinds: stuck-cell, bad-read, "
                        "ignore-commands, never-finishes, no-device, line, cell, coupling, decoder, flaky)"},
        {"", "no fault named"},
        {"stuck-cell", "stuck-cell needs ADDR"},
        {"stuck-cell --value 00", "stuck-cell needs ADDR"},
        {"stuck-cell 7ffff", "ADDR: 7ffff is outside the flash, 80000-bffff"},
        {"stuck-cell c0000", "ADDR: c0000 is outside the flash, 80000-bffff"},
        {"stuck-cell 524304", "ADDR: 524304 is outside the flash, 80000-bffff (addresses are hex)"},
        {"ignore-commands 30000", "ADDR: 30000 is outside the flash"},
        {"bad-read 100000", "ADDR: 100000 is outside the address space, 00000-fffff (addresses are hex)"},
        {"bad-read 1000000000000000000000", "is outside the address space, 00000-fffff (addresses are hex)"},
        {"bad-read 0xzz", "ADDR: '0xzz' is not a hexadecimal number"},
        {"bad-read -1", "ADDR: '-1' is not a hexadecimal number"},
        {"bad-read 30000 --flip 00", "--flip: 00 flips no bit"},
        {"bad-read 30000 --flip 100", "--flip: 100 is above ff"},
        {"bad-read 30000 --flip", "--flip needs a value"},
        {"bad-read 30000 --value 01", "'--value' is not understood here"},
        {"stuck-cell 90000 --value 00 90001", "'90001' is not understood here"},
        {"never-finishes 80000", "'80000' is not understood here"},
        {"no-device --flip 01", "'--flip' is not understood here"},
    };
    for (const auto& [words, message] : cases) {
        try {
            board::parse_fault(std::string(words));
            // Reached only when parse_fault returned; an exception of another type leaves the loop
            // and fails the whole test.
            ADD_FAILURE() << "taken: " << words;
        } catch (const board::FaultWordsError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
                << words << ": " << e.what();
        }
    }
}

// The board, the image loader and the words share one rule of where each
// kind may be; the edges of every window, on both sides.
TEST(FaultWords, TheWindowOfEachKindIsTheBoardsOwn)
{
    const struct {
        Kind kind;
        uint32_t address;
        bool taken;
    } cases[] = {
        {Kind::StuckCell, 0x7FFFF, false},      {Kind::StuckCell, 0x80000, true},
        {Kind::StuckCell, 0xBFFFF, true},       {Kind::StuckCell, 0xC0000, false},
        {Kind::IgnoreCommands, 0x7FFFF, false}, {Kind::IgnoreCommands, 0xBFFFF, true},
        {Kind::BadRead, 0xFFFFF, true},         {Kind::BadRead, 0x100000, false},
    };
    for (const auto& c : cases) {
        // The value is 01 because a bad read that flips no bit is refused whatever its address;
        // this way the address alone decides.
        Fault fault{c.kind, c.address, 0x01};
        // An empty refusal means the fault is acceptable. The rule is asked directly here, then
        // through add_fault below, and both must agree with the table.
        EXPECT_EQ(board::fault_refusal(fault).empty(), c.taken) << board::fault_words(fault);
        board::Board b;
        if (c.taken)
            EXPECT_NO_THROW(b.add_fault(fault));
        else
            EXPECT_THROW(b.add_fault(fault), board::FaultError);
    }
    // The battery window ends at 3EFFF, one 4 KB page short of the flash-sized boundary at 40000.
    EXPECT_TRUE(board::BATTERY_WINDOW.contains(0x3EFFF));
    EXPECT_FALSE(board::BATTERY_WINDOW.contains(0x3F000));
    EXPECT_FALSE(board::BATTERY_WINDOW.contains(0x2FFFF));
}

}  // namespace
