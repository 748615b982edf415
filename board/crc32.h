// The CRC-32 of zip, PNG and the board image (polynomial 0xEDB88320,
// reflected, starting and ending inverted).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace board {

uint32_t crc32(const uint8_t* data, size_t size);

}  // namespace board
