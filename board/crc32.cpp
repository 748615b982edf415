/*
 * Computes a CRC-32 one byte at a time from a 256-entry table, which the first call builds and
 * later calls share.
 */
#include "crc32.h"

#include <array>

namespace board {

uint32_t crc32(const uint8_t* data, size_t size)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    // With size 0 the two inversions cancel and the result is 0.
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace board
