// The bus above the CPU's own RAM, wired to the simulated board through
// Unicorn's MMIO callbacks: each access a byte, with the interrupt flag as
// it stands, counted for the figures.
#include "emulated_cpu.h"

#include "unicorn_calls.h"

namespace boardsim {

inline uint8_t EmulatedCpu::device_read(uint32_t address)
{
    bool enabled = figures_.access_interrupts_enabled(*this);
    board_.set_interrupts_enabled(enabled);
    uint8_t value = board_.read(address);
    figures_.device_read(enabled);
    return value;
}

inline void EmulatedCpu::device_write(uint32_t address, uint8_t value)
{
    bool enabled = figures_.access_interrupts_enabled(*this);
    board_.set_interrupts_enabled(enabled);
    board_.write(address, value);
    figures_.device_write(enabled);
}

// A wider access is the bytes in ascending order, as the bus does it.
uint64_t EmulatedCpu::mmio_read(uc_engine*, uint64_t offset, unsigned size, void* self)
{
    InHook hook;
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    if (size == 1)
        return cpu.device_read((uint32_t)(BOARD_FROM + offset));
    uint64_t value = 0;
    for (unsigned k = 0; k < size; ++k)
        value |= (uint64_t)cpu.device_read((uint32_t)(BOARD_FROM + offset + k)) << (8 * k);
    return value;
}

void EmulatedCpu::mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self)
{
    InHook hook;
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    if (size == 1) {
        cpu.device_write((uint32_t)(BOARD_FROM + offset), (uint8_t)value);
        return;
    }
    for (unsigned k = 0; k < size; ++k)
        cpu.device_write((uint32_t)(BOARD_FROM + offset + k), (uint8_t)(value >> (8 * k)));
}

}  // namespace boardsim
