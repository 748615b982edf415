/*
 * Wires up one run: the CPU gets its optional clock, DOS and ports as borrowed pointers, then the
 * program is loaded and run.
 */
#include "emulator.h"

#include "dos_loader.h"
#include "dos_services.h"
#include "emulated_cpu.h"
#include "port_io.h"

#include <memory>

namespace boardsim {

RunResult run_com(board::Board& board, const std::vector<uint8_t>& program,
                  const RunOptions& options, FILE* out, FILE* err)
{
    EmulatedCpu cpu(board, options.instruction_budget, options.cpu, options.strict);
    // Declared outside the if because the CPU keeps only a raw pointer, used until run() returns.
    std::unique_ptr<RunClock> clock;
    if (options.cpu_mhz > 0) {
        clock = std::make_unique<RunClock>(board, options.cpu_mhz, options.wait_states);
        cpu.set_clock(clock.get());
    }
    DosServices dos(cpu, out, err, options.stdout_is_device);
    cpu.set_software_interrupts(&dos);
    PortIo ports(board, cpu, options.port_log);
    cpu.set_ports(&ports);
    load_com(cpu, program, options.command_tail);
    RunResult result = cpu.run();
    result.output_lost = dos.output_lost();
    // At cpu_mhz 0 this is skipped, and cmd_run takes the board's own clock instead.
    if (clock) {
        result.timed = true;
        result.board_time = clock->figures();
    }
    return result;
}

}  // namespace boardsim
