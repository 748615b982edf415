// The board's bus as a waveform: a Value Change Dump (IEEE 1364) that
// GTKWave and a logic analyser's software (sigrok) open, with real times on
// the board clock, and beside it a GTKWave save file that shows the
// window's cycles at once.
//
// Each bus cycle drives the address at its start; the strobe (WE# or OE#)
// falls one clock later with the data on D7-D0, and rises at the end of the
// cycle. The data stays on the bus for a hold time past the strobe's rise
// (a quarter of a bus clock, at least one step of the timescale), where a
// JEDEC part latches a write's data, and the address as long: the next
// cycle drives its own no earlier. So a reader that latches on WE#'s
// rising edge, as the part does, reads what was written there. The
// address stays on the bus until the next cycle, and the chip selects are
// decoded from it (CE# of the flash low for 80000-bffff, of the battery RAM
// for 30000-3efff), so a chip stays selected through back-to-back cycles
// to it. The part's RY/BY# and its DQ6 toggle flip-flop change at the
// end of the cycle that changes them (a JEDEC part latches the data on the
// rising WE#; a status read toggles DQ6). The interrupt flag changes where
// the CPU changes it, or at the next cycle when only the cycles are known.
//
// Every signal is a one-bit wire (A0-A19, D0-D7, as a logic analyser's
// channels): sigrok's VCD reader takes nothing wider. The save file groups
// them into the address and data buses, shown in hex.
//
// The timescale follows the bus clock: the coarsest power of ten (1 ns to
// 1 us) that the first cycle's clock is a whole number of, and at least
// four of, so that the hold time is seen. A time that falls between two
// steps (a timed part finishing, a clock that is no whole number of
// nanoseconds) is rounded to the nearest.
//
// Beside the dump, a sigrok session file (w.vcd gives w.sr) holds the same
// wires sampled once a bus clock (at most 100 MHz; the first sample at the
// window's start): sigrok-cli and PulseView read the bus there at the
// CPU's rate, where the VCD reader would sample at the timescale.
//
// A whole run is millions of cycles, so only a window is written: the
// accesses numbered from..to-1 (counted from 0, as the lines of a trace
// file), the cycles that start inside a span of board time, or a step of
// the program found by its JEDEC command sequence (see VcdWindow::STEPS).
// A window left open at its end (no --vcd-to, no step) holds at most
// OPEN_WINDOW_ACCESSES accesses, and the writer says what it wrote; a
// sigrok file at most SIGROK_SAMPLES samples.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "bus_cycle.h"
#include "vcd_window.h"

namespace board {

class VcdWriter {
public:
    // Opens the dump and its save file (save_file_path) at once; the dump
    // is complete after close(). Throws std::runtime_error naming the file.
    VcdWriter(const std::string& path, const VcdWindow& window);
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // The GTKWave save file written beside a dump: w.vcd gives w.gtkw.
    static std::string save_file_path(const std::string& vcd_path);
    // The sigrok session file written beside it: w.vcd gives w.sr.
    static std::string sigrok_file_path(const std::string& vcd_path);

    // The most accesses a window open at its end holds; the most samples
    // of a sigrok file (5 bytes each).
    static const uint64_t OPEN_WINDOW_ACCESSES = 100000;
    static const uint64_t SIGROK_SAMPLES = 4000000;

    void cycle(const BusCycle& cycle);
    // The CPU changed its interrupt flag at this time.
    void interrupt_flag(uint64_t at_ps, bool enabled);
    // Ends the dump at the later of this time and the last change, writes
    // the save file and the sigrok file, flushes and closes them; a write
    // that failed shows here.
    void close(uint64_t end_ps);
    // After close(): what a window open at its end holds, for the user
    // ("w.vcd: accesses 0-99999 (...)"); empty for a window with an end.
    const std::string& note() const { return note_; }

    // True once the window is behind: later cycles cannot show.
    bool past_window() const { return past_; }

private:
    bool inside(uint64_t index, uint64_t start_ps) const;
    bool step_ends(const BusCycle& c) const;
    void find_step(uint64_t index, const BusCycle& c);
    void choose_timescale(const BusCycle& first);
    void header();
    void begin(uint64_t at_ps, const BusCycle& first, bool interrupts);
    void emit(uint64_t index, const BusCycle& c);
    void at(uint64_t ps);
    void when(uint64_t ps);   // at(ps), once the data of the last cycle is released if due
    void stamp();
    void sample_to(uint64_t ps);  // the sigrok samples before ps, of what the dump shows now
    void write_sigrok_file();
    void address(uint32_t value);
    void data(int value);  // -1: floating
    void bit(char id, bool* current, bool value);
    void write_save_file();

    std::string path_;
    std::string save_path_;
    std::string sigrok_path_;
    FILE* file_;
    FILE* save_;
    FILE* sigrok_;
    VcdWindow window_;
    uint64_t unit_ps_ = 0;  // the timescale; 0 until the first cycle
    uint64_t clock_ps_ = 0;  // the bus clock, from the first cycle
    uint64_t hold_ps_ = 0;  // data and address held past the strobe's rise
    uint64_t release_ps_ = UINT64_MAX;  // when the last cycle's data floats
    uint64_t held_until_ = 0;  // the next cycle drives its address no earlier
    bool cut_ = false;  // an open window stopped at OPEN_WINDOW_ACCESSES
    std::string note_;
    // The first write of each command sequence and the writes that follow
    // it (up to 26, GTKWave's named markers), for the save file.
    struct Marked {
        uint64_t strobe_ps;
        uint64_t index;
        Access write;
    };
    std::vector<Marked> marked_;
    uint64_t first_view_end_ps_ = 0;  // where the first run of command writes ends
    uint64_t eighth_end_ps_ = 0;      // where the window's eighth cycle ends
    bool reads_since_write_ = false;
    // The sigrok samples: one a bus clock from the window's start.
    uint64_t sample_ps_ = 0;
    uint64_t next_sample_ps_ = 0;
    uint64_t samples_ = 0;
    std::vector<uint8_t> sample_bytes_;
    uint64_t index_ = 0;    // of the next cycle
    bool started_ = false;
    bool past_ = false;
    uint64_t now_ = 0;      // the last time written, in timescale units
    uint64_t pending_ = 0;  // the time of the next change, in units
    uint64_t last_end_ = 0;  // ps
    bool interrupts_ = true;
    bool interrupts_known_ = false;
    uint32_t bus_address_ = UINT32_MAX;  // the address bus between cycles; MAX: never driven
    // The command sequence a step window is waiting on, cycle by cycle,
    // with the interrupt flag before its first cycle and that cycle's number.
    std::vector<BusCycle> sequence_;
    bool sequence_interrupts_ = true;
    uint64_t sequence_index_ = 0;
    // What the window holds, for the save file.
    uint64_t first_index_ = 0, last_index_ = 0, cycles_ = 0;
    uint64_t first_ps_ = 0, final_ps_ = 0;
    // What the dump shows now.
    uint32_t a_ = 0;
    bool a_known_ = false;
    int d_ = -1;
    bool we_n_ = true, oe_n_ = true, if_ = true, ry_by_n_ = true, dq6_ = false;
    bool flash_ce_n_ = true, bram_ce_n_ = true;
};

}  // namespace board
