// The board that the host's side of the bus seam talks to.
#pragma once

#include "board.h"

namespace board {

// Every bus access of this process goes to board (nullptr detaches).
void attach(Board* board);
Board& attached();

}  // namespace board
