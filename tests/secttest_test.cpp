// secttest's whole script on simulated boards, working and faulty.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "report_check.h"
#include "scenario_table.h"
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

class Secttest : public BoardTest {
protected:
    std::string run()
    {
        std::string report = capture_stdout([this] { status = secttest_main(); });
        EXPECT_TRUE(board.interrupts_enabled()) << "the run ends with interrupts enabled";
        return report;
    }
    int status = -1;  // what run()'s secttest returned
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
        board.add_fault({board::Fault::Kind::BadRead, address, 0x01});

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
    board.add_fault({board::Fault::Kind::StuckCell, 0x90010, 0x00});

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

// Every row of the table of board scenarios: each step that fails says so,
// the run goes on to its end, and the closing counts are the true number of
// bytes that read wrong on the bus afterwards, past 16 bits where it comes
// to it (a part that never finishes reads as status everywhere).
class SecttestScenarios : public Secttest,
                          public ::testing::WithParamInterface<testing_support::BoardScenario> {};

TEST_P(SecttestScenarios, EveryFailureIsReportedAndCountedTruly)
{
    const auto& scenario = GetParam();
    for (const auto& fault : scenario.faults)
        board.add_fault(fault);
    std::string report = run();

    std::vector<std::string> expected_steps;
    for (std::string s : {"8", "9", "A", "B"}) {
        for (std::string step : {s + "0000-" + s + "ffff erase", s + "0000-" + s + "7fff program",
                                 s + "8000-" + s + "ffff program"}) {
            bool fails = std::find(scenario.failing_steps.begin(), scenario.failing_steps.end(),
                                   step) != scenario.failing_steps.end();
            if (step.back() == 'm')
                step += " ";  // "program  ok!!": two spaces
            expected_steps.push_back(step + (fails ? " fail" : " ok"));
        }
    }
    EXPECT_EQ(steps(report), expected_steps);
    EXPECT_EQ(testing_support::check_secttest_report(report, "\n").error, "");

    board.set_trace(nullptr);
    std::vector<std::string> expected_counts;
    int32_t total = 0;
    for (uint32_t half = 0x80000; half < 0xC0000; half += 0x8000) {
        uint8_t pattern = half & 0x8000 ? 0x55 : 0xAA;
        for (uint32_t a = half; a < half + 0x8000; ++a)
            total += board.read(a) != pattern;
        expected_counts.push_back(std::to_string(total));
    }
    EXPECT_EQ(closing_counts(report), expected_counts);
    std::string last = "\nerror count=" + std::to_string(total);
    EXPECT_EQ(report.substr(report.size() - last.size()), last) << "no line feed at the end";
    EXPECT_EQ(status, scenario.failing_steps.empty() && total == 0 ? 0 : 1) << "exit status";
    // Counted afresh above from the board as it stands; the table says what
    // a board of this seed must end with, whatever the model did to it.
    EXPECT_EQ("error count=" + std::to_string(total) + ", exit " + std::to_string(status),
              scenario.secttest_end);
}

INSTANTIATE_TEST_SUITE_P(Board, SecttestScenarios,
                         ::testing::ValuesIn(testing_support::board_scenarios()),
                         [](const auto& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 name += c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
