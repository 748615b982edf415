#include "part_profile.h"

#include <stdio.h>

#include "split_mix64.h"

namespace board {

namespace {

constexpr OperationTime span(uint64_t typical_ps, uint64_t maximum_ps)
{
    return {typical_ps, maximum_ps, 2 * maximum_ps};
}

}  // namespace

const std::vector<PartProfile>& part_profiles()
{
    static const std::vector<PartProfile> profiles = {
        // A small-sector CMOS part: quick to program and erase, little spread.
        {1, "fast-5v", "5 V part, byte program 14 us typ / 20 us max, sector erase 18 ms / 25 ms",
         span(14 * PS_PER_US, 20 * PS_PER_US), span(18 * PS_PER_MS, 25 * PS_PER_MS), 0x37, 0x86},
        // A 5 V 4 Mbit part of the early nineties: fast on a good byte, but
        // its program and erase algorithms retry pulses and may take 40 and
        // 8 times their typical time.
        {2, "slow-5v", "5 V part, byte program 7 us typ / 300 us max, sector erase 1 s / 8 s",
         span(7 * PS_PER_US, 300 * PS_PER_US), span(1 * PS_PER_S, 8 * PS_PER_S), 0x89, 0x0B},
    };
    return profiles;
}

const PartProfile* find_part_profile(const std::string& name)
{
    for (const auto& profile : part_profiles())
        if (name == profile.name)
            return &profile;
    return nullptr;
}

const PartProfile* part_profile_by_id(uint8_t id)
{
    for (const auto& profile : part_profiles())
        if (profile.id == id)
            return &profile;
    return nullptr;
}

const char* corner_name(Corner corner)
{
    switch (corner) {
    case Corner::Spread: return "spread";
    case Corner::Typical: return "typical";
    case Corner::Maximum: return "maximum";
    }
    return "?";
}

bool corner_from_name(const std::string& name, Corner* corner)
{
    for (Corner c : {Corner::Spread, Corner::Typical, Corner::Maximum}) {
        if (name == corner_name(c)) {
            *corner = c;
            return true;
        }
    }
    return false;
}

uint64_t PartTimer::duration_ps(Operation operation, bool will_fail)
{
    const OperationTime& t = operation == Operation::Program ? profile->program : profile->erase;
    if (will_fail)
        return t.limit_ps;
    switch (corner) {
    case Corner::Typical:
        return t.typical_ps;
    case Corner::Maximum:
        return t.maximum_ps;
    case Corner::Spread:
        break;
    }
    // u^4 of a uniform u in [0, 1): half the operations within 1/16 of the
    // way from typical to maximum, one in ten past two thirds of it, the mean a
    // fifth of the way.
    SplitMix64 random(random_state);
    uint64_t drawn = random.next();
    random_state += SplitMix64::STEP;  // the generator's own step
    double u = (double)(drawn >> 11) / (double)(1ull << 53);
    double tail = u * u * u * u;
    return t.typical_ps + (uint64_t)(tail * (double)(t.maximum_ps - t.typical_ps));
}

std::string format_time(uint64_t ps)
{
    struct Unit {
        uint64_t ps;
        const char* name;
    } const units[] = {{PS_PER_S, "s"}, {PS_PER_MS, "ms"}, {PS_PER_US, "us"}, {PS_PER_NS, "ns"}};
    for (const auto& unit : units) {
        if (ps >= unit.ps || unit.ps == PS_PER_NS) {
            char text[32];
            double value = (double)ps / (double)unit.ps;
            snprintf(text, sizeof text, "%.*f %s", value >= 100 ? 0 : value >= 10 ? 1 : 2, value,
                     unit.name);
            return text;
        }
    }
    return "";
}

}  // namespace board
