#include "board.h"

#include "vcd.h"

#include <algorithm>
#include <string>

namespace board {

Board::Board(uint64_t seed) : battery(BATTERY_SIZE), ram_(RAM_TOP, 0)
{
    SplitMix64 random(seed);
    // A new part is not erased: a driver that skips the erase must fail.
    for (auto& cell : flash.cells()) {
        uint8_t byte = random.next_byte();
        cell = byte == 0xFF ? 0xCC : byte;
    }
    for (auto& byte : battery)
        byte = random.next_byte();
}

// The battery chip's cell at the address on its pins: one of the window's,
// or above it (wiring.h).
uint8_t& Board::battery_cell(uint32_t cell)
{
    return cell < BATTERY_SIZE ? battery[cell] : wiring.battery_top[cell - BATTERY_TOP];
}

// A cycle through faulty wiring: the chip acts on the pins it sees
// (wiring.h), and the CPU reads what reaches it.
uint8_t Board::wired_read(Chip chip, uint32_t offset)
{
    ChipPins pins = wiring.read_pins(chip, offset);
    bool drives = false;
    uint8_t value = 0;
    if (chip == Chip::Flash) {
        if (!pins.ce && !pins.oe) {
            drives = true;
            value = flash.read(pins.address);
        } else if (!pins.ce && !pins.we) {
            flash.write(pins.address, wiring.floating_data(chip, offset));
        }
    } else if (!pins.ce && !pins.we) {
        cells.write(battery, battery_cell(pins.address), wiring.floating_data(chip, offset));
    } else if (!pins.ce && !pins.oe) {
        drives = true;
        value = cells.read(battery, battery_cell(pins.address));
    }
    return wiring.read_data(chip, offset, drives, value, bus_held_);
}

void Board::wired_write(Chip chip, uint32_t offset, uint8_t value)
{
    ChipPins pins = wiring.write_pins(chip, offset, value);
    if (pins.ce || pins.we)
        return;
    if (chip == Chip::Battery)
        cells.write(battery, battery_cell(pins.address), pins.data);
    else if (pins.oe)  // OE# low inhibits the part's writes
        flash.write(pins.address, pins.data);
}

uint8_t Board::decode_read(uint32_t address)
{
    if (FLASH_WINDOW.contains(address)) {
        if (!flash_fitted)
            return OPEN_BUS;
        uint32_t offset = FLASH_WINDOW.offset(address);
        return wiring.faulty(Chip::Flash) ? wired_read(Chip::Flash, offset) : flash.read(offset);
    }
    if (BATTERY_WINDOW.contains(address)) {
        uint32_t offset = BATTERY_WINDOW.offset(address);
        return wiring.faulty(Chip::Battery) ? wired_read(Chip::Battery, offset)
                                            : cells.read(battery, battery[offset]);
    }
    if (address < RAM_TOP)
        return ram_[address];
    return OPEN_BUS;
}

void Board::decode_write(uint32_t address, uint8_t value)
{
    if (FLASH_WINDOW.contains(address)) {
        uint32_t offset = FLASH_WINDOW.offset(address);
        if (!flash_fitted)
            return;
        if (wiring.faulty(Chip::Flash))
            wired_write(Chip::Flash, offset, value);
        else
            flash.write(offset, value);
    } else if (BATTERY_WINDOW.contains(address)) {
        uint32_t offset = BATTERY_WINDOW.offset(address);
        if (wiring.faulty(Chip::Battery))
            wired_write(Chip::Battery, offset, value);
        else
            cells.write(battery, battery[offset], value);
    } else if (address < RAM_TOP) {
        ram_[address] = value;
    }
}

// After the access to the part: a command opens on the write that takes
// it out of read mode, and its wait ends when it is back in read mode or
// a reset (0xF0) is written while it is busy; both ends count.
void Board::note_flash_access(bool write, uint32_t address, uint8_t value, bool was_busy)
{
    bool was_open = command_open_;
    bool reset = write && command_cycle(address, value) == CommandCycle::Reset;
    if (flash.in_read_mode() || (reset && was_busy))
        command_open_ = false;
    else if (write)
        command_open_ = true;
    if (interrupts_enabled_ && (was_open || command_open_))
        ++unmasked_command_accesses_;
}

// A board that keeps no time (the status-read model, no CPU clock, no
// waveform) counts no busy time and draws no waveform, as fast as it can.
bool Board::keeps_time() const
{
    return vcd_ || clock.cpu_driven() || flash.timer.timed();
}

uint8_t Board::read(uint32_t address)
{
    return keeps_time() ? bus_read<true>(address) : bus_read<false>(address);
}

void Board::write(uint32_t address, uint8_t value)
{
    if (keeps_time())
        bus_write<true>(address, value);
    else
        bus_write<false>(address, value);
}

uint8_t Board::bad_read_flip(uint32_t address)
{
    if (flips_made_of_ != bad_reads.data() || flips_made_count_ != bad_reads.size()) {
        read_flips_.assign(ADDRESS_SPACE, 0);
        for (const auto& fault : bad_reads)
            if (fault.address < ADDRESS_SPACE)  // no bus address is past it
                read_flips_[fault.address] ^= fault.flip;
        flips_made_of_ = bad_reads.data();
        flips_made_count_ = bad_reads.size();
    }
    return read_flips_[address];
}

template <bool timed>
uint8_t Board::bus_read(uint32_t address)
{
    address %= ADDRESS_SPACE;
    // The clock runs on every board: the board's timer counts it.
    BusCycleTimes t = clock.next_cycle();
    flash.now_ps = t.end_ps;
    bool flash_access = is_fitted_flash(address);
    bool was_busy = flash_access && flash.busy();
    PartPins before;
    if (timed && vcd_)
        before = part_pins(flash);
    uint8_t value = decode_read(address);
    if (flash_access) {
        note_flash_access(false, address, value, was_busy);
        if (timed && was_busy != flash.busy())
            note_busy(was_busy, t.end_ps);
    }
    if (!bad_reads.empty())
        value ^= bad_read_flip(address);
    bus_held_ = value;
    if (trace_)
        trace_->record({address, value, false, interrupts_enabled_});
    if (timed && vcd_)
        record_cycle(before, t, {address, value, false, interrupts_enabled_});
    return value;
}

template <bool timed>
void Board::bus_write(uint32_t address, uint8_t value)
{
    address %= ADDRESS_SPACE;
    // The clock runs on every board: the board's timer counts it.
    BusCycleTimes t = clock.next_cycle();
    flash.now_ps = t.end_ps;
    if (trace_)
        trace_->record({address, value, true, interrupts_enabled_});
    bus_held_ = value;
    bool flash_access = is_fitted_flash(address);
    bool was_busy = flash_access && flash.busy();
    PartPins before;
    if (timed && vcd_)
        before = part_pins(flash);
    decode_write(address, value);
    if (flash_access) {
        note_flash_access(true, address, value, was_busy);
        if (timed && was_busy != flash.busy())
            note_busy(was_busy, t.end_ps);
    }
    if (timed && vcd_)
        record_cycle(before, t, {address, value, true, interrupts_enabled_});
}

// The part was busy from the cycle that started its operation to the
// access that found it ready (or reset it).
void Board::note_busy(bool was_busy, uint64_t at_ps)
{
    if (was_busy)
        busy_ps_ += at_ps - busy_since_ps_;
    else
        busy_since_ps_ = at_ps;
}

void Board::record_cycle(const PartPins& before, const BusCycleTimes& t, const Access& access)
{
    BusCycle cycle;
    cycle.before = before;
    cycle.start_ps = t.start_ps;
    cycle.strobe_ps = t.strobe_ps;
    cycle.end_ps = t.end_ps;
    cycle.access = access;
    cycle.after = part_pins(flash);
    cycle.ready_ps = t.end_ps;
    // A timed part finished at its own time, found at this access: RY/BY#
    // rose then (after a timeout it rises only with the reset).
    if (!cycle.before.ready && cycle.after.ready && flash.timer.timed() && !cycle.before.timed_out)
        cycle.ready_ps = std::min(t.end_ps, flash.command_state().ends_at_ps);
    vcd_->cycle(cycle);
}

void Board::add_fault(const Fault& fault)
{
    std::string refusal = fault_refusal(fault);
    if (!refusal.empty())
        throw FaultError(std::string(fault_kind_word(fault.kind)) + ": the fault " + refusal);
    switch (fault.kind) {
    case Fault::Kind::NoDevice:
        flash_fitted = false;
        return;
    case Fault::Kind::NeverFinishes:
        flash.faults.never_finishes = true;
        return;
    case Fault::Kind::IgnoreCommands:
        flash.faults.ignores_commands[FLASH_WINDOW.offset(fault.address) / SECTOR_SIZE] = true;
        return;
    case Fault::Kind::StuckCell: {
        uint32_t offset = FLASH_WINDOW.offset(fault.address);
        const auto& cells = flash.faults.stuck_cells;
        bool known = std::any_of(cells.begin(), cells.end(),
                                 [&](const DeviceFaults::StuckCell& c) { return c.offset == offset; });
        if (!known && cells.size() >= MAX_FAULTS)
            throw FaultError("the board already has " + std::to_string(MAX_FAULTS) +
                             " stuck cells, the most it can carry");
        flash.stick_cell(offset, fault.value);
        return;
    }
    case Fault::Kind::Line:
        wiring.add(fault.line);
        return;
    case Fault::Kind::CellBit:
    case Fault::Kind::Coupling:
    case Fault::Kind::Decoder:
    case Fault::Kind::Flaky:
        try {
            cells.add(fault.cell, battery);
        } catch (const std::invalid_argument& e) {
            throw FaultError(std::string(fault_kind_word(fault.kind)) + ": " + e.what());
        }
        return;
    case Fault::Kind::BadRead: {
        bool known = std::any_of(bad_reads.begin(), bad_reads.end(),
                                 [&](const BadRead& b) { return b.address == fault.address; });
        if (!known && bad_reads.size() >= MAX_FAULTS)
            throw FaultError("the board already has " + std::to_string(MAX_FAULTS) +
                             " bad reads, the most it can carry");
        bad_reads.erase(std::remove_if(bad_reads.begin(), bad_reads.end(),
                                       [&](const BadRead& b) { return b.address == fault.address; }),
                        bad_reads.end());
        bad_reads.push_back({fault.address, fault.value});
        flips_made_of_ = nullptr;
        return;
    }
    }
}

std::vector<Fault> Board::faults() const
{
    std::vector<Fault> list;
    if (!flash_fitted)
        list.push_back({Fault::Kind::NoDevice});
    if (flash.faults.never_finishes)
        list.push_back({Fault::Kind::NeverFinishes});
    for (uint32_t sector = 0; sector < SECTOR_COUNT; ++sector)
        if (flash.faults.ignores_commands[sector])
            list.push_back({Fault::Kind::IgnoreCommands, FLASH_BASE + sector * SECTOR_SIZE});
    for (const auto& cell : flash.faults.stuck_cells)
        list.push_back({Fault::Kind::StuckCell, FLASH_BASE + cell.offset, cell.value});
    for (const auto& bad : bad_reads)
        list.push_back({Fault::Kind::BadRead, bad.address, bad.flip});
    for (const auto& line : wiring.faults)
        list.push_back({Fault::Kind::Line, 0, 0, line});
    for (const auto& cell : cells.faults())
        list.push_back(cell_fault(cell));
    return list;
}

void Board::clear_faults()
{
    flash.faults = DeviceFaults{};
    flash_fitted = true;
    bad_reads.clear();
    flips_made_of_ = nullptr;
    wiring.faults.clear();
    cells.clear();
}

size_t Board::power_cycle(const std::vector<Range>& lost, uint64_t seed)
{
    std::vector<bool> losing(BATTERY_SIZE);
    for (const auto& range : lost)
        for (uint32_t address = range.first; address <= range.last; ++address)
            if (BATTERY_WINDOW.contains(address))
                losing[BATTERY_WINDOW.offset(address)] = true;

    SplitMix64 random(seed);
    size_t count = 0;
    for (uint32_t i = 0; i < BATTERY_SIZE; ++i) {
        if (!losing[i])
            continue;
        uint8_t fresh = random.next_byte();
        battery[i] = fresh == battery[i] ? (uint8_t)~fresh : fresh;
        ++count;
    }
    // The chip's cells above the window share its battery: a dead one
    // (the whole window lost) leaves them at the chip's power-up fill.
    if (count == BATTERY_SIZE)
        wiring.battery_top.assign(wiring.battery_top.size(), BATTERY_TOP_FILL);
    cells.settle(battery);
    ram_.assign(RAM_TOP, 0);
    flash.power_on();
    interrupts_enabled_ = true;
    return count;
}

}  // namespace board
