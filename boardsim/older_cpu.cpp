#include "older_cpu.h"

#include "x86_code.h"

namespace boardsim {

bool OlderCpu::before(uint32_t linear, uint16_t cs, uint16_t ss, uint16_t sp, std::string* why)
{
    uint16_t ip = (uint16_t)(linear - (uint32_t)cs * 16);
    uint32_t ss_base = (uint32_t)ss * 16;
    // The high byte of a FLAGS word on the stack, when it is in RAM (the
    // flags of a stack on the board are not adjusted).
    auto flags_high = [&](uint16_t offset) { return ram_.at(ss_base + (uint16_t)(sp + offset + 1)); };
    if (pushf_done_) {
        pushf_done_ = false;
        if (uint8_t* high = flags_high(0))
            *high = cpu_ == Cpu::i80286 ? *high & 0x0F : *high | 0xF0;
    }

    uint8_t code[MAX_INSTRUCTION];
    size_t size = ram_.code(linear, code);
    Cpu needs = oldest_cpu_for(code, size);
    if (needs > cpu_) {
        *why = missing_instruction(needs, cpu_, code, size, cs, ip);
        return false;
    }
    // Bits 12-14 (IOPL, NT) are not there to set on these CPUs: cleared in
    // the word POPF or IRET is about to load.
    size_t k = opcode_index(code, size);
    uint8_t op = k < size ? code[k] : 0;
    if (op == opcode::POPF || op == opcode::IRET) {
        if (uint8_t* high = flags_high(op == opcode::POPF ? 0 : 4))
            *high &= 0x8F;
    } else if (op == opcode::PUSHF) {
        pushf_done_ = true;
    }
    return true;
}

}  // namespace boardsim
