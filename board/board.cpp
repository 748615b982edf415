#include "board.h"

#include "vcd.h"

#include <algorithm>
#include <string>

namespace board {

uint64_t SplitMix64::next()
{
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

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

uint8_t Board::decode_read(uint32_t address)
{
    if (address >= FLASH_BASE && address < FLASH_BASE + FLASH_SIZE)
        return flash_fitted ? flash.read(address - FLASH_BASE) : OPEN_BUS;
    if (address >= BATTERY_BASE && address < BATTERY_BASE + BATTERY_SIZE)
        return battery[address - BATTERY_BASE];
    if (address < RAM_TOP)
        return ram_[address];
    return OPEN_BUS;
}

void Board::decode_write(uint32_t address, uint8_t value)
{
    if (address >= FLASH_BASE && address < FLASH_BASE + FLASH_SIZE) {
        if (flash_fitted)
            flash.write(address - FLASH_BASE, value);
    } else if (address >= BATTERY_BASE && address < BATTERY_BASE + BATTERY_SIZE) {
        battery[address - BATTERY_BASE] = value;
    } else if (address < RAM_TOP) {
        ram_[address] = value;
    }
}

// After the access to the part: a command opens on the write that takes
// it out of read mode, and its wait ends when it is back in read mode or
// a reset (0xF0) is written while it is busy; both ends count.
void Board::note_flash_access(bool write, uint8_t value, bool was_busy)
{
    bool was_open = command_open_;
    if (flash.in_read_mode() || (write && value == 0xF0 && was_busy))
        command_open_ = false;
    else if (write)
        command_open_ = true;
    if (interrupts_enabled_ && (was_open || command_open_))
        ++unmasked_command_accesses_;
}

// A board that keeps no time (the status-read model, no CPU clock, no
// waveform) makes its cycles without the clock, as fast as it can.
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

template <bool timed>
uint8_t Board::bus_read(uint32_t address)
{
    address %= ADDRESS_SPACE;
    BusCycleTimes t{};
    if constexpr (timed) {
        t = clock.next_cycle();
        flash.now_ps = t.end_ps;
    }
    bool flash_access = is_fitted_flash(address);
    bool was_busy = flash_access && flash.busy();
    PartPins before;
    if (timed && vcd_)
        before = part_pins(flash);
    uint8_t value = decode_read(address);
    if (flash_access) {
        note_flash_access(false, value, was_busy);
        if (timed && was_busy != flash.busy())
            note_busy(was_busy, t.end_ps);
    }
    for (const auto& fault : bad_reads)
        if (fault.address == address)
            value ^= fault.flip;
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
    BusCycleTimes t{};
    if constexpr (timed) {
        t = clock.next_cycle();
        flash.now_ps = t.end_ps;
    }
    if (trace_)
        trace_->record({address, value, true, interrupts_enabled_});
    bool flash_access = is_fitted_flash(address);
    bool was_busy = flash_access && flash.busy();
    PartPins before;
    if (timed && vcd_)
        before = part_pins(flash);
    decode_write(address, value);
    if (flash_access) {
        note_flash_access(true, value, was_busy);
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

namespace {

bool in_flash(uint32_t address)
{
    return address >= FLASH_BASE && address < FLASH_BASE + FLASH_SIZE;
}

}  // namespace

void Board::add_fault(const Fault& fault)
{
    switch (fault.kind) {
    case Fault::Kind::NoDevice:
        flash_fitted = false;
        return;
    case Fault::Kind::NeverFinishes:
        flash.faults.never_finishes = true;
        return;
    case Fault::Kind::IgnoreCommands:
        if (!in_flash(fault.address))
            throw FaultError("ignore-commands: the address is outside the flash");
        flash.faults.ignores_commands[(fault.address - FLASH_BASE) / SECTOR_SIZE] = true;
        return;
    case Fault::Kind::StuckCell: {
        if (!in_flash(fault.address))
            throw FaultError("stuck-cell: the address is outside the flash");
        uint32_t offset = fault.address - FLASH_BASE;
        const auto& cells = flash.faults.stuck_cells;
        bool known = std::any_of(cells.begin(), cells.end(),
                                 [&](const DeviceFaults::StuckCell& c) { return c.offset == offset; });
        if (!known && cells.size() >= MAX_FAULTS)
            throw FaultError("the board already has " + std::to_string(MAX_FAULTS) +
                             " stuck cells, the most it can carry");
        flash.stick_cell(offset, fault.value);
        return;
    }
    case Fault::Kind::BadRead: {
        if (fault.address >= ADDRESS_SPACE)
            throw FaultError("bad-read: the address is outside the address space");
        if (fault.value == 0)
            throw FaultError("bad-read: a flip of 00 flips no bit");
        bool known = std::any_of(bad_reads.begin(), bad_reads.end(),
                                 [&](const BadRead& b) { return b.address == fault.address; });
        if (!known && bad_reads.size() >= MAX_FAULTS)
            throw FaultError("the board already has " + std::to_string(MAX_FAULTS) +
                             " bad reads, the most it can carry");
        bad_reads.erase(std::remove_if(bad_reads.begin(), bad_reads.end(),
                                       [&](const BadRead& b) { return b.address == fault.address; }),
                        bad_reads.end());
        bad_reads.push_back({fault.address, fault.value});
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
    return list;
}

void Board::clear_faults()
{
    flash.faults = DeviceFaults{};
    flash_fitted = true;
    bad_reads.clear();
}

size_t Board::power_cycle(const std::vector<Range>& lost, uint64_t seed)
{
    std::vector<bool> losing(BATTERY_SIZE);
    for (const auto& range : lost)
        for (uint32_t address = range.first; address <= range.last; ++address)
            if (address >= BATTERY_BASE && address < BATTERY_BASE + BATTERY_SIZE)
                losing[address - BATTERY_BASE] = true;

    SplitMix64 random(seed);
    size_t count = 0;
    for (uint32_t i = 0; i < BATTERY_SIZE; ++i) {
        if (!losing[i])
            continue;
        uint8_t fresh = random.next_byte();
        battery[i] = fresh == battery[i] ? (uint8_t)~fresh : fresh;
        ++count;
    }
    ram_.assign(RAM_TOP, 0);
    flash.power_on();
    interrupts_enabled_ = true;
    return count;
}

}  // namespace board
