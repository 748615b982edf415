// bustest over every single fault the board can have: never a line named
// that is not at fault, never candidates without the true lines, never the
// part blamed for what a line does, never a pass; and with two faults at
// once, still never a line named that is not at fault.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>

#include "bustest_family.h"

namespace {

TEST(BustestFamily, EverySingleFaultIsFoundAndNoLineNamedIsSound)
{
    std::map<std::string, std::map<std::string, int>> counts;
    for (const auto& c : family::single_faults()) {
        int status = -1;
        std::string report = family::run_bustest({c.words}, &status);
        family::Judgement j = family::judge(c, report, status);
        ++counts[c.kind][j.verdict];
        if (getenv("FAMILY_SHOW") && j.verdict != "named" && j.verdict != "cell")
            printf("%s: %s\n", c.words.c_str(), j.verdict.c_str());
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
