/*
 * Sets up a run's CPU clock, then turns its counts into times and a printed report. The header
 * charges an instruction's bus wait states only when the next one begins, so figures() adds those
 * still owed.
 */
#include "run_clock.h"

#include <stdio.h>

#include <algorithm>

#include "part_profile.h"
#include "vcd.h"

namespace boardsim {

uint64_t clock_period_ps(double mhz)
{
    // The cast truncates, so adding 0.5 rounds to nearest: 66 MHz gives 15151.5, kept as 15152.
    // mhz must be above zero.
    return (uint64_t)(1e6 / mhz + 0.5);
}

RunClock::RunClock(board::Board& board, double mhz, unsigned wait_states)
    : board_(board), mhz_(mhz), period_ps_(clock_period_ps(mhz)), cpu_(wait_states)
{
    board_.clock.set_cpu_clock(period_ps_, wait_states);
    // Bus cycles made before the run are not charged to it.
    cycles_seen_ = board_.clock.cycles();
    interrupts_ = board_.interrupts_enabled();
}

// The IF change at start_ps, on the waveform.
void RunClock::flag_changed(uint64_t start_ps, bool interrupts_enabled)
{
    if (board::VcdWriter* vcd = board_.waveform())
        vcd->interrupt_flag(start_ps, interrupts_enabled);
}

BoardTime RunClock::figures() const
{
    BoardTime t;
    t.mhz = mhz_;
    t.wait_states = cpu_.wait_states();
    uint64_t unseen = board_.clock.cycles() - cycles_seen_;
    // Three unseen cycles at 2 wait states add 6 clocks. Nothing is stored, so asking again
    // charges nothing twice.
    t.clocks = cpu_.clocks() + unseen * cpu_.wait_states();
    t.wait_clocks = cpu_.wait_clocks() + unseen * cpu_.wait_states();
    t.total_ps = std::max(t.clocks * period_ps_, board_.clock.now_ps());
    // Capped so that the unsigned subtraction for the CPU-alone line cannot wrap.
    t.flash_busy_ps = std::min(board_.flash_busy_ps(), t.total_ps);
    t.defaulted = cpu_.defaulted();
    return t;
}

std::string describe_board_time(const BoardTime& t)
{
    auto seconds = [](uint64_t ps) {
        char text[32];
        // Integer division drops anything below a microsecond.
        snprintf(text, sizeof text, "%llu.%06llu s", (unsigned long long)(ps / board::PS_PER_S),
                 (unsigned long long)(ps % board::PS_PER_S / board::PS_PER_US));
        return std::string(text);
    };
    char text[512];
    snprintf(text, sizeof text,
             "board time: %s (a %g MHz 386, %u wait state%s: %llu clocks, %llu of them wait states)\n"
             "board time waiting on the flash: %s\n"
             "board time for the CPU alone: %s\n"
             "instructions not in the 386 clock table (%u clocks each): %llu\n",
             seconds(t.total_ps).c_str(), t.mhz, t.wait_states, t.wait_states == 1 ? "" : "s",
             (unsigned long long)t.clocks, (unsigned long long)t.wait_clocks,
             seconds(t.flash_busy_ps).c_str(), seconds(t.total_ps - t.flash_busy_ps).c_str(),
             (unsigned)Clock386::DEFAULT_CLOCKS, (unsigned long long)t.defaulted);
    return text;
}

}  // namespace boardsim
