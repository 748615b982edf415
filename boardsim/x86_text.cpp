/*
 * Formats lower-case hex in small stack buffers and returns it as strings.
 */
#include "x86_text.h"

#include <stdio.h>

namespace boardsim {

std::string cs_ip(uint16_t cs, uint16_t ip)
{
    char text[16];
    snprintf(text, sizeof text, "%04x:%04x", cs, ip);
    return text;
}

std::string cs_ip_at(uint16_t cs, uint32_t linear)
{
    // With cs 0800, linear 0x8106 gives 0106; the cast keeps only the low 16 bits.
    return cs_ip(cs, (uint16_t)(linear - (uint32_t)cs * 16));
}

std::string code_bytes(const uint8_t* code, size_t count)
{
    std::string bytes;
    for (size_t k = 0; k < count; ++k) {
        // Space, two digits and terminator.
        char hex[4];
        snprintf(hex, sizeof hex, k ? " %02x" : "%02x", code[k]);
        bytes += hex;
    }
    return bytes;
}

}  // namespace boardsim
