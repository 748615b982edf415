// The window of a run a waveform shows (vcd.h): accesses by number, a
// span of board time, or a step of the program; and board times as text,
// both ways.
#pragma once

#include <stdint.h>

#include <string>

namespace board {

struct VcdWindow {
    enum class Unit { Accesses, Time, Step };
    Unit unit = Unit::Accesses;
    uint64_t from = 0;
    uint64_t to = UINT64_MAX;  // past the last access or picosecond written

    // A step of the program, found by the JEDEC command sequence that starts
    // it (the unlock writes to x5555/x2aaa, then the command). Each flash
    // operation runs with interrupts masked; its window ends where they are
    // enabled again.
    enum class Step {
        FirstErase,  // the first sector erase: its six command writes and polls
        Erase,       // the erase of the sector holding `address`
        Program,     // the byte programs from `address` to the end of its run
        Byte,        // the program of the byte at `address` alone: four
                     // command writes, its polls (and the reset after a failure)
    };
    Step step = Step::FirstErase;
    uint32_t address = 0;

    // "1200" (an access number) or "12us", "3.5ms", "2s", "800ns", "40ps"
    // (board time); an empty text leaves the bound open. Both bounds must be
    // of one kind. Throws std::invalid_argument with a message for the user.
    // from_name and to_name: what the bounds are called in messages.
    static VcdWindow parse(const std::string& from, const std::string& to,
                           const char* from_name = "--vcd-from", const char* to_name = "--vcd-to");
    // A step by name (STEPS lists them); throws std::invalid_argument.
    static VcdWindow parse_step(const std::string& name, const char* option_name = "--vcd-step");
    // The step names, one a line, for a --help text.
    static const char STEPS[];
};

// "12.5 us": a board time for a reader, to the nanosecond.
std::string describe_time(uint64_t ps);

}  // namespace board
