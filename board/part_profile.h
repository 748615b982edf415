// Flash parts by their datasheet timings, for boards whose flash runs on a
// clock instead of counting status reads.
//
// A datasheet gives each embedded algorithm a typical and a maximum time:
// most operations end near the typical one, a few take up to the maximum,
// none longer on a working part. The algorithm has its own internal limit
// beyond that: an operation that cannot verify (a bit asked to rise, a
// cell that cannot change) keeps trying until the limit and then raises
// DQ5. We put that limit at twice the maximum, so that a working part
// never shows DQ5 and a failing one shows it soon after a working one
// would have finished.
//
// Times are in picoseconds on the board clock.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace board {

constexpr uint64_t PS_PER_NS = 1000;
constexpr uint64_t PS_PER_US = 1000 * PS_PER_NS;
constexpr uint64_t PS_PER_MS = 1000 * PS_PER_US;
constexpr uint64_t PS_PER_S = 1000 * PS_PER_MS;

// Without a CPU clock (the host programs, a run without --cpu-clock) each
// bus access takes this long on the board clock: four accesses a
// microsecond, what the polling backstops were sized for.
constexpr uint64_t NOMINAL_ACCESS_PS = 250 * PS_PER_NS;

struct OperationTime {
    uint64_t typical_ps;
    uint64_t maximum_ps;
    uint64_t limit_ps;  // a failing operation raises DQ5 here
};

struct PartProfile {
    uint8_t id;            // as the board image keeps it; 0 is the status-read model
    const char* name;      // what a user types
    const char* summary;   // one line for show and --help
    OperationTime program;  // one byte, from its data cycle
    OperationTime erase;    // one sector, from its 0x30 cycle
    uint8_t manufacturer_code;  // what autoselect reads at A1..A0 = 0
    uint8_t device_code;        // ... and at 1
};

// Where a working part's operations fall between typical and maximum.
enum class Corner : uint8_t {
    Spread,   // seeded: mostly near typical, a long tail up to the maximum
    Typical,  // every operation at its typical time
    Maximum,  // every operation at its maximum time
    Last = Maximum,
};

const std::vector<PartProfile>& part_profiles();
const PartProfile* find_part_profile(const std::string& name);  // nullptr if unknown
const PartProfile* part_profile_by_id(uint8_t id);              // nullptr if unknown

const char* corner_name(Corner corner);
bool corner_from_name(const std::string& name, Corner* corner);

enum class Operation : uint8_t { Program, Erase };

// How long each operation of a timed part takes. The spread comes from a
// generator whose state is kept with the part, so a board runs the same
// way every time from the same image.
class PartTimer {
public:
    PartTimer() = default;
    PartTimer(const PartProfile* profile, Corner corner, uint64_t seed)
        : profile(profile), corner(corner), random_state(seed)
    {
    }

    bool timed() const { return profile != nullptr; }

    // From the cycle that starts the operation until the part is ready
    // again, or, for one that cannot verify, until DQ5 rises.
    uint64_t duration_ps(Operation operation, bool will_fail);

    const PartProfile* profile = nullptr;  // nullptr: counted in status reads
    Corner corner = Corner::Spread;
    uint64_t random_state = 0;
};

// "14 us", "1.5 ms", "8 s": a time for people.
std::string format_time(uint64_t ps);

}  // namespace board
