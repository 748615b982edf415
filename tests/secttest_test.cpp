// secttest's whole script on simulated boards, working and faulty.
#include <gtest/gtest.h>

#include <regex>

#include "report_check.h"
#include "support.h"

int secttest_main();

namespace {

using testing_support::BoardTest;
using testing_support::capture_stdout;

const std::string GOLDEN = testing_support::read_file(GOLDEN_DIR "/secttest_working.txt");

std::vector<std::string> all_matches(const std::string& text, const std::string& pattern)
{
    std::regex re(pattern);
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        found.push_back((*it)[1]);
    return found;
}

// The step messages, in order: "80000-8ffff erase ok", ...
std::vector<std::string> steps(const std::string& report)
{
    return all_matches(report, "([0-9A-F]{5}-[0-9A-F][0-9a-f]{4} (erase|program ) (ok|fail))!!");
}

// The count that closes each pass (the one with no line feed after it).
std::vector<std::string> closing_counts(const std::string& report)
{
    return all_matches(report, "error count=([0-9]+?)(?=[0-9A-F]{5}-|$)");
}

std::string replace_once(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// How many bytes of a range the board now reads as anything but pattern.
int32_t mismatches(board::Board& board, uint32_t first, uint32_t size, uint8_t pattern)
{
    int32_t count = 0;
    for (uint32_t a = first; a < first + size; ++a)
        count += board.flash.cells()[a - board::FLASH_BASE] != pattern;
    return count;
}

class Secttest : public BoardTest {
protected:
    std::string run()
    {
        std::string report = capture_stdout([] { secttest_main(); });
        EXPECT_TRUE(board.interrupts_enabled()) << "the run ends with interrupts enabled";
        return report;
    }
};

TEST_F(Secttest, AWorkingBoardGivesTheFullReport)
{
    testing_support::expect_same_text(run(), GOLDEN);
    for (uint32_t sector = 0; sector < board::SECTOR_COUNT; ++sector)
        EXPECT_EQ(board.flash.erase_cycles[sector], 1u);
    // The read-back passes run with interrupts enabled, and every access
    // made with them masked is inside an erase or a program run.
    // An erase is six command writes, its status reads and the read that
    // shows 0xFF; a byte is four writes and status reads taken in pairs,
    // the last pair ending on the data.
    const board::DeviceTiming& timing = board.flash.timing;
    size_t erase = 6 + timing.erase_reads + 1;
    size_t byte = 4 + 2 * ((timing.program_reads + 2) / 2);
    size_t masked = 0;
    for (const auto& access : trace())
        masked += !access.interrupts_enabled;
    EXPECT_EQ(masked, 4 * erase + 8 * 0x8000 * byte);
}

TEST_F(Secttest, BadBytesShowAsErrorLinesWithTheRunningCount)
{
    // Three bytes of the lower half of the first sector, two of its upper
    // half, at offsets both between and on progress lines.
    for (uint32_t address : {0x80005u, 0x803E8u, 0x87FFFu, 0x883E8u, 0x8C000u})
        board.bad_reads.push_back({address, 0x01});

    std::string expected = GOLDEN;
    expected = replace_once(expected, "0x8000:1000*0=aa\n", "0x8000:1000*0=aa\nerror count=1\n");
    expected = replace_once(expected, "0x8000:1000*1=aa\n", "error count=2\n");
    expected = replace_once(expected, "0x8000:1000*32=aa\nerror count=0",
                            "0x8000:1000*32=aa\nerror count=3\nerror count=3");
    expected = replace_once(expected, "0x8800:1000*1=55\n", "error count=4\n");
    expected = replace_once(expected, "0x8800:1000*16=55\n",
                            "0x8800:1000*16=55\nerror count=5\n");
    expected = replace_all(expected, "error count=0", "error count=5");
    testing_support::expect_same_text(run(), expected);
}

TEST_F(Secttest, ACellThatCannotChangeFailsItsEraseAndProgram)
{
    board.flash.faults.stuck_cells.push_back({0x10010, 0x00});

    std::string expected = GOLDEN;
    expected = replace_once(expected, "90000-9ffff erase ok!!", "90000-9ffff erase fail!!");
    expected = replace_once(expected, "90000-97fff program  ok!!", "90000-97fff program  fail!!");
    expected = replace_once(expected, "0x9000:1000*0=aa\n", "0x9000:1000*0=aa\nerror count=1\n");
    // Passes before the bad cell close at 0, the rest at 1.
    size_t from = expected.find("error count=1\n");
    expected = expected.substr(0, from) +
               replace_all(expected.substr(from), "error count=0", "error count=1");
    testing_support::expect_same_text(run(), expected);
}

TEST(ReportCheck, AcceptsTheGoldenReportAndRejectsBrokenOnes)
{
    auto summary = testing_support::check_secttest_report(GOLDEN, "\n");
    EXPECT_EQ(summary.error, "");
    EXPECT_EQ(summary.erase_ok, 4);
    EXPECT_EQ(summary.program_ok, 8);
    EXPECT_EQ(summary.progress_lines, 264);
    const std::pair<std::string, std::string> broken[] = {
        {"a line feed at the end", GOLDEN + "\n"},
        {"CR LF expected", GOLDEN},
        {"a count that skips", replace_once(GOLDEN, "0x8000:1000*1=aa\n", "error count=2\n")},
        {"a closing count off", replace_once(GOLDEN, "error count=088000", "error count=188000")},
        {"a progress line out of order", replace_once(GOLDEN, "0x8000:1000*2=aa\n", "0x8000:1000*1=aa\n")},
        {"the wrong pattern", replace_once(GOLDEN, "0x8800:1000*3=55", "0x8800:1000*3=aa")},
    };
    for (const auto& [name, text] : broken) {
        std::string line_end = name == "CR LF expected" ? "\r\n" : "\n";
        EXPECT_NE(testing_support::check_secttest_report(text, line_end).error, "") << name;
    }
}

struct Scenario {
    const char* name;
    void (*fit)(board::Board&);
    std::vector<std::string> steps;
    bool every_byte_wrong;  // the part never shows data again
};

std::vector<std::string> all_fail()
{
    std::vector<std::string> expected;
    for (std::string s : {"8", "9", "A", "B"}) {
        expected.push_back(s + "0000-" + s + "ffff erase fail");
        expected.push_back(s + "0000-" + s + "7fff program  fail");
        expected.push_back(s + "8000-" + s + "ffff program  fail");
    }
    return expected;
}

std::vector<std::string> third_sector_fails()
{
    return {
        "80000-8ffff erase ok",   "80000-87fff program  ok",   "88000-8ffff program  ok",
        "90000-9ffff erase ok",   "90000-97fff program  ok",   "98000-9ffff program  ok",
        "A0000-Affff erase fail", "A0000-A7fff program  fail", "A8000-Affff program  fail",
        "B0000-Bffff erase ok",   "B0000-B7fff program  ok",   "B8000-Bffff program  ok",
    };
}

class SecttestFaults : public Secttest, public ::testing::WithParamInterface<Scenario> {};

// Scenarios in which the part does not do its work: every failed step says
// so, the run goes on to its end, and the closing counts are the true number
// of bytes that do not hold their pattern, past 16 bits where it comes to it.
TEST_P(SecttestFaults, EveryFailureIsReportedAndCountedTruly)
{
    const Scenario& scenario = GetParam();
    scenario.fit(board);
    std::string report = run();

    EXPECT_EQ(steps(report), scenario.steps);
    EXPECT_EQ(testing_support::check_secttest_report(report, "\n").error, "");

    std::vector<std::string> expected_counts;
    int32_t total = 0;
    for (uint32_t sector = 0x80000; sector < 0xC0000; sector += 0x10000) {
        for (uint32_t half : {0u, 0x8000u}) {
            total += scenario.every_byte_wrong
                         ? 0x8000
                         : mismatches(board, sector + half, 0x8000, half ? 0x55 : 0xAA);
            expected_counts.push_back(std::to_string(total));
        }
    }
    EXPECT_EQ(closing_counts(report), expected_counts);
    std::string last = "\nerror count=" + std::to_string(total);
    EXPECT_EQ(report.substr(report.size() - last.size()), last) << "no line feed at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Board, SecttestFaults,
    ::testing::Values(
        Scenario{"SectorIgnoresCommands",
                 [](board::Board& b) { b.flash.faults.ignores_commands[2] = true; },
                 third_sector_fails(), false},
        Scenario{"NeverFinishes",
                 [](board::Board& b) { b.flash.faults.never_finishes = true; }, all_fail(),
                 true},
        Scenario{"NoDeviceFitted", [](board::Board& b) { b.flash_fitted = false; }, all_fail(),
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
