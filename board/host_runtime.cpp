#include "host_runtime.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "host_bus.h"
#include "memory.h"
#include "image.h"
#include "trace.h"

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

        int status;
        {
            AttachedBoard attached(board);
            status = program_main();
        }
        fflush(stdout);

        board.set_trace(nullptr);
        image.save();
        if (trace)
            trace->close();
        return status;
    } catch (const std::exception& error) {
        fflush(stdout);
        fprintf(stderr, "%s\n", error.what());
        return STATUS_NOT_RUN;
    }
}

}  // namespace board
