// The CPU's registers as the loader, DOS and the figures read and set
// them (EFLAGS: cpu_flags.cpp).
#include "emulated_cpu.h"

#include "unicorn_calls.h"

namespace boardsim {

uint16_t EmulatedCpu::code_segment() { return reg16(UC_X86_REG_CS); }
uint16_t EmulatedCpu::stack_segment() { return reg16(UC_X86_REG_SS); }
uint16_t EmulatedCpu::stack_pointer() { return reg16(UC_X86_REG_SP); }

uint16_t EmulatedCpu::reg16(int reg)
{
    uint32_t value = 0;
    uc_reg_read(uc_, reg, &value);
    return (uint16_t)value;
}

void EmulatedCpu::set_reg16(int reg, uint16_t value)
{
    uint32_t full = 0;
    uc_reg_read(uc_, reg, &full);
    full = (full & 0xFFFF0000u) | value;
    uc_reg_write(uc_, reg, &full);
}

void EmulatedCpu::set_reg32(int reg, uint32_t value)
{
    uc_reg_write(uc_, reg, &value);
}

}  // namespace boardsim
