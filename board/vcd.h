// The board's bus as a waveform: a Value Change Dump (IEEE 1364) that
// GTKWave opens, with real times on the board clock.
//
// Each bus cycle drives the address at its start; the strobe (WE# or OE#)
// falls one clock later with the data on D7-D0, and rises at the end of
// the cycle, when the data bus floats again. The part's RY/BY# and its DQ6
// toggle flip-flop change at the end of the cycle that changes them (a
// JEDEC part latches the data on the rising WE#; a status read toggles DQ6).
// The interrupt flag changes where the CPU changes it, or at the next
// cycle when only the cycles are known.
//
// A whole run is millions of cycles, so only a window is written: the
// accesses numbered from..to-1 (counted from 0, as the lines of a trace
// file), or the cycles that start inside a span of board time.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "board.h"

namespace board {

// The part's own outputs besides the data bus.
struct PartPins {
    bool ready = true;       // RY/BY# high: no embedded algorithm running
    bool dq6 = false;        // the toggle bit's flip-flop
    bool timed_out = false;  // DQ5 up: RY/BY# stays low until the reset
};
PartPins part_pins(const FlashDevice& part);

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

struct VcdWindow {
    enum class Unit { Accesses, Time };
    Unit unit = Unit::Accesses;
    uint64_t from = 0;
    uint64_t to = UINT64_MAX;  // past the last access or picosecond written

    // "1200" (an access number) or "12us", "3.5ms", "2s", "800ns", "40ps"
    // (board time); an empty text leaves the bound open. Both bounds must be
    // of one kind. Throws std::invalid_argument with a message for the user.
    // from_name and to_name: what the bounds are called in messages.
    static VcdWindow parse(const std::string& from, const std::string& to,
                           const char* from_name = "--vcd-from", const char* to_name = "--vcd-to");
};

class VcdWriter {
public:
    // Writes the header at once; the file is complete after close().
    // Throws std::runtime_error naming the file.
    VcdWriter(const std::string& path, const VcdWindow& window);
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    void cycle(const BusCycle& cycle);
    // The CPU changed its interrupt flag at this time.
    void interrupt_flag(uint64_t at_ps, bool enabled);
    // Ends the dump at the later of this time and the last change, flushes
    // and closes the file; a write that failed shows here.
    void close(uint64_t end_ps);

    // True once the window is behind: later cycles cannot show.
    bool past_window() const { return past_; }

private:
    bool inside(uint64_t index, uint64_t start_ps) const;
    void begin(uint64_t at_ps, const BusCycle& first);
    void at(uint64_t ps);
    void stamp();
    void address(uint32_t value);
    void data(int value);  // -1: floating
    void bit(char id, bool* current, bool value);

    std::string path_;
    FILE* file_;
    VcdWindow window_;
    uint64_t index_ = 0;  // of the next cycle
    bool started_ = false;
    bool past_ = false;
    uint64_t now_ = 0;      // the last time written
    uint64_t pending_ = 0;  // the time of the next change
    uint64_t last_end_ = 0;
    bool interrupts_ = true;
    bool interrupts_known_ = false;
    // What the dump shows now.
    uint32_t a_ = 0;
    int d_ = -1;
    bool we_n_ = true, oe_n_ = true, if_ = true, ry_by_n_ = true, dq6_ = false;
};

}  // namespace board
