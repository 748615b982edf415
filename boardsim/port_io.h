// The emulated board's I/O ports: IN and OUT of its CPU, served by the
// board's 8254 timer and port B (board/pit8254.h) on the board clock. On a
// CPU clock that is the 386's time; without one it is the board's nominal
// time, NOMINAL_ACCESS_PS a memory access and nothing for the instructions
// between (board_clock.h), the time the host programs see too. A port
// nothing serves stops the run with a clear message, as an unserved
// interrupt does.
#pragma once

#include <stdint.h>

#include <vector>

#include "board.h"
#include "pit8254.h"

struct uc_struct;

namespace boardsim {

class EmulatedCpu;

// One IN or OUT, byte by byte in ascending port order for a wider one.
struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
    uint64_t at_ps;  // the board clock as the instruction began
};

class PortIo {
public:
    // log, when given, receives every port access of the run.
    PortIo(board::Board& board, EmulatedCpu& cpu, std::vector<PortAccess>* log = nullptr)
        : board_(board), timer_(board.clock), cpu_(cpu), log_(log)
    {
    }

    // Hooks IN and OUT of uc to this.
    void hook(uc_struct* uc);

    const board::Pit8254& timer() const { return timer_; }

    // Whether a byte-wide IN or OUT of width bytes from port reaches only
    // ports the board serves (the timer's channel 2, its control word,
    // port B). What a served port then refuses (a command to channel 0)
    // still stops the run, from the hook.
    static bool serves(uint16_t port, int width = 1)
    {
        for (int k = 0; k < width; ++k) {
            uint16_t p = (uint16_t)(port + k);
            if (p != board::PIT_CHANNEL2_PORT && p != board::PIT_CONTROL_PORT && p != board::PORT_B)
                return false;
        }
        return true;
    }

private:
    static uint32_t on_in(uc_struct*, uint32_t port, int size, void* self);
    static void on_out(uc_struct*, uint32_t port, int size, uint32_t value, void* self);
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);

    board::Board& board_;
    board::Pit8254 timer_;
    EmulatedCpu& cpu_;
    std::vector<PortAccess>* log_;
    bool refused_ = false;  // the run is stopping: nothing more is served
};

}  // namespace boardsim
