#include "host_runtime.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "host_bus.h"
#include "image.h"
#include "trace.h"

namespace board {

namespace {

// The seed of a board made because none was there; boardsim new takes others.
const uint64_t DEFAULT_SEED = 1;

}  // namespace

int run_hosted(int (*program_main)())
{
    // Unbuffered on a terminal, so every line shows at once; fully
    // buffered when redirected, flushed at exit.
    if (isatty(fileno(stdout)))
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);

    std::string path = default_image_path();
    try {
        HeldImage image(path);
        std::unique_ptr<Board>& board = image.board;
        if (!board) {
            board = std::make_unique<Board>(DEFAULT_SEED);
            fprintf(stderr, "%s: no board image here; starting a new board (seed %llu)\n",
                    path.c_str(), (unsigned long long)DEFAULT_SEED);
        }

        // $BOARD_TRACE names a file for the access trace of this run.
        FILE* trace_file = nullptr;
        std::unique_ptr<TraceFile> trace;
        if (const char* trace_path = getenv("BOARD_TRACE"); trace_path && *trace_path) {
            trace_file = fopen(trace_path, "w");
            if (!trace_file) {
                perror(trace_path);
                return 1;
            }
            trace = std::make_unique<TraceFile>(trace_file);
            board->set_trace(trace.get());
        }

        attach(board.get());
        int status = program_main();
        attach(nullptr);
        fflush(stdout);

        board->set_trace(nullptr);
        if (trace_file && fclose(trace_file) != 0) {
            perror(getenv("BOARD_TRACE"));
            status = 1;
        }
        save_image(*board, path);
        return status;
    } catch (const ImageError& error) {
        fflush(stdout);
        fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

}  // namespace board
