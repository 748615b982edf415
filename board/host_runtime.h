#pragma once

namespace board {

// Runs program_main against the board image and gives its exit status,
// or STATUS_NOT_RUN when the board image cannot be used.
int run_hosted(int (*program_main)());

}  // namespace board
