// The emulated board: a .COM program on an x86 in real mode (Unicorn),
// with the flash, the battery RAM and the rest of the bus above the
// program's own memory wired to the simulated board, and the few DOS calls
// the runtime makes served here. The parts: dos_loader (PSP and start
// registers), dos_services (int 20h, int 21h), emulated_cpu (the CPU, its
// hooks and the run figures), cpu_model (what an older CPU lacks),
// x86_code (instructions decoded ahead of Unicorn, the LOCK rule).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "board.h"
#include "cpu_model.h"
#include "run_clock.h"

namespace boardsim {

struct PortAccess;  // port_io.h

// The largest .COM DOS loads: a 64 KB segment less the PSP and a word of stack.
constexpr size_t MAX_COM_SIZE = 0xFF00;

struct RunOptions {
    std::string command_tail;       // what follows the program name, at most 126 bytes
    bool stdout_is_device = false;  // what int 21h AX=4400h says of handle 1
    // The run stops before the instruction past the budget, exactly.
    uint64_t instruction_budget = 4000000000ull;
    Cpu cpu = Cpu::i80386;  // an older one is run an instruction at a time
    // A CPU clock: each instruction its 386 clocks, each bus cycle its wait
    // states, and the board's time follows (0: no clock; the board counts a
    // nominal time per access).
    double cpu_mhz = 0;
    unsigned wait_states = 0;
    // When given, every IN and OUT of the run, in order (port_io.h).
    std::vector<PortAccess>* port_log = nullptr;
};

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
    // Flash accesses with IF set while the part was in a command sequence
    // or busy: a driver must hold interrupts off across those.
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

// Runs program (the bytes of a .COM, at most MAX_COM_SIZE) on board; what
// it writes to standard output goes to out, byte for byte.
RunResult run_com(board::Board& board, const std::vector<uint8_t>& program,
                  const RunOptions& options, FILE* out, FILE* err);

}  // namespace boardsim
