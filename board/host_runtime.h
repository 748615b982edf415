#pragma once

namespace board {

// Runs program_main against the board image and gives the exit status.
int run_hosted(int (*program_main)());

}  // namespace board
