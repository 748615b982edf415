#include "host_runtime.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "host_bus.h"
#include "memory.h"
#include "image.h"
#include "trace.h"
#include "vcd.h"

namespace board {

namespace {

// $BOARD_VCD_FROM and $BOARD_VCD_TO, or $BOARD_VCD_STEP.
VcdWindow vcd_window()
{
    const char* from = getenv("BOARD_VCD_FROM");
    const char* to = getenv("BOARD_VCD_TO");
    const char* step = getenv("BOARD_VCD_STEP");
    from = from ? from : "";
    to = to ? to : "";
    try {
        if (step && *step) {
            if (*from || *to)
                throw std::invalid_argument(
                    "BOARD_VCD_STEP names the whole window; give it without BOARD_VCD_FROM and BOARD_VCD_TO");
            return VcdWindow::parse_step(step, "BOARD_VCD_STEP");
        }
        return VcdWindow::parse(from, to, "BOARD_VCD_FROM", "BOARD_VCD_TO");
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(error.what());
    }
}

}  // namespace

int run_hosted(int (*program_main)())
{
    // Unbuffered on a terminal, so every line shows at once; fully
    // buffered when redirected, flushed at exit.
    if (isatty(fileno(stdout)))
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);

    try {
        // An unusable waveform window is refused before the board is touched.
        const char* vcd_path = getenv("BOARD_VCD");
        VcdWindow window = vcd_path && *vcd_path ? vcd_window() : VcdWindow{};
        HeldImage image(default_image_path());
        Board& board = image.board_or_new();

        // $BOARD_TRACE names a file for the access trace of this run.
        std::unique_ptr<TraceFile> trace;
        if (const char* trace_path = getenv("BOARD_TRACE"); trace_path && *trace_path) {
            trace = image.open_trace(trace_path);
            board.set_trace(trace.get());
        }
        // $BOARD_VCD names a file for the bus as a waveform, on the nominal
        // access time; $BOARD_VCD_FROM and $BOARD_VCD_TO, or $BOARD_VCD_STEP,
        // give its window.
        std::unique_ptr<VcdWriter> vcd;
        if (vcd_path && *vcd_path) {
            image.refuse_image_path(vcd_path, "waveform");
            image.refuse_image_path(VcdWriter::save_file_path(vcd_path), "waveform's save file");
            if (trace && same_output_file(vcd_path, getenv("BOARD_TRACE")))
                throw std::runtime_error(std::string(vcd_path) +
                                         ": the waveform and the trace would be one file");
            if (trace && same_output_file(VcdWriter::save_file_path(vcd_path), getenv("BOARD_TRACE")))
                throw std::runtime_error(std::string(getenv("BOARD_TRACE")) +
                                         ": the trace would be the waveform's save file");
            vcd = std::make_unique<VcdWriter>(vcd_path, window);
            board.set_waveform(vcd.get());
        }

        int status;
        {
            AttachedBoard attached(board);
            status = program_main();
        }
        fflush(stdout);

        board.set_trace(nullptr);
        board.set_waveform(nullptr);
        image.save();
        if (trace)
            trace->close();
        if (vcd)
            vcd->close(board.clock.now_ps());
        return status;
    } catch (const std::exception& error) {
        fflush(stdout);
        fprintf(stderr, "%s\n", error.what());
        return STATUS_NOT_RUN;
    }
}

}  // namespace board
