// bustest on a simulated board: its exact reports on a good board and on
// wiring faults of each kind, and the battery RAM it saves and puts back,
// access by access.
#include <gtest/gtest.h>

#include <string>

#include "fault_text.h"
#include "support.h"

int bustest_main();
int nvfill_main();
int nvcheck_main();

namespace {

using testing_support::BoardTest;
using testing_support::capture_stdout;
using testing_support::expect_same_text;

class Bustest : public BoardTest {
protected:
    std::string run(int expected_status)
    {
        int status = -1;
        std::string report = capture_stdout([&] { status = bustest_main(); });
        EXPECT_EQ(status, expected_status) << report;
        EXPECT_TRUE(board.interrupts_enabled()) << "interrupts are let in again at the end";
        return report;
    }
};

TEST_F(Bustest, ReportsEachKindOfFindingExactly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "working"},
        {"line battery D3 stuck-1", "battery_d3_stuck_1"},
        {"line battery A14 short-and A15", "battery_a14_and_a15"},
        {"line flash A16 stuck-0", "flash_a16_stuck_0"},
        {"line flash A14 short-and A15", "flash_a14_and_a15"},
        {"line flash D2 stuck-0", "flash_d2_stuck_0"},
        {"no-device", "no_device"},
        {"ignore-commands a0000", "protected"},
        // Lines that are not neighbours: beyond the family bustest names,
        // so it says what it saw and names no line.
        {"line flash D0 short-or D2", "unexpected_part"},
        {"line battery A2 short-and A9", "battery_a2_and_a9"},
    };
    for (const auto& [fault, golden] : cases) {
        SCOPED_TRACE(golden);
        board = board::Board(1);
        if (*fault)
            board.add_fault(board::parse_fault(std::string(fault)));
        expect_same_text(run(*fault ? 1 : 0),
                         testing_support::read_file(std::string(GOLDEN_DIR "/bustest_") + golden + ".txt"));
    }
}

std::string line(uint32_t address, uint8_t value, bool write)
{
    return board::format_access({address, value, write, false});
}

// Every battery RAM access of bustest, with interrupts masked: the byte
// read before it is changed, the test's own cycles, and the byte written
// back; the window is as it was afterwards.
TEST_F(Bustest, SavesEachBatteryByteItChangesAndPutsItBackWithInterruptsMasked)
{
    const std::vector<uint8_t> before = board.battery;
    run(0);
    std::vector<std::string> seen;
    for (const auto& access : trace())
        if (board::BATTERY_WINDOW.contains(access.address))
            seen.push_back(board::format_access(access));

    std::vector<std::string> expected;
    const uint32_t base = board::BATTERY_BASE;
    expected.push_back(line(base, before[0], false));
    for (int i = 0; i < 16; ++i) {
        uint8_t pattern = (uint8_t)(i < 8 ? 1 << i : ~(1 << (i - 8)));
        expected.push_back(line(base, pattern, true));
        expected.push_back(line(base, pattern, false));
    }
    expected.push_back(line(base, before[0], true));
    std::vector<uint32_t> offsets = {0};
    for (int k = 0; k < 16; ++k)
        offsets.push_back(1u << k);
    for (uint32_t offset : offsets)
        expected.push_back(line(base + offset, before[offset], false));
    for (size_t i = 0; i < offsets.size(); ++i)
        expected.push_back(line(base + offsets[i], (uint8_t)(0x50 + i), true));
    for (size_t i = 0; i < offsets.size(); ++i)
        expected.push_back(line(base + offsets[i], (uint8_t)(0x50 + i), false));
    for (size_t i = offsets.size(); i-- > 0;)
        expected.push_back(line(base + offsets[i], before[offsets[i]], true));

    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(board.battery == before) << "the battery RAM is left as it was found";
}

// Offsets that reach one cell through a broken address line saved the
// same byte; written back last to first, the cell gets it again.
TEST_F(Bustest, PutsTheBatteryBackThroughABrokenAddressLineToo)
{
    board.add_fault(board::parse_fault(std::string("line battery A5 short-and A6")));
    const std::vector<uint8_t> before = board.battery;
    run(1);
    EXPECT_TRUE(board.battery == before);
}

TEST_F(Bustest, MayRunBetweenNvfillAndNvcheck)
{
    nvfill_main();
    run(0);
    board.power_cycle({}, 1);
    std::string report = capture_stdout([] { nvcheck_main(); });
    expect_same_text(report, testing_support::read_file(GOLDEN_DIR "/nvcheck_kept.txt"));
}

}  // namespace

namespace {

// A part left in autoselect (a run stopped in the middle) is reset first:
// its array and its codes read true again.
TEST_F(Bustest, ResetsAPartLeftInsideACommandBeforeReadingIt)
{
    board.set_interrupts_enabled(false);
    board.write(0x85555, 0xAA);
    board.write(0x82AAA, 0x55);
    board.write(0x85555, 0x90);
    board.set_interrupts_enabled(true);
    expect_same_text(run(0), testing_support::read_file(GOLDEN_DIR "/bustest_working.txt"));
    EXPECT_EQ(board.unmasked_command_accesses(), 0u);
}

}  // namespace
