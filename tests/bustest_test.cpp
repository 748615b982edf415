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
        {"line battery A2 short-and A9", "battery_a2_and_a9"},
        {"line battery D4 open", "battery_d4_open"},
        {"bad-read 30008 --flip 01", "battery_bad_cell"},
        {"line flash A16 stuck-0", "flash_a16_stuck_0"},
        {"line flash A14 short-and A15", "flash_a14_and_a15"},
        {"line flash D2 stuck-0", "flash_d2_stuck_0"},
        {"line flash D0 short-or D2", "flash_d0_or_d2"},
        {"line flash WE# stuck-1", "flash_we_stuck_1"},
        {"no-device", "no_device"},
        {"ignore-commands a0000", "protected"},
    };
    for (const auto& [fault, golden] : cases) {
        SCOPED_TRACE(golden);
        board = board::Board(1);
        if (*fault)
            board.add_fault(board::parse_fault(std::string(fault)));
        expect_same_text(run(!*fault ? 0 : std::string(golden).rfind("battery", 0) == 0 ? 1 : 2),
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

    std::vector<uint32_t> offsets = {0};
    for (int k = 0; k < 16; ++k)
        offsets.push_back(1u << k);
    std::vector<std::string> expected;
    const uint32_t base = board::BATTERY_BASE;
    for (uint32_t offset : offsets)
        expected.push_back(line(base + offset, before[offset], false));
    // The data lines: each pattern written, its complement driven on the
    // bus at the next byte, then the pattern read back.
    for (int i = 0; i < 16; ++i) {
        uint8_t pattern = (uint8_t)(i < 8 ? 1 << i : ~(1 << (i - 8)));
        expected.push_back(line(base, pattern, true));
        expected.push_back(line(base + 1, (uint8_t)~pattern, true));
        expected.push_back(line(base, pattern, false));
    }
    // The address lines, then the second look: the complements, written
    // last to first.
    std::vector<uint8_t> first;
    for (size_t i = 0; i < offsets.size(); ++i)
        first.push_back((uint8_t)(0x50 + i * 0x25));
    for (size_t i = 0; i < offsets.size(); ++i)
        expected.push_back(line(base + offsets[i], first[i], true));
    for (size_t i = 0; i < offsets.size(); ++i)
        expected.push_back(line(base + offsets[i], first[i], false));
    for (size_t i = offsets.size(); i-- > 0;)
        expected.push_back(line(base + offsets[i], (uint8_t)~first[i], true));
    for (size_t i = 0; i < offsets.size(); ++i)
        expected.push_back(line(base + offsets[i], (uint8_t)~first[i], false));
    for (size_t i = offsets.size(); i-- > 0;)
        expected.push_back(line(base + offsets[i], before[offsets[i]], true));

    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(board.battery == before) << "the battery RAM is left as it was found";
}

// Offsets that reach one cell through a broken address line saved the
// same byte; written back last to first, the cell gets it again. A fault
// found, 30000 is then left reading other than aa, so that an nvcheck
// after this run cannot pass.
TEST_F(Bustest, PutsTheBatteryBackThroughABrokenAddressLineToo)
{
    board.add_fault(board::parse_fault(std::string("line battery A5 short-and A6")));
    std::vector<uint8_t> before = board.battery;
    run(1);
    EXPECT_NE(board.read(board::BATTERY_BASE), 0xAA);
    before[0] = board.battery[0];
    EXPECT_TRUE(board.battery == before);
}

// A byte that reads wrong at an offset bustest tests was put back as read:
// without the mark at 30000, nvcheck would then read it right and pass.
TEST_F(Bustest, NeverLetsNvcheckPassABoardItWouldFail)
{
    for (unsigned k = 0; k <= 16; ++k) {
        for (uint8_t flip : {0x01, 0x80}) {
            uint32_t address = board::BATTERY_BASE + (k == 0 ? 0 : 1u << (k - 1));
            SCOPED_TRACE(address);
            board = board::Board(1);
            board.add_fault({board::Fault::Kind::BadRead, address, flip});
            nvfill_main();
            capture_stdout([] { bustest_main(); });
            board.power_cycle({}, 1);
            int status = -1;
            capture_stdout([&] { status = nvcheck_main(); });
            EXPECT_EQ(status, 1);
        }
    }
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

int secttest_main();

namespace {

// The sector erases bustest makes: each begins with 80 written at x5555.
int erases(const std::vector<board::Access>& trace)
{
    int count = 0;
    for (const auto& a : trace)
        count += a.write && board::FLASH_WINDOW.contains(a.address) && (a.address & 0x7FFF) == 0x5555 &&
                 a.value == 0x80;
    return count;
}

// The values are chosen from what the cells hold (programming only clears
// bits): after secttest one sector is erased, on erased cells none; the
// report is a good board's either way.
TEST_F(Bustest, ErasesOnlyWhereTheCellsCannotTakeItsValues)
{
    capture_stdout([] { secttest_main(); });
    log.accesses.clear();
    expect_same_text(run(0), testing_support::read_file(GOLDEN_DIR "/bustest_working.txt"));
    EXPECT_EQ(erases(trace()), 1) << "after secttest: the first sector only";

    for (uint32_t sector = 0; sector < board::SECTOR_COUNT; ++sector)
        erase_cells(board::FLASH_BASE + sector * board::SECTOR_SIZE);
    log.accesses.clear();
    expect_same_text(run(0), testing_support::read_file(GOLDEN_DIR "/bustest_working.txt"));
    EXPECT_EQ(erases(trace()), 0) << "on erased cells";
}

// Whatever the cells held, a wiring fault is judged alike: the lines
// named, or listed, on a new board, after secttest and on erased cells.
TEST_F(Bustest, JudgesAFaultAlikeWhateverTheCellsHeld)
{
    const char* faults[] = {"line flash A16 stuck-0", "line flash A14 short-and A15", "line flash A0 short-and A2",
                            "line flash A3 short-or A5", "line flash D1 short-and D3", "line flash A15 open"};
    auto verdict = [](const std::string& report) {
        size_t at = report.find("flash lines: ");
        std::string line = report.substr(at, report.find(')', at) - at);
        return line;
    };
    for (const char* words : faults) {
        SCOPED_TRACE(words);
        board = board::Board(1);
        board.add_fault(board::parse_fault(std::string(words)));
        std::string fresh = verdict(run(2));
        board = board::Board(1);
        board.add_fault(board::parse_fault(std::string(words)));
        for (uint32_t sector = 0; sector < board::SECTOR_COUNT; ++sector)
            erase_cells(board::FLASH_BASE + sector * board::SECTOR_SIZE);
        EXPECT_EQ(verdict(run(2)), fresh) << "on erased cells";
        board = board::Board(1);
        for (uint32_t sector = 0; sector < board::SECTOR_COUNT; ++sector)
            for (uint32_t k = 0; k < board::SECTOR_SIZE; ++k)
                board.flash.cells()[sector * board::SECTOR_SIZE + k] = (k & 0x8000) ? 0x55 : 0xAA;
        board.add_fault(board::parse_fault(std::string(words)));
        EXPECT_EQ(verdict(run(2)), fresh) << "holding secttest's patterns";
    }
}

}  // namespace
