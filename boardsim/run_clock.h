// A run of the emulated board on a CPU clock: each instruction costs its
// 386 clocks (clock386.h), each cycle on the board's bus its wait states,
// and the board clock follows the CPU, so that the flash part's operations
// take their datasheet time and every access has its time.
#pragma once

#include <stdint.h>

#include <string>

#include "board.h"
#include "clock386.h"

namespace boardsim {

// The period of a clock of mhz, in picoseconds, rounded (exact for 8, 25,
// 100 MHz; 33 MHz is 30303 ps, 0.001% slow).
uint64_t clock_period_ps(double mhz);

struct BoardTime {
    double mhz = 0;
    unsigned wait_states = 0;
    uint64_t clocks = 0;         // wait states included
    uint64_t wait_clocks = 0;    // of those, wait states
    uint64_t total_ps = 0;       // from the first instruction to the end of the last
    uint64_t flash_busy_ps = 0;  // the part busy: the CPU waiting on the flash
    uint64_t defaulted = 0;      // instructions charged Clock386::DEFAULT_CLOCKS
};

// The --stats lines of a run on a CPU clock.
std::string describe_board_time(const BoardTime& time);

class RunClock {
public:
    RunClock(board::Board& board, double mhz, unsigned wait_states);

    // The cost of the instruction at linear; fetch(bytes, size) gives the
    // code bytes there and how many there are, when the address is new.
    template <typename Fetch>
    const InstructionCost& cost(uint32_t linear, Fetch fetch)
    {
        // Most instructions follow the one before: found from it.
        if (last_ && last_->next && linear == last_at_ + last_->length)
            return *last_->next;
        const InstructionCost* cost = table_.find(linear);
        if (!cost) {
            uint8_t code[16] = {};
            size_t size = fetch(code, sizeof code);
            cost = &table_.decode(linear, code, size);
        }
        if (last_ && linear == last_at_ + last_->length)
            last_->next = cost;
        return *cost;
    }
    // Before each instruction, with its linear address, its cost and the
    // interrupt flag as it is now; count() gives ECX, asked only of a string
    // instruction with REP. Gives the board time the instruction begins at.
    template <typename Count>
    uint64_t instruction(uint32_t linear, const InstructionCost& cost, bool interrupts_enabled, Count count)
    {
        bool pass = !cost.repeated || (count() & (cost.wide_count ? 0xFFFFFFFFu : 0xFFFFu)) != 0;
        last_ = &cost;
        last_at_ = linear;
        return begin(linear, cost, interrupts_enabled, pass);
    }

    BoardTime figures() const;

private:
    uint64_t begin(uint32_t linear, const InstructionCost& cost, bool interrupts_enabled, bool pass)
    {
        // The wait states of the bus cycles the last instruction made.
        uint64_t cycles = board_.clock.cycles();
        cpu_.bus_cycles(cycles - cycles_seen_);
        cycles_seen_ = cycles;

        uint64_t start_ps = cpu_.begin(linear, cost, pass) * period_ps_;
        board_.clock.catch_up(start_ps);
        if (interrupts_enabled != interrupts_) {
            // cli, sti, popf take effect as the next instruction begins.
            interrupts_ = interrupts_enabled;
            flag_changed(start_ps, interrupts_enabled);
        }
        return start_ps;
    }
    void flag_changed(uint64_t start_ps, bool interrupts_enabled);
    uint64_t cpu_ps() const { return cpu_.clocks() * period_ps_; }

    board::Board& board_;
    double mhz_;
    uint64_t period_ps_;
    Clock386 table_;
    CpuClock cpu_;
    uint64_t cycles_seen_ = 0;
    bool interrupts_ = true;
    const InstructionCost* last_ = nullptr;  // the instruction begun last, at last_at_
    uint32_t last_at_ = 0;
};

}  // namespace boardsim
