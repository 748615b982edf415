#include "host_runtime.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <stdexcept>

#include "host_bus.h"
#include "march.h"
#include "memory.h"
#include "output_file.h"
#include "run_session.h"

namespace board {

namespace {

const int STATUS_USAGE = 2;  // bad arguments, as boardsim says it

// Keeps what follows the last slash: for "out/nvfill" the slash is at 3, so the name starts at 4,
// "nvfill". A null argv0 gives "program".
std::string program_name(const char* argv0)
{
    std::string name = argv0 ? argv0 : "program";
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// What each program does and what its exit status says, for --help.
struct ProgramHelp {
    const char* name;
    std::string summary;
    const char* statuses;
    // The words a program takes, handed to it as DOS hands a .COM its
    // command tail (nullptr: none); and what they say.
    const char* arguments = nullptr;
    const char* arguments_help = nullptr;
};

const ProgramHelp& help_of(const std::string& name)
{
    // The windows, from the address map.
    static const std::string flash = window_span(FLASH_WINDOW), battery = window_span(BATTERY_WINDOW);
    static const ProgramHelp programs[] = {
        {"secttest",
         "Erase, program and read back each sector of the board's flash, " + flash + ", and\n"
         "report every byte that does not hold its pattern.",
         "0 passed, 1 a fault found"},
        {"nvfill", "Fill the board's battery RAM, " + battery + ", with aa; it prints nothing.", "0 it ran"},
        {"nvcheck",
         "Read back the board's battery RAM, " + battery + ", after nvfill and a power cycle,\n"
         "and report every byte that is not aa.",
         "0 passed, 1 a fault found"},
        {"bustest",
         "Test the wiring of the battery RAM and of the flash, line by line, and name a\n"
         "broken line; it erases the flash sectors 80000-affff (never b0000-bffff) and\n"
         "leaves the battery RAM as it was.",
         "0 passed, 1 a fault found"},
        {"nvmarch",
         "March C- over the board's battery RAM, " + battery + ", with backgrounds 00 and 55;\n"
         "it names each failed cell and bit, and puts the RAM back as it found it.",
         "0 passed, 1 a fault found", " [PASSES]",
         "PASSES: 1 to 65535 passes (1 if left out; a byte on standard input ends them\n"
         "sooner), or 0: until a byte comes on standard input. A count it cannot read\n"
         "ends it with status 3, as it ends NVMARCH.COM.\n"},
    };
    for (const ProgramHelp& p : programs)
        if (name.rfind(p.name, 0) == 0)
            return p;
    return programs[0];
}

void print_usage(FILE* to, const std::string& name)
{
    const ProgramHelp& help = help_of(name);
    fprintf(to,
            "usage: %s%s\n"
            "%s\n"
            "%s"
            "It runs on the simulated board in the image $BOARD_IMAGE\n"
            "(default: board.img here); $BOARD_TRACE names a file for the bus access trace,\n"
            "$BOARD_VCD one for the bus as a waveform ($BOARD_VCD_FROM and $BOARD_VCD_TO, or\n"
            "$BOARD_VCD_STEP: its window).\n"
            "Exit status: %s; 3 could not run (the board image cannot be\n"
            "used, or the report could not be written).\n",
            name.c_str(), help.arguments ? help.arguments : "", help.summary.c_str(),
            help.arguments_help ? help.arguments_help : "It takes no arguments. ", help.statuses);
}

// -1: no arguments, run; else the status to end with.
int answer_arguments(int argc, char** argv)
{
    std::string name = program_name(argc > 0 ? argv[0] : nullptr);
    if (argc <= 1)
        return -1;
    std::string first = argv[1];
    if (argc == 2 && (first == "--help" || first == "-h")) {
        print_usage(stdout, name);
        if (fflush(stdout) == 0 && !ferror(stdout))
            return 0;
        fprintf(stderr, "%s: %s\n", name.c_str(), file_error("standard output", "write the usage", errno).c_str());
        return STATUS_NOT_RUN;
    }
    if (help_of(name).arguments) {
        std::string tail;
        for (int k = 1; k < argc; ++k)
            tail += std::string(k > 1 ? " " : "") + argv[k];
        attach_command_tail(tail);
        return -1;
    }
    fprintf(stderr, "%s: '%s' is not understood: the program takes no arguments\nusage: %s (see %s --help)\n",
            name.c_str(), first.c_str(), name.c_str(), name.c_str());
    return STATUS_USAGE;
}

// Unset and empty read the same, and the result is never null, so callers may test its first
// character.
const char* env(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

// $BOARD_TRACE and $BOARD_VCD name this run's outputs; $BOARD_VCD_FROM and
// $BOARD_VCD_TO, or $BOARD_VCD_STEP, give the waveform's window.
RunOutputs outputs_from_environment()
{
    RunOutputs outputs;
    outputs.trace = env("BOARD_TRACE");
    outputs.vcd = env("BOARD_VCD");
    // Without a waveform file the window variables are not even read, so bad values in them do no
    // harm.
    if (!outputs.vcd.empty()) {
        // An unusable window is refused before the board is touched.
        const char* from = env("BOARD_VCD_FROM");
        const char* to = env("BOARD_VCD_TO");
        const char* step = env("BOARD_VCD_STEP");
        try {
            if (*step) {
                if (*from || *to)
                    throw std::invalid_argument(
                        "BOARD_VCD_STEP names the whole window; give it without BOARD_VCD_FROM and BOARD_VCD_TO");
                outputs.window = VcdWindow::parse_step(step, "BOARD_VCD_STEP");
            } else {
                outputs.window = VcdWindow::parse(from, to, "BOARD_VCD_FROM", "BOARD_VCD_TO");
            }
        } catch (const std::logic_error& error) {
            throw std::runtime_error(error.what());
        }
    }
    return outputs;
}

}  // namespace

int run_hosted(int (*program_main)(), int argc, char** argv)
{
    std::string name = program_name(argc > 0 ? argv[0] : nullptr);
    // A reader that stops reading (| head) is a report that could not be
    // written, said and saved as any other: the write fails with EPIPE
    // rather than the signal ending the run before the board is saved.
    signal(SIGPIPE, SIG_IGN);
    if (!standard_output_was_open()) {
        fprintf(stderr, "%s: standard output is closed, so the report would be lost; not run\n",
                name.c_str());
        return STATUS_NOT_RUN;
    }
    if (int status = answer_arguments(argc, argv); status >= 0)
        return status;
    // Unbuffered on a terminal, so every line shows at once; fully
    // buffered when redirected, flushed at the end.
    if (isatty(fileno(stdout)))
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);

    try {
        RunSession session(default_image_path(), outputs_from_environment());
        int status;
        {
            AttachedBoard attached(session.board());
            status = program_main();
        }
        bool written = fflush(stdout) == 0 && !ferror(stdout);
        int error = errno;
        session.finish(session.board().clock.now_ps());
        if (!written) {
            fprintf(stderr, "%s: %s\n", name.c_str(), file_error("standard output", "write the report", error).c_str());
            return STATUS_NOT_RUN;
        }
        return status;
    } catch (const std::exception& error) {
        fflush(stdout);
        fprintf(stderr, "%s\n", error.what());
        return STATUS_NOT_RUN;
    }
}

}  // namespace board
