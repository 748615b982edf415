// The emulated board's own RAM as the CPU's parts see it: the bytes below
// the board's bus, at real-mode linear addresses. Above 1 MB the addresses
// wrap to 0, as with A20 off. Every part that reads code reads it here,
// through code().
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "board.h"

namespace boardsim {

// The longest x86 instruction, in bytes.
constexpr size_t MAX_INSTRUCTION = 15;

class RealModeRam {
public:
    // Everything below SIZE (vectors, DOS, the program's segment, the
    // memory DOS gives beyond it); from there up to 1 MB is the board's
    // bus. 192 KB, all the RAM a board with this map has below the battery
    // window: a .COM's own 64 KB at 0800:0000 leave DOS 96 KB to give
    // (enough for the device test's 60 KB copy of the window).
    static constexpr uint32_t SIZE = board::BATTERY_BASE;

    RealModeRam() : bytes_(SIZE) {}

    uint8_t* data() { return bytes_.data(); }

    // The byte at a linear address, or null when it is the board's.
    uint8_t* at(uint32_t linear)
    {
        linear &= board::ADDRESS_SPACE - 1;
        return linear < SIZE ? &bytes_[linear] : nullptr;
    }
    const uint8_t* at(uint32_t linear) const { return const_cast<RealModeRam*>(this)->at(linear); }

    // How many bytes of RAM follow linear in one piece (0: the board's).
    uint32_t run_from(uint32_t linear) const
    {
        linear &= board::ADDRESS_SPACE - 1;
        return linear < SIZE ? SIZE - linear : 0;
    }

    // The code bytes from linear, up to MAX_INSTRUCTION, as far as they
    // are RAM; gives how many.
    size_t code(uint32_t linear, uint8_t* out) const
    {
        size_t size = 0;
        while (size < MAX_INSTRUCTION) {
            const uint8_t* byte = at(linear + (uint32_t)size);
            if (!byte)
                break;
            out[size++] = *byte;
        }
        return size;
    }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace boardsim
