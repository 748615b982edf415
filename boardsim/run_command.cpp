// The run command: a .COM program on the emulated board, with its trace,
// waveform and figures, and the status the run ends with.
#include "commands.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "board_text.h"
#include "dos_loader.h"
#include "output_file.h"
#include "run_session.h"

namespace boardsim::commands {

namespace {

std::vector<uint8_t> read_program(const std::string& path)
{
    std::vector<uint8_t> bytes;
    board::read_regular_file(path, MAX_COM_SIZE, ".COM program", bytes);
    if (bytes.empty())
        throw std::runtime_error(path + ": empty");
    return bytes;
}

// How the program is run: its command tail, CPU, clock and budget.
RunOptions run_options(const RunArgs& run)
{
    RunOptions options;
    for (const auto& arg : run.args)
        options.command_tail += " " + arg;
    try {
        check_command_tail(options.command_tail);
    } catch (const std::length_error& e) {
        throw UsageError(e.what());
    }
    options.instruction_budget = parse_whole(run.budget, 0, UINT64_MAX, "--max-instructions");
    parse_cpu(run.cpu, &options.cpu);
    options.cpu_mhz = run.cpu_clock_given ? parse_mhz(run.cpu_mhz) : 0;
    options.wait_states = run.wait_states.empty() ? 0 : (unsigned)parse_whole(run.wait_states, 0, 31, "--wait-states");
    if (options.wait_states && !options.cpu_mhz)
        throw UsageError("--wait-states needs --cpu-clock");
    if (options.cpu_mhz && options.cpu != Cpu::i80386)
        throw UsageError("--cpu-clock counts a 386's clocks; it cannot time the " + run.cpu);
    options.stdout_is_device = run.stdout_device;
    options.strict = run.strict;
    return options;
}

// What the run writes beside its report: the trace and the waveform.
board::RunOutputs run_outputs(const RunArgs& run)
{
    if ((!run.vcd_from.empty() || !run.vcd_to.empty() || !run.vcd_step.empty()) && !run.vcd_given)
        throw UsageError("--vcd-from, --vcd-to and --vcd-step need --vcd FILE");
    if (!run.vcd_step.empty() && (!run.vcd_from.empty() || !run.vcd_to.empty()))
        throw UsageError("--vcd-step names the whole window; give it without --vcd-from and --vcd-to");
    board::RunOutputs outputs;
    outputs.program = run.program;
    outputs.trace = run.trace;
    outputs.vcd = run.vcd;
    if ((run.vcd_given && outputs.vcd.empty()) || (run.trace_given && outputs.trace.empty()))
        throw UsageError(std::string(run.trace_given && outputs.trace.empty() ? "--trace" : "--vcd") +
                         ": an empty path names no file");
    try {
        outputs.window = run.vcd_step.empty() ? board::VcdWindow::parse(run.vcd_from, run.vcd_to)
                                              : board::VcdWindow::parse_step(run.vcd_step);
    } catch (const std::logic_error& e) {
        throw UsageError(e.what());
    }
    return outputs;
}

void print_stats(const RunResult& result)
{
    const RunStats& s = result.stats;
    // On a CPU clock the masked stretch has its board time too, after the
    // figures the line has without one.
    char masked_time[48] = "";
    if (result.timed)
        snprintf(masked_time, sizeof masked_time, ", %llu.%06llu s",
                 (unsigned long long)(s.longest_masked_ps / board::PS_PER_S),
                 (unsigned long long)(s.longest_masked_ps % board::PS_PER_S / board::PS_PER_US));
    fprintf(stderr,
            "instructions executed: %llu\n"
            "device reads: %llu, writes: %llu\n"
            "longest stretch with interrupts masked: %llu instructions, %llu device accesses%s\n"
            "flash accesses with interrupts enabled inside a command sequence: %llu\n"
            "ended with interrupts %s\n",
            (unsigned long long)s.instructions, (unsigned long long)s.device_reads,
            (unsigned long long)s.device_writes, (unsigned long long)s.longest_masked_instructions,
            (unsigned long long)s.longest_masked_accesses, masked_time,
            (unsigned long long)s.unmasked_command_accesses, s.ended_masked ? "masked" : "enabled");
    if (result.timed)
        fputs(describe_board_time(result.board_time).c_str(), stderr);
}

// The run's status: the program's, unless it was stopped, ended with
// interrupts masked, or its report was lost.
int run_status(const RunArgs& run, const RunResult& result, const std::string& report_lost)
{
    if (!report_lost.empty()) {
        fprintf(stderr, "boardsim: %s\n", report_lost.c_str());
        return STATUS_REPORT_LOST;
    }
    if (!result.finished) {
        fprintf(stderr, "boardsim: %s stopped: %s\n", run.program.c_str(), result.stopped.c_str());
        return 1;
    }
    if (result.stats.ended_masked) {
        fprintf(stderr, "boardsim: %s ended with interrupts masked\n", run.program.c_str());
        return 1;
    }
    return result.exit_status;
}

}  // namespace

// A program or an output that cannot be used is refused before the image
// is touched; the board is saved whatever the program did, as a real one
// keeps what was written before it stopped.
int cmd_run(const Options& options, const RunArgs& run)
{
    std::vector<uint8_t> program = read_program(run.program);
    RunOptions how = run_options(run);
    board::RunSession session(options.image, run_outputs(run));
    RunResult result = run_com(session.board(), program, how, stdout, stderr);
    std::string report_lost = result.output_lost;
    if (fflush(stdout) != 0 && report_lost.empty())
        report_lost = board::file_error("standard output", "write the program's report", errno);
    session.finish(result.timed ? result.board_time.total_ps : session.board().clock.now_ps());
    if (run.stats)
        print_stats(result);
    return run_status(run, result, report_lost);
}

}  // namespace boardsim::commands
