// One bus cycle as the board makes it: the access the CPU sees, and for a
// waveform its times and the flash part's own pins either side of it.
#pragma once

#include <stdint.h>

#include "flash_device.h"

namespace board {

// One access on the bus, as the CPU makes it and a trace records it.
struct Access {
    uint32_t address;  // linear, 20 bits
    uint8_t value;
    bool write;
    bool interrupts_enabled;

    bool operator==(const Access& other) const
    {
        return address == other.address && value == other.value &&
               write == other.write && interrupts_enabled == other.interrupts_enabled;
    }
};

// The part's own outputs besides the data bus.
struct PartPins {
    bool ready = true;       // RY/BY# high: no embedded algorithm running
    bool dq6 = false;        // the toggle bit's flip-flop
    bool timed_out = false;  // DQ5 up: RY/BY# stays low until the reset
};
inline PartPins part_pins(const FlashDevice& part)
{
    return {!part.busy(), part.command_state().dq6, part.command_state().timed_out};
}

struct BusCycle {
    uint64_t start_ps;   // address out
    uint64_t strobe_ps;  // WE#/OE# low, data on the bus
    uint64_t end_ps;     // strobe high, data bus floats
    Access access;
    PartPins before;     // the part's pins going into the cycle
    PartPins after;      // and coming out of it
    // When RY/BY# rose, if it did in or before this cycle: a timed part
    // finishes at its own time, perhaps between two cycles, and the board
    // sees it at the next access. UINT64_MAX: at the end of the cycle.
    uint64_t ready_ps = UINT64_MAX;
};

}  // namespace board
