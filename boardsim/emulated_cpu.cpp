#include "emulated_cpu.h"

#include <unicorn/unicorn.h>

#include <stdexcept>

namespace boardsim {

namespace {

void check(uc_err error, const char* doing)
{
    if (error != UC_ERR_OK)
        throw std::runtime_error(std::string(doing) + ": " + uc_strerror(error));
}

const char* exception_name(uint32_t vector)
{
    switch (vector) {
    case 0: return "divide error";
    case 1: return "debug exception";
    case 3: return "breakpoint";
    case 4: return "overflow";
    case 5: return "bound range exceeded";
    case 6: return "invalid opcode";
    case 7: return "no coprocessor";
    case 8: return "double fault";
    case 13: return "general protection fault";
    default: return nullptr;
    }
}

}  // namespace

EmulatedCpu::EmulatedCpu(board::Board& board, uint64_t instruction_budget, Cpu cpu)
    : board_(board), budget_(instruction_budget), cpu_(cpu), ram_(RAM_SIZE)
{
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "starting the emulator");
    check(uc_mem_map_ptr(uc_, 0, RAM_SIZE, UC_PROT_ALL, ram_.data()), "mapping RAM");
    check(uc_mmio_map(uc_, BOARD_FROM, board::ADDRESS_SPACE - BOARD_FROM, mmio_read, this,
                      mmio_write, this),
          "wiring the board");
}

EmulatedCpu::~EmulatedCpu()
{
    if (uc_)
        uc_close(uc_);
}

void EmulatedCpu::write_memory(uint32_t linear, const void* bytes, size_t size)
{
    check(uc_mem_write(uc_, linear, bytes, size), "writing memory");
}

uint8_t EmulatedCpu::read_byte(uint32_t linear)
{
    if (linear < RAM_SIZE)
        return ram_[linear];
    uint8_t value = 0;
    uc_mem_read(uc_, linear, &value, 1);
    return value;
}

// The byte of RAM at a real-mode linear address, or null above RAM.
uint8_t* EmulatedCpu::ram_at(uint32_t linear)
{
    linear &= board::ADDRESS_SPACE - 1;
    return linear < RAM_SIZE ? &ram_[linear] : nullptr;
}

bool EmulatedCpu::interrupts_enabled()
{
    uint32_t eflags = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &eflags);
    return eflags & 0x200;
}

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

void EmulatedCpu::set_carry(bool carry)
{
    uint32_t eflags = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &eflags);
    eflags = carry ? eflags | 1 : eflags & ~1u;
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &eflags);
}

std::string EmulatedCpu::where(int back)
{
    char text[16];
    snprintf(text, sizeof text, "%04x:%04x", reg16(UC_X86_REG_CS),
             (uint16_t)(reg16(UC_X86_REG_IP) - back));
    return text;
}

void EmulatedCpu::stop(const std::string& why)
{
    if (result_.stopped.empty() && !result_.finished)
        result_.stopped = why;
    uc_emu_stop(uc_);
}

void EmulatedCpu::finish(int status)
{
    result_.finished = true;
    result_.exit_status = status;
    uc_emu_stop(uc_);
}

uint8_t EmulatedCpu::device_read(uint32_t address)
{
    bool enabled = interrupts_enabled();
    board_.set_interrupts_enabled(enabled);
    uint8_t value = board_.read(address);
    ++result_.stats.device_reads;
    if (!enabled)
        ++masked_accesses_;
    return value;
}

void EmulatedCpu::device_write(uint32_t address, uint8_t value)
{
    bool enabled = interrupts_enabled();
    board_.set_interrupts_enabled(enabled);
    board_.write(address, value);
    ++result_.stats.device_writes;
    if (!enabled)
        ++masked_accesses_;
}

// A wider access is the bytes in ascending order, as the bus does it.
uint64_t EmulatedCpu::mmio_read(uc_engine*, uint64_t offset, unsigned size, void* self)
{
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    uint64_t value = 0;
    for (unsigned k = 0; k < size; ++k)
        value |= (uint64_t)cpu.device_read((uint32_t)(BOARD_FROM + offset + k)) << (8 * k);
    return value;
}

void EmulatedCpu::mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self)
{
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    for (unsigned k = 0; k < size; ++k)
        cpu.device_write((uint32_t)(BOARD_FROM + offset + k), (uint8_t)(value >> (8 * k)));
}

