#include "emulator.h"

#include "dos_loader.h"
#include "dos_services.h"
#include "emulated_cpu.h"

namespace boardsim {

RunResult run_com(board::Board& board, const std::vector<uint8_t>& program,
                  const RunOptions& options, FILE* out, FILE* err)
{
    EmulatedCpu cpu(board, options.instruction_budget, options.cpu);
    DosServices dos(cpu, out, err, options.stdout_is_device);
    cpu.set_software_interrupts(&dos);
    load_com(cpu, program, options.command_tail);
    return cpu.run();
}

}  // namespace boardsim
