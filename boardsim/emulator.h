// The emulated board: a .COM program on an x86 in real mode (Unicorn),
// with the flash, the battery RAM and the rest of the bus above the
// program's own memory wired to the simulated board, and the few DOS calls
// the runtime makes served here. The parts, each knowing only those below
// it:
//   dos_loader, dos_services  PSP and start registers; int 20h, int 21h
//   emulated_cpu              the CPU: memory map, bus, hooks, run loop
//                             (emulated_cpu.h lists its files)
//   run_figures               counts, blocks, masked stretches (no Unicorn)
//   code_guard                code checked before Unicorn translates it
//   older_cpu                 what an 8086, 80186 or 80286 shows
//   segment_limits            offsets past FFFFh (--strict)
//   run_clock, clock386       a 386's clocks and the board's time
//   cpu_model, x86_code       which CPU has an instruction; decoding
//   x86_text                  CS:IP and code bytes as the messages show them
//   real_mode_ram             the RAM below the board's bus
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "board.h"
#include "cpu_model.h"
#include "run_result.h"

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
    // Every data and stack access checked against the end of its segment,
    // and IP against its segment's end, as a 286 or 386 does: run an
    // instruction at a time.
    bool strict = false;
    // A CPU clock: each instruction its 386 clocks, each bus cycle its wait
    // states, and the board's time follows (0: no clock; the board counts a
    // nominal time per access).
    double cpu_mhz = 0;
    unsigned wait_states = 0;
    // When given, every IN and OUT of the run, in order (port_io.h).
    std::vector<PortAccess>* port_log = nullptr;
};

// Runs program (the bytes of a .COM, at most MAX_COM_SIZE) on board; what
// it writes to standard output goes to out, byte for byte.
RunResult run_com(board::Board& board, const std::vector<uint8_t>& program,
                  const RunOptions& options, FILE* out, FILE* err);

}  // namespace boardsim
