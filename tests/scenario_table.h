// The table of board scenarios (scenarios/boards.txt), as the in-process
// tests read it: the same rows that CMake and the equivalence script read.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "board.h"

namespace testing_support {

struct BoardScenario {
    std::string name;
    std::vector<board::Fault> faults;
    std::string power_cycle;               // boardsim power-cycle's options, as text
    std::vector<std::string> failing_steps;  // "90000-9ffff erase", ...; every step for "all"
    std::string secttest_end;                // "error count=1, exit 1", on a board of seed 1
};

// Every row of the table; throws std::runtime_error on a row it cannot read.
std::vector<BoardScenario> board_scenarios();

// So that GoogleTest names a scenario by its name.
inline void PrintTo(const BoardScenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

}  // namespace testing_support
