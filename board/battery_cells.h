// The battery RAM's own cells and what can be wrong with them inside the
// chip, behind its pins (the wiring, wiring.h, is what lies between the
// pins and the CPU). The classic faults of a static RAM's array:
//  - a bit of a cell stuck at 0 or at 1: it reads so, whatever is written;
//  - a transition fault: a bit that cannot rise (0 to 1) or cannot fall
//    (1 to 0); it holds what it had, and moves the other way;
//  - a coupling fault: a write that changes a bit of one cell (the
//    aggressor) inverts, sets or clears a bit of another (the victim), or
//    another bit of the same cell (then after the written byte lands);
//  - an address-decoder fault: one address that reaches another's cell
//    (the two addresses share that cell, and the first address's own cell
//    is reached by none, keeping what it had), or an address that reaches
//    no cell (a read of it sees no cell drive the bus: ff; a write goes
//    nowhere);
//  - a flaky bit: it reads inverted on a seeded fraction of its reads (a
//    marginal cell); what it holds is right.
// Every cell is a chip offset inside the window (0000-efff, the CPU's
// 30000-3efff when the wiring is sound). The chip's cells above the window
// have no cell faults.
//
// The board's battery read and write go through read() and write() with
// the cell the wiring reached, so the host programs, the emulated board
// and the image all see the same faults. A power cycle keeps them; the
// flaky bits' generators go on where they were (the image keeps them).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace board {

struct CellFault {
    enum class Kind : uint8_t {
        Stuck0,
        Stuck1,
        NoRise,
        NoFall,
        Inverts,  // coupling: cell/bit the aggressor, other/other_bit the victim
        Sets,
        Clears,
        Reaches,      // decoder: address cell reaches other's cell
        ReachesNone,  // decoder: address cell reaches no cell
        Flaky,
        Last = Flaky
    };
    Kind kind = Kind::Stuck0;
    uint32_t cell = 0;  // a chip offset, below BATTERY_SIZE
    uint8_t bit = 0;
    uint32_t other = 0;
    uint8_t other_bit = 0;
    // Flaky: the fraction of reads that come out wrong, in millionths, and
    // the state of its generator (seeded from the seed given).
    uint32_t rate_ppm = 0;
    uint32_t seed = 0;
    uint64_t random_state = 0;

    bool coupling() const { return kind == Kind::Inverts || kind == Kind::Sets || kind == Kind::Clears; }
    bool decoder() const { return kind == Kind::Reaches || kind == Kind::ReachesNone; }
    // The same fault, what a later one of it replaces (a bit has one stuck or
    // transition fault, one flaky fault; an address one decoder fault; a
    // pair of bits one coupling).
    bool same_place(const CellFault& o) const;
};

// Most cell faults a board carries.
constexpr uint32_t MAX_CELL_FAULTS = 4096;

// What keeps the chip from carrying fault ("bit 8 is not a bit of a
// byte"); empty where nothing does.
std::string cell_fault_refusal(const CellFault& fault);

class BatteryCells {
public:
    // Adds a fault (one at the same place is replaced), and settles the
    // cells it holds (a stuck bit reads its value from now on). Throws
    // std::invalid_argument with the refusal.
    void add(const CellFault& fault, std::vector<uint8_t>& battery);
    void clear() { faults_.clear(); }
    bool empty() const { return faults_.empty(); }
    const std::vector<CellFault>& faults() const { return faults_; }
    // For the image loader: the faults as they were kept, checked after.
    std::vector<CellFault>& kept_faults() { return faults_; }

    // A read and a write of the cell the wiring reached: one of battery's
    // (the window) or another of the chip's, which has no cell faults.
    uint8_t read(std::vector<uint8_t>& battery, uint8_t& cell)
    {
        return faults_.empty() ? cell : faulty_read(battery, cell);
    }
    void write(std::vector<uint8_t>& battery, uint8_t& cell, uint8_t value)
    {
        if (faults_.empty())
            cell = value;
        else
            faulty_write(battery, cell, value);
    }
    // After the window's cells were changed from outside (a power cycle's
    // lost bytes): stuck bits hold their values again.
    void settle(std::vector<uint8_t>& battery) const;

private:
    // The cell an address reaches, null for none.
    uint8_t* reached(std::vector<uint8_t>& battery, uint32_t offset);
    uint8_t faulty_read(std::vector<uint8_t>& battery, uint8_t& cell);
    void faulty_write(std::vector<uint8_t>& battery, uint8_t& cell, uint8_t value);
    uint8_t stuck(uint32_t offset, uint8_t value) const;

    std::vector<CellFault> faults_;
};

// The flaky bit's generator from its seed (--seed).
uint64_t flaky_seed_state(uint64_t seed);

}  // namespace board
