// The board clock: where each bus cycle falls in time.
//
// With a CPU clock (the emulated board run with --cpu-clock), the CPU says
// where it is before each instruction, and a bus cycle takes the 386's two
// clocks plus the board's wait states: the address goes out at T1, the
// strobe falls at T2, the cycle ends after the wait states. Without one
// (the host programs, a run without --cpu-clock) every access takes a
// nominal NOMINAL_ACCESS_PS, one after the other, so that a part with
// datasheet timings still finishes, and host and emulated runs stay equal
// access for access.
//
// The clock restarts at 0 with every run; a part still busy when a run
// ends keeps the time it has left (the board image holds it).
#pragma once

#include <stdint.h>

#include "part_profile.h"

namespace board {

struct BusCycleTimes {
    uint64_t start_ps;
    uint64_t strobe_ps;
    uint64_t end_ps;
};

class BoardClock {
public:
    // period_ps 0: no CPU clock.
    void set_cpu_clock(uint64_t period_ps, unsigned wait_states)
    {
        period_ps_ = period_ps;
        wait_states_ = wait_states;
        strobe_ps_ = period_ps ? period_ps : NOMINAL_ACCESS_PS / 2;
        cycle_ps_ = period_ps ? (2 + (uint64_t)wait_states) * period_ps : NOMINAL_ACCESS_PS;
    }
    bool cpu_driven() const { return period_ps_ != 0; }
    uint64_t period_ps() const { return period_ps_; }
    unsigned wait_states() const { return wait_states_; }

    uint64_t now_ps() const { return now_ps_; }
    // Bus cycles made so far.
    uint64_t cycles() const { return cycles_; }
    // The CPU has reached this time: the next cycle starts no earlier.
    void catch_up(uint64_t ps)
    {
        if (ps > now_ps_)
            now_ps_ = ps;
    }

    BusCycleTimes next_cycle()
    {
        BusCycleTimes t{now_ps_, now_ps_ + strobe_ps_, now_ps_ + cycle_ps_};
        now_ps_ = t.end_ps;
        ++cycles_;
        return t;
    }

private:
    uint64_t now_ps_ = 0;
    uint64_t cycles_ = 0;
    uint64_t period_ps_ = 0;
    unsigned wait_states_ = 0;
    uint64_t strobe_ps_ = NOMINAL_ACCESS_PS / 2;
    uint64_t cycle_ps_ = NOMINAL_ACCESS_PS;
};

}  // namespace board
