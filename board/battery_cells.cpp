/*
 * Applies a list of cell faults to the battery bytes on each read and write. A fault is checked
 * before it joins the list, since later code indexes the byte array with its cell numbers
 * unchecked. An access is first turned into a window offset, then redirected by any decoder fault;
 * the other faults are matched against the cell finally reached, so two addresses sharing a cell
 * see the same defects. Stuck bits are forced into the stored bytes as well as into the values
 * read.
 */
#include "battery_cells.h"

#include <stdexcept>

#include "address_map.h"
#include "split_mix64.h"

namespace board {

bool CellFault::same_place(const CellFault& o) const
{
    // Relies on the enum's order: stuck and transition kinds give 0, couplings 1, decoder faults
    // 2, flaky 3. A new kind must be placed within its group, or these bounds changed. Thus NoFall
    // replaces Stuck0 on the same bit, while Flaky there is kept beside it.
    auto group = [](Kind k) {
        return k <= Kind::NoFall ? 0 : k <= Kind::Clears ? 1 : k <= Kind::ReachesNone ? 2 : 3;
    };
    if (group(kind) != group(o.kind) || cell != o.cell)
        return false;
    switch (group(kind)) {
    case 0:
    case 3:
        return bit == o.bit;
    case 1:
        return bit == o.bit && other == o.other && other_bit == o.other_bit;
    default:
        return true;
    }
}

std::string cell_fault_refusal(const CellFault& f)
{
    using Kind = CellFault::Kind;
    // Checked first because the tests below, and same_place's grouping, assume a known kind.
    if (f.kind > Kind::Last)
        return "is no cell fault";
    auto outside = [](uint32_t cell) { return cell >= BATTERY_SIZE; };
    if (outside(f.cell) || (f.kind == Kind::Reaches && outside(f.other)) ||
        (f.coupling() && outside(f.other)))
        return "is outside the battery RAM";
    if (f.bit > 7 || (f.coupling() && f.other_bit > 7))
        return "names a bit above 7";
    // Two different bits of one cell may be coupled; only the identical bit is refused.
    if (f.coupling() && f.cell == f.other && f.bit == f.other_bit)
        return "couples a bit to itself";
    if (f.kind == Kind::Reaches && f.cell == f.other)
        return "has an address reach its own cell";
    if (f.kind == Kind::Flaky && (f.rate_ppm == 0 || f.rate_ppm > 1000000))
        return "has a rate outside 0 to 1 (above 0)";
    return "";
}

uint64_t flaky_seed_state(uint64_t seed)
{
    // Apart from the board's own seeds: a flaky bit of seed 1 does not
    // follow a new board of seed 1.
    return seed ^ 0x6A09E667F3BCC908ull;
}

void BatteryCells::add(const CellFault& fault, std::vector<uint8_t>& battery)
{
    std::string refusal = cell_fault_refusal(fault);
    if (!refusal.empty())
        throw std::invalid_argument(refusal);
    // Replacement comes before the limit check, so a full list still accepts a new version of a
    // fault it holds. The whole entry is overwritten, including a flaky bit's generator state.
    for (auto& kept : faults_)
        if (kept.same_place(fault)) {
            kept = fault;
            settle(battery);
            return;
        }
    if (faults_.size() >= MAX_CELL_FAULTS)
        throw std::invalid_argument("the board already has " + std::to_string(MAX_CELL_FAULTS) +
                                    " cell faults, the most it can carry");
    faults_.push_back(fault);
    settle(battery);
}

uint8_t BatteryCells::stuck(uint32_t offset, uint8_t value) const
{
    for (const auto& f : faults_) {
        if (f.cell != offset)
            continue;
        if (f.kind == CellFault::Kind::Stuck0)
            value = (uint8_t)(value & ~(1u << f.bit));
        else if (f.kind == CellFault::Kind::Stuck1)
            value = (uint8_t)(value | 1u << f.bit);
    }
    return value;
}

void BatteryCells::settle(std::vector<uint8_t>& battery) const
{
    for (const auto& f : faults_)
        if (f.kind == CellFault::Kind::Stuck0 || f.kind == CellFault::Kind::Stuck1)
            battery[f.cell] = stuck(f.cell, battery[f.cell]);
}

// Follows one hop only: if A reaches B and B reaches C, an access to A lands in B's own cell.
uint8_t* BatteryCells::reached(std::vector<uint8_t>& battery, uint32_t offset)
{
    for (const auto& f : faults_) {
        if (f.cell != offset)
            continue;
        if (f.kind == CellFault::Kind::Reaches)
            return &battery[f.other];
        if (f.kind == CellFault::Kind::ReachesNone)
            return nullptr;
    }
    return &battery[offset];
}

namespace {

// The window offset of the cell the wiring reached, or one past the window
// for a cell of the chip above it (compared as addresses: it is in
// another array).
uint32_t window_offset(const std::vector<uint8_t>& battery, const uint8_t& cell)
{
    // An address below the array wraps to a huge unsigned value, so one comparison rejects both
    // sides.
    uintptr_t at = (uintptr_t)&cell - (uintptr_t)battery.data();
    return at < battery.size() ? (uint32_t)at : (uint32_t)battery.size();
}

}  // namespace

uint8_t BatteryCells::faulty_read(std::vector<uint8_t>& battery, uint8_t& cell)
{
    uint32_t offset = window_offset(battery, cell);
    if (offset >= battery.size())
        return cell;  // above the window: no cell faults
    uint8_t* reach = reached(battery, offset);
    if (!reach)
        return OPEN_BUS;  // no cell drives the data lines
    uint32_t physical = (uint32_t)(reach - battery.data());
    uint8_t value = stuck(physical, *reach);
    for (auto& f : faults_) {
        if (f.kind != CellFault::Kind::Flaky || f.cell != physical)
            continue;
        // Each matching flaky bit draws once per read, whether or not it flips, so its sequence
        // depends only on how often the cell is read. The stored byte is untouched.
        SplitMix64 random(f.random_state);
        uint64_t draw = random.next();
        f.random_state += SplitMix64::STEP;  // the step SplitMix64 took
        // A read wrong when the draw's upper 32 bits fall below the rate.
        if ((draw >> 32) * 1000000u < (uint64_t)f.rate_ppm << 32)
            value = (uint8_t)(value ^ 1u << f.bit);
    }
    return value;
}

void BatteryCells::faulty_write(std::vector<uint8_t>& battery, uint8_t& cell, uint8_t value)
{
    uint32_t offset = window_offset(battery, cell);
    if (offset >= battery.size()) {
        cell = value;
        return;
    }
    uint8_t* reach = reached(battery, offset);
    if (!reach)
        return;  // the write goes nowhere
    uint32_t physical = (uint32_t)(reach - battery.data());
    uint8_t old = *reach;
    uint8_t now = value;
    for (const auto& f : faults_) {
        if (f.cell != physical)
            continue;
        // Transitions are judged against the old byte: with bit 1 unable to rise, writing 03 over
        // 01 leaves 01, so nothing changed and no coupling fires.
        uint8_t bit = (uint8_t)(1u << f.bit);
        if (f.kind == CellFault::Kind::NoRise && !(old & bit))
            now = (uint8_t)(now & ~bit);
        else if (f.kind == CellFault::Kind::NoFall && (old & bit))
            now = (uint8_t)(now | bit);
    }
    // Stuck bits go last, so they override whatever was written.
    now = stuck(physical, now);
    *reach = now;
    uint8_t changed = (uint8_t)(old ^ now);
    if (!changed)
        return;
    // The cells this write's changes disturb, after the write has landed.
    for (const auto& f : faults_) {
        // Only bits that really flipped in the written cell act as aggressors; a victim changed
        // here does not set off further couplings.
        if (!f.coupling() || f.cell != physical || !(changed & 1u << f.bit))
            continue;
        uint8_t& victim = battery[f.other];
        uint8_t bit = (uint8_t)(1u << f.other_bit);
        if (f.kind == CellFault::Kind::Inverts)
            victim = (uint8_t)(victim ^ bit);
        else if (f.kind == CellFault::Kind::Sets)
            victim = (uint8_t)(victim | bit);
        else
            victim = (uint8_t)(victim & ~bit);
        // The disturbance must not move a stuck bit of the victim.
        victim = stuck(f.other, victim);
    }
}

}  // namespace board
