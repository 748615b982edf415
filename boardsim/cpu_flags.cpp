// EFLAGS as the board's CPU shows it: the interrupt flag, as the bus and
// the figures see it, and the carry DOS answers with.
#include "emulated_cpu.h"

#include "unicorn_calls.h"

namespace boardsim {

namespace {

constexpr uint32_t FLAGS_IF = 0x200;
constexpr uint32_t FLAGS_AC = 0x40000;  // the 486's alignment check
constexpr uint32_t FLAGS_ID = 0x200000;  // CPUID's flag, the later 486's
constexpr uint32_t FLAGS_NOT_386 = FLAGS_AC | FLAGS_ID;

}  // namespace

// EFLAGS, read once for what an instruction or block needs of it. Unicorn
// lets POPFD and IRETD set AC (bit 18) and ID (bit 21), which a 386 does
// not have (a program that can set ID takes CPUID to be there); they are
// cleared here before the next instruction can see them (every instruction
// reads EFLAGS when run one at a time, and the block after POPF or IRET,
// which end one, reads it as it begins).
uint32_t EmulatedCpu::eflags()
{
    uint32_t value = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &value);
    if (value & FLAGS_NOT_386) {
        value &= ~FLAGS_NOT_386;
        uc_reg_write(uc_, UC_X86_REG_EFLAGS, &value);
    }
    return value;
}

bool EmulatedCpu::interrupts_enabled()
{
    return eflags() & FLAGS_IF;
}

// IF as the instruction at linear begins, one instruction at a time.
bool EmulatedCpu::step_interrupts_enabled(uint32_t linear)
{
    if (flags_stale_)
        step_if_ = interrupts_enabled();
    uint8_t op = 0;
    for (uint32_t k = 0; k < MAX_INSTRUCTION; ++k) {
        const uint8_t* byte = ram_.at(linear + k);
        if (!byte || !is_prefix(*byte)) {
            op = byte ? *byte : 0;
            break;
        }
    }
    flags_stale_ = op == opcode::CLI || op == opcode::STI || op == opcode::POPF || op == opcode::IRET;
    return step_if_;
}

void EmulatedCpu::set_carry(bool carry)
{
    uint32_t value = eflags();
    value = carry ? value | 1 : value & ~1u;
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &value);
}

}  // namespace boardsim
