// Every single fault a board can have, as bustest must judge it: each line
// of each chip stuck at 0, at 1 or open, each pair of a chip's lines
// shorted both ways, and a bad cell at each offset bustest tests. Each is
// set on a new simulated board, bustest runs, and its report is held
// against the truth. The family test and the coverage table both use it.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace family {

struct Case {
    std::string words;              // as `boardsim fault add` takes them
    std::string chip;               // "flash", "battery"
    std::set<std::string> truth;    // its lines, as the report names them ("flash A3")
    std::string cell;               // a bad cell: its address as the report gives it
    std::string kind;               // the class it is counted in
};

// The single faults of both chips the board can carry, in a fixed order.
std::vector<Case> single_faults();

// What bustest said of the chip at fault, read from its report.
struct Judgement {
    std::string verdict;              // named, listed, cell, more-than-one, part, none
    std::set<std::string> named;      // lines after FAULT
    std::set<std::string> listed;     // lines after CANDIDATES
    std::vector<std::string> wrong;   // what breaks a rule; empty if none does
};

Judgement judge(const Case& c, const std::string& report, int status);

// Runs bustest on a new board (seed 1) with the faults given.
std::string run_bustest(const std::vector<std::string>& faults, int* status);

}  // namespace family
