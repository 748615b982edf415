// What a run of the emulated board gives back: how it ended, and its
// figures.
#pragma once

#include <stdint.h>

#include <string>

#include "run_clock.h"

namespace boardsim {

struct RunStats {
    // Instructions begun; one refused before Unicorn saw it is not. Code
    // that stores into the block it runs in is counted an instruction at a
    // time from then on; such a store may count twice, as Unicorn runs it
    // again on its own (as when every instruction was counted so).
    uint64_t instructions = 0;
    uint64_t device_reads = 0;
    uint64_t device_writes = 0;
    uint64_t longest_masked_instructions = 0;  // longest stretch with IF clear
    uint64_t longest_masked_accesses = 0;      // device accesses in such a stretch
    // On a CPU clock: the longest board time of such a stretch, from the
    // start of its first instruction to the start of the first with IF
    // set (or the end of the run).
    uint64_t longest_masked_ps = 0;
    // Flash accesses with IF set inside a command: from its first cycle to
    // the end of the wait on it (board.h). A driver must hold interrupts
    // off across those.
    uint64_t unmasked_command_accesses = 0;
    bool ended_masked = false;
};

struct RunResult {
    bool finished = false;  // the program ended through DOS
    int exit_status = 0;    // its status, when it did
    std::string stopped;    // why the run was stopped, when it was
    // Why what the program wrote to standard output did not all reach it
    // (the host's stdout full or closed); empty where it did.
    std::string output_lost;
    RunStats stats;
    bool timed = false;  // run on a CPU clock: board_time holds its figures
    BoardTime board_time;
};

}  // namespace boardsim
