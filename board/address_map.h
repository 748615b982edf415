// The board's address map, written once: every "is this address in the
// flash (the battery RAM, the address space)" in board/ is asked of a
// window here.
//
// Address map (20 bits; a linear address above 0xFFFFF wraps, as with A20
// off):
//   0x00000-0x2FFFF  plain RAM
//   0x30000-0x3EFFF  battery-backed RAM (the retention window)
//   0x3F000-0x7FFFF  plain RAM
//   0x80000-0xBFFFF  the JEDEC flash part (open bus if none is fitted)
//   0xC0000-0xFFFFF  open bus: reads 0xFF, writes go nowhere
// Plain RAM does not survive a power cycle; battery RAM does while the
// battery is good.
#pragma once

#include <stdint.h>

#include <string>

namespace board {

constexpr uint32_t ADDRESS_SPACE = 0x100000;
constexpr uint32_t FLASH_BASE = 0x80000;
constexpr uint32_t FLASH_SIZE = 0x40000;  // the part: 256 KB
constexpr uint32_t BATTERY_BASE = 0x30000;
constexpr uint32_t BATTERY_SIZE = 0xF000;
constexpr uint32_t RAM_TOP = FLASH_BASE;
constexpr uint8_t OPEN_BUS = 0xFF;

// A window of the address map.
struct AddressRange {
    uint32_t first;
    uint32_t size;

    constexpr bool contains(uint32_t address) const { return address - first < size; }
    // An offset from first that falls inside (image fields are offsets).
    constexpr bool holds_offset(uint32_t offset) const { return offset < size; }
    constexpr uint32_t last() const { return first + size - 1; }
    constexpr uint32_t offset(uint32_t address) const { return address - first; }
};

constexpr AddressRange WHOLE_BUS{0, ADDRESS_SPACE};
constexpr AddressRange FLASH_WINDOW{FLASH_BASE, FLASH_SIZE};
constexpr AddressRange BATTERY_WINDOW{BATTERY_BASE, BATTERY_SIZE};

// "80000-bffff": a window as help texts and messages write it.
inline std::string window_span(const AddressRange& window)
{
    const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint32_t value : {window.first, window.last()}) {
        if (!text.empty())
            text += '-';
        for (int shift = 16; shift >= 0; shift -= 4)
            text += digits[value >> shift & 0xF];
    }
    return text;
}

}  // namespace board
