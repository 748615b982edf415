#include "pit8254.h"

#include <stdio.h>

namespace board {

namespace {

const uint8_t GATE2 = 0x01;
const uint8_t PORT_B_WRITABLE = 0x0F;
const uint8_t OUT2 = 0x20;

std::string hex(unsigned value, int digits)
{
    char text[8];
    snprintf(text, sizeof text, "%0*xh", digits, value);
    return text;
}

}  // namespace

// The product needs 128 bits: in 64 it would overflow after about 15 s of board time. The division
// drops the partial tick, so 1 ms (1193.182 ticks) gives 1193.
uint64_t pit_ticks(uint64_t ps)
{
    return (uint64_t)((unsigned __int128)ps * PIT_HZ / PS_PER_S);
}

uint16_t Pit8254::channel2_count() const
{
    if (!running_) {
        return (uint16_t)start_count_;
    }
    uint64_t now = now_ticks();
    // The first tick after the start loads the counter.
    uint64_t counted = now > start_tick_ ? now - start_tick_ - 1 : 0;
    if (mode_ == 2) {
        // Down to 1, then the count again.
        uint64_t position = (reload_ - start_count_) + counted;
        // With a reload of 4, counted values 0 to 4 give 4, 3, 2, 1 and 4 again.
        return (uint16_t)(reload_ - position % reload_);
    }
    return (uint16_t)(start_count_ - counted);  // mode 0: on through 0, wrapping
}

void Pit8254::gate_changes(bool high)
{
    // The gate's level is kept in port_b_ meanwhile; out() passes it here again once a whole count
    // is in.
    if (!count_written_)
        return;
    if (high && !running_) {
        // Mode 2 starts its count again on a rising gate; mode 0 goes on.
        if (mode_ == 2)
            start_count_ = reload_;
        start_tick_ = now_ticks();
        running_ = true;
    } else if (!high && running_) {
        // This has to run while running_ is still set: once it is clear, channel2_count() just
        // returns start_count_ as it stands.
        start_count_ = channel2_count();
        if (mode_ == 0 && start_count_ == 0)
            start_count_ = 0x10000;
        running_ = false;
    }
}

bool Pit8254::in(uint16_t port, uint8_t* value, std::string* refused)
{
    if (port == PORT_B) {
        bool out2 = programmed_ && (mode_ == 2 || (count_written_ && channel2_count() == 0));
        *value = (uint8_t)(port_b_ | (out2 ? OUT2 : 0));
        return true;
    }
    if (port == PIT_CHANNEL2_PORT) {
        if (!programmed_) {
            *refused = "a read of port 42h before channel 2 of the 8254 is programmed";
            return false;
        }
        // Without a latch each byte comes from the count at its own read, so a count that goes
        // from 0100h to 00FFh between the two reads as 0000h.
        uint16_t count = latched_ ? latch_ : channel2_count();
        *value = high_next_ ? (uint8_t)(count >> 8) : (uint8_t)count;
        if (high_next_)
            latched_ = false;
        high_next_ = !high_next_;
        return true;
    }
    *refused = "a read of port " + hex(port, 2) + ", which this board does not serve";
    return false;
}

bool Pit8254::out(uint16_t port, uint8_t value, std::string* refused)
{
    switch (port) {
    case PORT_B:
        write_port_b(value);
        return true;
    case PIT_CONTROL_PORT:
        return write_control(value, refused);
    case PIT_CHANNEL2_PORT:
        return write_count(value, refused);
    default:
        *refused = "a write of " + hex(value, 2) + " to port " + hex(port, 2) +
                   ", which this board does not serve";
        return false;
    }
}

// Port 61h: bits 0-3 as written; bit 0 is channel 2's gate.
void Pit8254::write_port_b(uint8_t value)
{
    bool was_high = port_b_ & GATE2;
    port_b_ = (uint8_t)(value & PORT_B_WRITABLE);
    if (was_high != (bool)(port_b_ & GATE2))
        gate_changes(port_b_ & GATE2);
}

// Port 43h: a control word, served for channel 2 alone (channel 0 is the
// BIOS clock, channel 1 memory refresh): a counter latch, or modes 0 and 2
// with a binary count written low byte then high.
bool Pit8254::write_control(uint8_t value, std::string* refused)
{
    unsigned channel = value >> 6;
    unsigned access = (value >> 4) & 3;
    unsigned mode = (value >> 1) & 7;
    if (channel != 2) {
        *refused = "a write of " + hex(value, 2) + " to port 43h: " +
                   (channel == 3 ? std::string("the 8254's read-back command, which this board does not serve")
                                 : "a command to channel " + std::to_string(channel) +
                                       " of the 8254 (" +
                                       (channel == 0 ? "the BIOS clock" : "memory refresh") +
                                       "), which a program must leave alone");
        return false;
    }
    if (access == 0) {
        // Counter latch: the count as it is now, until both bytes are read.
        if (!latched_) {
            latch_ = channel2_count();
            latched_ = true;
        }
        return true;
    }
    if (access != 3 || (value & 1) || (mode != 0 && mode != 2)) {
        *refused = "a write of " + hex(value, 2) +
                   " to port 43h: channel 2 is served in modes 0 and 2, binary, low byte then high";
        return false;
    }
    programmed_ = true;
    mode_ = (uint8_t)mode;
    count_written_ = false;
    low_written_ = false;
    running_ = false;
    latched_ = false;
    high_next_ = false;
    start_count_ = 0;
    return true;
}

// Port 42h: channel 2's count, low byte then high; the count starts with
// the high byte (0 is 65536), where the gate is high.
bool Pit8254::write_count(uint8_t value, std::string* refused)
{
    if (!programmed_) {
        *refused = "a write to port 42h before channel 2 of the 8254 is programmed";
        return false;
    }
    if (!low_written_) {
        low_byte_ = value;
        low_written_ = true;
        return true;
    }
    low_written_ = false;
    uint32_t count = (uint32_t)value << 8 | low_byte_;
    reload_ = count ? count : 0x10000;
    count_written_ = true;
    start_count_ = reload_;
    running_ = false;
    gate_changes(port_b_ & GATE2);
    return true;
}

}  // namespace board
