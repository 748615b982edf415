// bustest over every single fault the board can have: never a line named
// that is not at fault, never candidates without the true lines, never the
// part blamed for what a line does, never a pass; and with two faults at
// once, still never a line named that is not at fault.
#include <gtest/gtest.h>

#include <map>

#include "board.h"
#include "bustest_family.h"
#include "fault_text.h"
#include "host_bus.h"
#include "support.h"

int bustest_main();

namespace {

TEST(BustestFamily, EverySingleFaultIsFoundAndNoLineNamedIsSound)
{
    std::map<std::string, std::map<std::string, int>> counts;
    for (const auto& c : family::single_faults()) {
        int status = -1;
        std::string report = family::run_bustest({c.words}, &status);
        family::Judgement j = family::judge(c, report, status);
        ++counts[c.kind][j.verdict];
        for (const auto& what : j.wrong)
            ADD_FAILURE() << c.words << ": " << what << "\n" << report;
    }
    for (const auto& [kind, verdicts] : counts) {
        std::string line = kind + ":";
        for (const auto& [verdict, n] : verdicts)
            line += " " + verdict + " " + std::to_string(n);
        printf("%s\n", line.c_str());
    }
}

// Two faults at once, one on each kind of line of a chip: whatever bustest
// says, a line it names is one of the two faults' lines.
TEST(BustestFamily, TwoFaultsAtOnceNeverNameALineNotAtFault)
{
    auto singles = family::single_faults();
    size_t tried = 0;
    for (size_t i = 0; i < singles.size(); i += 7) {
        for (size_t j = i + 3; j < singles.size(); j += 211) {
            const auto& a = singles[i];
            const auto& b = singles[j];
            if (a.chip != b.chip || a.truth.empty() || b.truth.empty())
                continue;
            bool same_line = false;
            for (const auto& line : a.truth)
                same_line = same_line || b.truth.count(line);
            if (same_line)
                continue;  // a later fault on a line replaces the earlier one
            int status = -1;
            std::string report = family::run_bustest({a.words, b.words}, &status);
            family::Case both = a;
            both.words = a.words + " + " + b.words;
            both.truth.insert(b.truth.begin(), b.truth.end());
            family::Judgement judgement = family::judge(both, report, status);
            ++tried;
            for (const auto& line : judgement.named)
                EXPECT_TRUE(both.truth.count(line)) << both.words << ": " << line << " named\n" << report;
            EXPECT_NE(status, 0) << both.words;
        }
    }
    EXPECT_GT(tried, 100u);
}

}  // namespace

int nvfill_main();
int nvcheck_main();

namespace {

// nvfill, power cycle, nvcheck on a board with the fault; with bustest
// between nvfill and the power cycle when asked. nvcheck's status.
int retention(const std::string& words, bool with_bustest)
{
    board::Board b(1);
    b.add_fault(board::parse_fault(words));
    board::BoardBus bus{b};
    attach_bus(&bus);
    int status = -1;
    testing_support::capture_stdout([&] {
        nvfill_main();
        if (with_bustest)
            bustest_main();
        b.power_cycle({}, 1);
        status = nvcheck_main();
    });
    attach_bus(nullptr);
    return status;
}

// bustest run between nvfill and nvcheck never hides a battery RAM fault:
// over every single fault of the battery RAM, where nvcheck alone fails,
// it fails with bustest run in between.
TEST(BustestFamily, NeverHidesABatteryFaultFromNvcheck)
{
    for (const auto& c : family::single_faults()) {
        if (c.chip != "battery" || retention(c.words, false) == 0)
            continue;
        EXPECT_EQ(retention(c.words, true), 1) << c.words;
    }
}

}  // namespace
