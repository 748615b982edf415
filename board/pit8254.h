// The board's 8254 programmable interval timer and its port B (0x61), as a
// program reaches them with IN and OUT, counting on the board clock.
//
// Every PC board feeds the 8254 with 1.193182 MHz, whatever its CPU. Of its
// three channels:
//  - channel 0 runs the BIOS clock (IRQ0), in mode 3 with count 65536. A
//    program has no business reprogramming it; a command to it stops the
//    run (the caller says so), as does one to channel 1 (DRAM refresh);
//  - channel 2 drives the speaker. Its gate is bit 0 of port B, and the
//    speaker takes its output only while bit 1 is set. It is served in
//    modes 0 and 2, binary, read and written low byte then high byte, with
//    the counter latch command: what a program needs to time itself.
// Port B's bits 2 and 3 (parity and channel checks) are kept as written;
// bits 4 to 7 are status and ignore writes (bit 5 is channel 2's output).
//
// A count takes effect at the tick after it is written, as on the part:
// the first tick loads it, each later one counts down. Nothing here is in
// the board image: the timer starts each run as the BIOS leaves it.
#pragma once

#include <stdint.h>

#include <string>

#include "board_clock.h"

namespace board {

constexpr uint64_t PIT_HZ = 1193182;

// Ticks of the timer's input from board time 0 to ps.
uint64_t pit_ticks(uint64_t ps);

constexpr uint16_t PIT_CHANNEL0_PORT = 0x40;
constexpr uint16_t PIT_CHANNEL2_PORT = 0x42;
constexpr uint16_t PIT_CONTROL_PORT = 0x43;
constexpr uint16_t PORT_B = 0x61;

class Pit8254 {
public:
    explicit Pit8254(const BoardClock& clock) : clock_(clock) {}

    // A port this model serves: its value, true. Otherwise false, with why
    // in refused (a port it has nothing at, or a command it does not do).
    bool in(uint16_t port, uint8_t* value, std::string* refused);
    bool out(uint16_t port, uint8_t value, std::string* refused);

    // As a test or the run's end looks at them.
    uint8_t port_b() const { return port_b_; }
    bool channel2_programmed() const { return programmed_; }
    uint8_t channel2_mode() const { return mode_; }
    // Channel 2's count now, as a read would give it without a latch.
    uint16_t channel2_count() const;

private:
    uint64_t now_ticks() const { return pit_ticks(clock_.now_ps()); }
    void gate_changes(bool high);
    void write_port_b(uint8_t value);
    bool write_control(uint8_t value, std::string* refused);
    bool write_count(uint8_t value, std::string* refused);

    const BoardClock& clock_;
    uint8_t port_b_ = 0;       // bits 0-3 as written
    bool programmed_ = false;  // a control word for channel 2 seen
    uint8_t mode_ = 0;
    uint32_t reload_ = 0x10000;  // the count written; 0 is 65536
    bool count_written_ = false;
    bool low_written_ = false;   // the low byte of a count is in
    uint8_t low_byte_ = 0;
    uint32_t start_count_ = 0;   // the count as counting (re)started
    uint64_t start_tick_ = 0;    // the tick at which it did
    bool running_ = false;       // a count loaded and the gate high
    bool latched_ = false;
    uint16_t latch_ = 0;
    bool high_next_ = false;     // the next read of port 0x42 gives the high byte
};

}  // namespace board
