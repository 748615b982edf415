// Flash parts by their datasheet timings.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "part_profile.h"

namespace {

using board::Corner;
using board::Operation;
using board::PartTimer;
using board::PS_PER_MS;
using board::PS_PER_S;
using board::PS_PER_US;

// The expected times are written out here, in picoseconds, apart from the board's own table, so a
// changed entry there fails these tests instead of being compared with itself.
struct Datasheet {
    const char* name;
    uint64_t program_typical, program_maximum, erase_typical, erase_maximum;
};

const Datasheet DATASHEETS[] = {
    {"fast-5v", 14 * PS_PER_US, 20 * PS_PER_US, 18 * PS_PER_MS, 25 * PS_PER_MS},
    {"slow-5v", 7 * PS_PER_US, 300 * PS_PER_US, 1 * PS_PER_S, 8 * PS_PER_S},
};

// GoogleTest finds this by argument-dependent lookup and prints the part's name for a failing
// parameter, so it must stay in the same namespace as Datasheet.
void PrintTo(const Datasheet& d, std::ostream* os)
{
    *os << d.name;
}

class PartProfiles : public ::testing::TestWithParam<Datasheet> {};

INSTANTIATE_TEST_SUITE_P(Parts, PartProfiles, ::testing::ValuesIn(DATASHEETS),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter's test name, so "fast-5v" becomes "fast_5v".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_P(PartProfiles, CornersGiveTheDatasheetFigures)
{
    const Datasheet& d = GetParam();
    const board::PartProfile* part = board::find_part_profile(d.name);
    ASSERT_NE(part, nullptr);
    // The pointers are compared, not the contents: both lookups must lead to the very same table
    // entry.
    EXPECT_EQ(board::part_profile_by_id(part->id), part);

    PartTimer typical(part, Corner::Typical, 1);
    PartTimer maximum(part, Corner::Maximum, 1);
    EXPECT_EQ(typical.duration_ps(Operation::Program, false), d.program_typical);
    EXPECT_EQ(typical.duration_ps(Operation::Erase, false), d.erase_typical);
    EXPECT_EQ(maximum.duration_ps(Operation::Program, false), d.program_maximum);
    EXPECT_EQ(maximum.duration_ps(Operation::Erase, false), d.erase_maximum);
}

TEST_P(PartProfiles, AFailingOperationRaisesDq5AtTwiceTheMaximum)
{
    const Datasheet& d = GetParam();
    for (Corner corner : {Corner::Spread, Corner::Typical, Corner::Maximum}) {
        PartTimer timer(board::find_part_profile(d.name), corner, 7);
        // The failing time is the same at every corner. For slow-5v a failing program takes 2 *
        // 300 us = 600 us even at Typical, where a working one takes 7 us.
        EXPECT_EQ(timer.duration_ps(Operation::Program, true), 2 * d.program_maximum);
        EXPECT_EQ(timer.duration_ps(Operation::Erase, true), 2 * d.erase_maximum);
    }
}

TEST_P(PartProfiles, TheSpreadLiesBetweenTypicalAndMaximumMostlyNearTypical)
{
    const Datasheet& d = GetParam();
    PartTimer timer(board::find_part_profile(d.name), Corner::Spread, 1);
    std::vector<uint64_t> times;
    for (int k = 0; k < 20000; ++k)
        times.push_back(timer.duration_ps(Operation::Program, false));
    std::sort(times.begin(), times.end());
    double range = (double)(d.program_maximum - d.program_typical);
    // Gives the time at rank q as its place between typical (0) and maximum (1). It relies on the
    // sort above; the index is cut down, so q = 0.5 of 20000 draws takes times[9999] and q = 1.0
    // the last, times[19999].
    auto fraction = [&](double q) {
        return (double)(times[(size_t)(q * (times.size() - 1))] - d.program_typical) / range;
    };
    EXPECT_GE(times.front(), d.program_typical);
    EXPECT_LE(times.back(), d.program_maximum);
    // u^4 of a uniform u: the median at 1/16 of the way, the 90th
    // percentile at 0.9^4, the slowest close to the maximum.
    EXPECT_NEAR(fraction(0.5), 0.0625, 0.01);
    EXPECT_NEAR(fraction(0.9), 0.6561, 0.02);
    EXPECT_GT(fraction(1.0), 0.99);
}

TEST(PartTimer, TheSpreadIsSeeded)
{
    const board::PartProfile* part = board::find_part_profile("slow-5v");
    // Builds a new timer for each call, so two draws with one seed start at the same point of the
    // sequence. Even k are programs and odd k are erases.
    auto draw = [&](uint64_t seed) {
        PartTimer timer(part, Corner::Spread, seed);
        std::vector<uint64_t> times;
        for (int k = 0; k < 8; ++k)
            times.push_back(timer.duration_ps(k % 2 ? Operation::Erase : Operation::Program, false));
        return times;
    };
    EXPECT_EQ(draw(5), draw(5));
    EXPECT_NE(draw(5), draw(6));
    // Each operation draws anew.
    std::vector<uint64_t> times = draw(5);
    // Draws 0 and 2 are both programs. Comparing 0 with 1 would prove nothing, as an erase of this
    // part takes at least 1 s and a program at most 300 us.
    EXPECT_NE(times[0], times[2]);
}

TEST(PartTimer, ThePartKeepsItsPlaceInTheSequence)
{
    // What the board image keeps: carrying on from a saved state gives what
    // one unbroken run gives.
    const board::PartProfile* part = board::find_part_profile("fast-5v");
    PartTimer whole(part, Corner::Spread, 3);
    PartTimer first(part, Corner::Spread, 3);
    // Both timers make one draw first, so the state handed on is taken from the middle of the
    // sequence and is not just the seed 3.
    whole.duration_ps(Operation::Program, false);
    first.duration_ps(Operation::Program, false);
    // The saved state goes in where a seed would, so this holds only while the constructor takes
    // its seed as the state itself, without mixing it.
    PartTimer resumed(part, Corner::Spread, first.random_state);
    EXPECT_EQ(resumed.duration_ps(Operation::Erase, false),
              whole.duration_ps(Operation::Erase, false));
}

TEST(PartProfile, NamesAndIds)
{
    std::set<uint8_t> ids;
    std::set<std::string> names;
    for (const auto& part : board::part_profiles()) {
        EXPECT_NE(part.id, 0) << "0 is the status-read model";
        ids.insert(part.id);
        names.insert(part.name);
    }
    // A set drops duplicates, so a size equal to the table's means that no id, and below no name,
    // occurs twice.
    EXPECT_EQ(ids.size(), board::part_profiles().size());
    EXPECT_EQ(names.size(), board::part_profiles().size());
    // A name must match in full: "fast" is only the start of "fast-5v".
    EXPECT_EQ(board::find_part_profile("fast"), nullptr);
    EXPECT_EQ(board::part_profile_by_id(0), nullptr);
}

TEST(PartProfile, CornerNames)
{
    for (Corner corner : {Corner::Spread, Corner::Typical, Corner::Maximum}) {
        Corner back = Corner::Spread;
        ASSERT_TRUE(board::corner_from_name(board::corner_name(corner), &back));
        EXPECT_EQ(back, corner);
    }
    Corner unused;
    EXPECT_FALSE(board::corner_from_name("max", &unused));
}

TEST(PartProfile, TimesForPeople)
{
    // Three digits are kept up to the seconds, so 1500 us turns into "1.50 ms", while 4321 s keeps
    // all four. Nothing smaller than ns is used: 40 ps reads "0.04 ns".
    const struct {
        uint64_t ps;
        const char* text;
    } cases[] = {
        {14 * PS_PER_US, "14.0 us"}, {300 * PS_PER_US, "300 us"}, {1500 * PS_PER_US, "1.50 ms"},
        {8 * PS_PER_S, "8.00 s"},    {250000, "250 ns"},          {40, "0.04 ns"},
        {4321 * PS_PER_S, "4321 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(board::format_time(c.ps), c.text) << c.ps;
}

}  // namespace
