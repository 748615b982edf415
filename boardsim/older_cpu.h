// What a program can see of a CPU older than the 386 (cpu_model.h): an
// instruction it does not have stops the run before it executes, and the
// FLAGS bits 12-15 it pushes are as that CPU pushes them. Run before each
// instruction.
#pragma once

#include <stdint.h>

#include <string>

#include "cpu_model.h"
#include "real_mode_ram.h"

namespace boardsim {

class OlderCpu {
public:
    OlderCpu(RealModeRam& ram, Cpu cpu) : ram_(ram), cpu_(cpu) {}

    // The instruction at linear (CS:IP) is about to run, the stack at
    // SS:SP. False: the CPU does not have it, for why.
    bool before(uint32_t linear, uint16_t cs, uint16_t ss, uint16_t sp, std::string* why);

private:
    RealModeRam& ram_;
    const Cpu cpu_;
    bool pushf_done_ = false;  // PUSHF just ran
};

}  // namespace boardsim