// Before each instruction on a CPU older than the 386: what it does not
// have stops the run before it executes; FLAGS bits 12-15 as it shows
// them. False when the run stops.
bool EmulatedCpu::older_cpu_step(uint32_t address)
{
    uint16_t cs = reg16(UC_X86_REG_CS);
    uint16_t ip = (uint16_t)(address - (uint32_t)cs * 16);
    uint32_t ss_base = (uint32_t)reg16(UC_X86_REG_SS) * 16;
    uint16_t sp = reg16(UC_X86_REG_SP);
    // The high byte of a FLAGS word on the stack, when it is in RAM (the
    // flags of a stack on the board are not adjusted).
    auto flags_high = [&](uint16_t offset) { return ram_at(ss_base + (uint16_t)(sp + offset + 1)); };
    if (pushf_done_) {
        pushf_done_ = false;
        if (uint8_t* high = flags_high(0))
            *high = cpu_ == Cpu::i80286 ? *high & 0x0F : *high | 0xF0;
    }

    uint8_t code[15];
    size_t size = 0;
    while (size < sizeof code) {
        const uint8_t* byte = ram_at((uint32_t)cs * 16 + (uint16_t)(ip + size));
        if (!byte)
            break;
        code[size++] = *byte;
    }
    Cpu needs = oldest_cpu_for(code, size);
    if (needs > cpu_) {
        size_t shown = opcode_index(code, size) + 2;
        std::string bytes;
        for (size_t k = 0; k < shown && k < size; ++k) {
            char hex[4];
            snprintf(hex, sizeof hex, k ? " %02x" : "%02x", code[k]);
            bytes += hex;
        }
        char at[16];
        snprintf(at, sizeof at, "%04x:%04x", cs, ip);
        stop(std::string("an ") + cpu_name(needs) + " instruction (" + bytes + ") at " + at +
             ", which the " + cpu_name(cpu_) + " does not have");
        return false;
    }
    // Bits 12-14 (IOPL, NT) are not there to set on these CPUs: cleared in
    // the word POPF or IRET is about to load.
    size_t k = opcode_index(code, size);
    uint8_t op = k < size ? code[k] : 0;
    if (op == 0x9D || op == 0xCF) {
        if (uint8_t* high = flags_high(op == 0x9D ? 0 : 4))
            *high &= 0x8F;
    } else if (op == 0x9C) {
        pushf_done_ = true;
    }
    return true;
}

// Before each instruction: the budget, and the stretches with IF clear.
void EmulatedCpu::on_code(uc_engine*, uint64_t address, uint32_t, void* self)
{
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    if (cpu.cpu_ < Cpu::i80386 && !cpu.older_cpu_step((uint32_t)address))
        return;
    RunStats& s = cpu.result_.stats;
    if (++s.instructions > cpu.budget_) {
        // Inside this hook the IP register reads as the linear address.
        uint16_t cs = cpu.reg16(UC_X86_REG_CS);
        char at[16];
        snprintf(at, sizeof at, "%04x:%04x", cs, (uint16_t)(address - (uint32_t)cs * 16));
        cpu.stop("more than " + std::to_string(cpu.budget_) +
                 " instructions (the budget; see --max-instructions) at " + at);
        return;
    }
    if (cpu.interrupts_enabled()) {
        cpu.masked_instructions_ = 0;
        cpu.masked_accesses_ = 0;
    } else {
        ++cpu.masked_instructions_;
        if (cpu.masked_instructions_ > s.longest_masked_instructions)
            s.longest_masked_instructions = cpu.masked_instructions_;
        if (cpu.masked_accesses_ > s.longest_masked_accesses)
            s.longest_masked_accesses = cpu.masked_accesses_;
    }
}

bool EmulatedCpu::on_invalid(uc_engine*, void* self)
{
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    cpu.stop("invalid opcode (CPU exception 6) at " + cpu.where());
    return false;
}

void EmulatedCpu::on_interrupt(uc_engine*, uint32_t vector, void* self)
{
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    uint32_t ip_linear =
        (uint32_t)cpu.reg16(UC_X86_REG_CS) * 16 + (uint16_t)(cpu.reg16(UC_X86_REG_IP) - 2);
    bool software = cpu.read_byte(ip_linear) == 0xCD && cpu.read_byte(ip_linear + 1) == vector;
    if (software && cpu.served_ && cpu.served_->serve((uint8_t)vector))
        return;
    char text[96];
    if (software) {
        snprintf(text, sizeof text, "int %02xh, which this board's DOS does not serve, at %s",
                 vector, cpu.where(2).c_str());
    } else if (const char* name = exception_name(vector)) {
        snprintf(text, sizeof text, "%s (CPU exception %u) at %s", name, vector, cpu.where().c_str());
    } else {
        snprintf(text, sizeof text, "interrupt %02xh at %s", vector, cpu.where().c_str());
    }
    cpu.stop(text);
}

RunResult EmulatedCpu::run()
{
    uc_hook code_hook, interrupt_hook, invalid_hook;
    check(uc_hook_add(uc_, &code_hook, UC_HOOK_CODE, (void*)on_code, this, 1, 0), "hooking code");
    check(uc_hook_add(uc_, &interrupt_hook, UC_HOOK_INTR, (void*)on_interrupt, this, 1, 0),
          "hooking interrupts");
    check(uc_hook_add(uc_, &invalid_hook, UC_HOOK_INSN_INVALID, (void*)on_invalid, this, 1, 0),
          "hooking invalid instructions");

    // The board counts the flash accesses made unmasked inside a command.
    uint64_t unmasked_before = board_.unmasked_command_accesses();
    uint32_t start = (uint32_t)reg16(UC_X86_REG_CS) * 16 + reg16(UC_X86_REG_IP);
    uc_err error = uc_emu_start(uc_, start, (uint64_t)-1, 0, 0);
    if (error != UC_ERR_OK && !result_.finished && result_.stopped.empty())
        result_.stopped = std::string(uc_strerror(error)) + " at " + where();
    if (!result_.finished && result_.stopped.empty()) {
        // The emulator returns by itself on HLT: with no interrupt ever
        // coming, the board would wait there forever.
        uint32_t at = (uint32_t)reg16(UC_X86_REG_CS) * 16 + (uint16_t)(reg16(UC_X86_REG_IP) - 1);
        result_.stopped = read_byte(at) == 0xF4 ? "hlt, with nothing to wake it, at " + where(1)
                                                : "the emulator ended the run at " + where();
    }
    result_.stats.unmasked_command_accesses = board_.unmasked_command_accesses() - unmasked_before;
    result_.stats.ended_masked = !interrupts_enabled();
    return result_;
}

}  // namespace boardsim
