#include "host_runtime.h"

#include <stdio.h>
#include <unistd.h>

#include "host_bus.h"

namespace board {

int run_hosted(int (*program_main)())
{
    // Unbuffered on a terminal, so every line shows at once; fully
    // buffered when redirected, flushed at exit.
    if (isatty(fileno(stdout)))
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);

    Board board;
    attach(&board);
    int status = program_main();
    attach(nullptr);
    fflush(stdout);
    return status;
}

}  // namespace board
