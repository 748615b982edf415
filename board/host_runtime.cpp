#include "host_runtime.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "host_bus.h"
#include "memory.h"
#include "image.h"
#include "trace.h"
#include "vcd.h"

namespace board {

int run_hosted(int (*program_main)())
{
    // Unbuffered on a terminal, so every line shows at once; fully
    // buffered when redirected, flushed at exit.
    if (isatty(fileno(stdout)))
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);

    try {
        HeldImage image(default_image_path());
        Board& board = image.board_or_new();

        // $BOARD_TRACE names a file for the access trace of this run.
        std::unique_ptr<TraceFile> trace;
        if (const char* trace_path = getenv("BOARD_TRACE"); trace_path && *trace_path) {
            trace = image.open_trace(trace_path);
            board.set_trace(trace.get());
        }
        // $BOARD_VCD names a file for the bus as a waveform, on the nominal
        // access time; $BOARD_VCD_FROM and $BOARD_VCD_TO give its window.
        std::unique_ptr<VcdWriter> vcd;
        if (const char* vcd_path = getenv("BOARD_VCD"); vcd_path && *vcd_path) {
            const char* from = getenv("BOARD_VCD_FROM");
            const char* to = getenv("BOARD_VCD_TO");
            VcdWindow window =
                VcdWindow::parse(from ? from : "", to ? to : "", "BOARD_VCD_FROM", "BOARD_VCD_TO");
            image.refuse_image_path(vcd_path, "waveform");
            if (trace && same_output_file(vcd_path, getenv("BOARD_TRACE")))
                throw std::runtime_error(std::string(vcd_path) +
                                         ": the waveform and the trace would be one file");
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
