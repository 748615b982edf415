// Loads a .COM program as MS-DOS does: its PSP, the program at offset
// 100h of one 64 KB segment, and the registers it starts with.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "emulated_cpu.h"

namespace boardsim {

// Where DOS would put the program: PSP at 0800:0000.
constexpr uint16_t PSP_SEGMENT = 0x0800;
// The paragraph past the last of DOS's memory: the end of the emulated
// board's RAM below the battery window (real_mode_ram.h). The program is
// given all of it, as DOS gives a .COM.
constexpr uint16_t DOS_MEMORY_TOP = RealModeRam::SIZE / 16;

// DOS keeps the command tail in 127 bytes of the PSP, its CR among them.
constexpr size_t MAX_COMMAND_TAIL = 126;

// Refuses (std::length_error, saying so) a tail DOS cannot hold.
void check_command_tail(const std::string& command_tail);

// Leaves cpu at the program's first instruction. command_tail is what
// follows the program name, at most MAX_COMMAND_TAIL bytes.
void load_com(EmulatedCpu& cpu, const std::vector<uint8_t>& program, const std::string& command_tail);

}  // namespace boardsim
