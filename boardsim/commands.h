// The commands of boardsim, as its command line (main.cpp) calls them once
// the words are parsed: those that keep the board image (new, show,
// power-cycle), its faults (fault add, list, clear) and the run of a .COM
// program. Each says what it did on standard output and throws what went
// wrong: a UsageError for bad words (exit 2), std::runtime_error for the
// rest (exit 1).
#pragma once

#include <stdint.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"
#include "emulator.h"

namespace board {
class HeldImage;
}

namespace boardsim::commands {

// Bad words on the command line: exit 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The status of a command whose report could not be written.
constexpr int STATUS_REPORT_LOST = 3;

// The numbers of the command line are taken as text and read with these,
// once: every failure is a usage error naming the option (numbers.cpp).
//
// A whole number from low to high: decimal, or hexadecimal after 0x (a
// sign, or a number past 2^64-1, is refused rather than wrapped).
uint64_t parse_whole(const std::string& text, uint64_t low, uint64_t high, const std::string& what);
// A clock rate in MHz, 1 to 1000 (NaN and infinities refused).
double parse_mhz(const std::string& text);

// What a command does with its image.
struct Options {
    std::string image;
};

// The board of a held image; an error where there is none.
board::Board& need_board(board::HeldImage& held);
// Runs change on the image under its lock and saves it.
void change_board(const Options& options, const std::function<void(board::Board&)>& change);

// The flash part a new board is made with: the status-read model, or a
// part with datasheet timings.
struct PartArgs {
    std::string name;
    std::string times = "spread";
};

// board_commands.cpp
void cmd_new(const Options& options, uint64_t seed, bool force, const PartArgs& part);
void cmd_show(const Options& options);
void cmd_power_cycle(const Options& options, const std::string& battery,
                     const std::vector<std::string>& lose, uint64_t seed);

// fault_commands.cpp; words: the kind and its words, as fault_text.h reads them.
void cmd_fault_add(const Options& options, const std::vector<std::string>& words);
void cmd_fault_list(const Options& options);
void cmd_fault_clear(const Options& options);

// The words of `run`, as given: numbers are read by the command.
struct RunArgs {
    std::string program;
    std::vector<std::string> args;
    std::string trace;
    bool trace_given = false;
    bool stats = false;
    bool stdout_device = false;
    std::string budget = std::to_string(RunOptions{}.instruction_budget);
    bool strict = false;
    std::string cpu = cpu_name(RunOptions{}.cpu);
    std::string cpu_mhz;
    bool cpu_clock_given = false;
    std::string wait_states;
    std::string vcd;
    bool vcd_given = false;
    std::string vcd_from;
    std::string vcd_to;
    std::string vcd_step;
};

// run_command.cpp: runs a .COM on the emulated board; gives the exit status.
int cmd_run(const Options& options, const RunArgs& run);

}  // namespace boardsim::commands
