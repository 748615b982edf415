#pragma once

namespace board {

// The host's start and exit for one program: answers --help (status 0)
// and refuses any other argument (status 2) without touching the board;
// otherwise runs program_main against the board image and gives its exit
// status, or STATUS_NOT_RUN when the board image cannot be used or the
// report could not be written (standard output closed or full).
int run_hosted(int (*program_main)(), int argc, char** argv);

}  // namespace board
