// x86 code and addresses as the run's messages name them: CS:IP in hex,
// and an instruction's bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace boardsim {

// "0800:0106".
std::string cs_ip(uint16_t cs, uint16_t ip);
// A linear address as CS:IP, in the segment at cs.
std::string cs_ip_at(uint16_t cs, uint32_t linear);
// "0f 23 f8": count bytes of code in hex.
std::string code_bytes(const uint8_t* code, size_t count);

}  // namespace boardsim
