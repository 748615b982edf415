// The simulated board as the bus of a host program: the adapter between
// the memory window's HostBus and Board, so that neither knows the other.
#pragma once

#include "board.h"
#include "hosted_bus.h"
#include "pit8254.h"

namespace board {

class BoardBus : public HostBus {
public:
    explicit BoardBus(Board& board) : board_(board) {}
    uint8_t read(uint32_t address) override { return board_.read(address); }
    void write(uint32_t address, uint8_t value) override { board_.write(address, value); }
    void set_interrupt_flag(bool enabled) override { board_.set_interrupts_enabled(enabled); }
    uint64_t timer_ticks() override { return pit_ticks(board_.clock.now_ps()); }

private:
    Board& board_;
};

// board is this process's bus for as long as this lives.
class AttachedBoard {
public:
    explicit AttachedBoard(Board& board) : bus_(board) { attach_bus(&bus_); }
    ~AttachedBoard() { attach_bus(nullptr); }
    AttachedBoard(const AttachedBoard&) = delete;
    AttachedBoard& operator=(const AttachedBoard&) = delete;

private:
    BoardBus bus_;
};

}  // namespace board
