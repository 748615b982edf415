// What boardsim says about a board: the summary of `show` and the fault
// list, one fault a line in the words of `fault add`; a window of its map
// as the help and the summary name it.
#pragma once

#include <string>
#include <vector>

#include "board.h"

namespace boardsim {

std::string describe_board(const board::Board& board);
std::vector<std::string> describe_faults(const board::Board& board);
// "30000-3efff": the first and last address, hex.
std::string window_text(const board::AddressRange& window);

}  // namespace boardsim
