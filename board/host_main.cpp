// The host's start and exit for one program: attach the board image, run
// the program's main, save the board.
#include "host_runtime.h"

int PROGRAM_MAIN();

int main(int argc, char** argv)
{
    return board::run_hosted(PROGRAM_MAIN, argc, argv);
}
