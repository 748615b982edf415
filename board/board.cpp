#include "board.h"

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

uint8_t Board::read(uint32_t address)
{
    address %= ADDRESS_SPACE;
    uint8_t value = decode_read(address);
    for (const auto& fault : bad_reads)
        if (fault.address == address)
            value ^= fault.flip;
    if (trace_)
        trace_->record({address, value, false, interrupts_enabled_});
    return value;
}

void Board::write(uint32_t address, uint8_t value)
{
    address %= ADDRESS_SPACE;
    if (trace_)
        trace_->record({address, value, true, interrupts_enabled_});
    decode_write(address, value);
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
