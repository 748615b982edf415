// The run: Unicorn started from CS:IP, again after each stop that lets
// the run go on (an exit of the code guard, a switch to stepping), until
// the program ends or is stopped; then the figures.
#include "emulated_cpu.h"

#include "unicorn_calls.h"
#include "x86_text.h"

namespace boardsim {

void EmulatedCpu::settle(uint32_t executed)
{
    if (figures_.in_block())
        figures_.settle(executed, *this);
}

// The instruction that ran last: the one stepped, or the last of the
// running block.
uint32_t EmulatedCpu::last_instruction()
{
    if (stepping_ || !figures_.in_block())
        return figures_.last_step();
    return figures_.block_instructions().back();
}

// Which instruction of the running block made the access to no memory:
// the first whose memory operand covers it, with the registers as the
// fault left them; else the last of the block.
uint32_t EmulatedCpu::memory_fault_instruction()
{
    std::vector<uint32_t> starts = figures_.block_instructions();
    for (uint32_t at : starts) {
        uint8_t code[MAX_INSTRUCTION];
        size_t size = ram_.code(at, code);
        if (decoder_.addresses(code, size, (uint32_t)fault_address_, register_value, uc_))
            return at;
    }
    return starts.back();
}

// Unicorn from CS:IP until something stops it: the program's end, a hook,
// an error, or an exit of the code guard.
uc_err EmulatedCpu::run_unicorn()
{
    uint32_t start = (uint32_t)reg16(UC_X86_REG_CS) * 16 + reg16(UC_X86_REG_IP);
    figures_.restarted();
    flags_stale_ = true;
    in_unicorn = true;
    uc_err error = uc_emu_start(uc_, start, 0, 0, 0);
    in_unicorn = false;
    return error;
}

// Unicorn ended on an error: the run stops, where the error was.
void EmulatedCpu::stop_at_error(uc_err error)
{
    if (error == UC_ERR_FETCH_PROT && !refused_.empty()) {
        if (figures_.in_block())
            figures_.settle_all(*this);
        stop(refused_);
        return;
    }
    if (error == UC_ERR_READ_UNMAPPED || error == UC_ERR_WRITE_UNMAPPED) {
        // At the instruction that made the access.
        uint32_t at = stepping_ || !figures_.in_block() ? figures_.last_step() : memory_fault_instruction();
        if (figures_.in_block())
            settle(figures_.executed_through(at));
        stop(std::string(uc_strerror(error)) + " at " + at_linear(at));
        return;
    }
    // A fetch that failed, or anything else: where CS:IP points.
    if (figures_.in_block())
        figures_.settle_all(*this);
    stop(std::string(uc_strerror(error)) + " at " + where());
}

// Unicorn returned with no error, at an exit of the code guard or by
// itself; true where the run goes on.
bool EmulatedCpu::go_on_at_exit()
{
    uint16_t cs = reg16(UC_X86_REG_CS);
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    CodeGuard::AtExit at = guard_.at_exit(cs, eip);
    update_exits();
    switch (at) {
    case CodeGuard::AtExit::Wrap:
        // IP wraps inside its segment on the 8086 and 80186; the 80286
        // and 80386 fault at the instruction that ran past the end.
        if (strict_ && cpu_ >= Cpu::i80286) {
            stop(fault(13, figures_.last_step(), "IP runs past the end of its segment"));
            return false;
        }
        set_reg32(UC_X86_REG_EIP, 0);
        return true;
    case CodeGuard::AtExit::Port:
        if (serves_port((uint32_t)cs * 16 + eip, true)) {
            // The hook of port_io.h makes the access.
            guard_.pass(cs, eip);
            update_exits();
            return true;
        }
        stop(unserved_port((uint32_t)cs * 16 + eip));
        return false;
    case CodeGuard::AtExit::Stop:
        stop(guard_.why());
        return false;
    case CodeGuard::AtExit::On:
        return true;
    case CodeGuard::AtExit::Not:
        break;
    }
    // The emulator returns by itself on HLT: with no interrupt ever
    // coming, the board would wait there forever.
    uint32_t hlt = (uint32_t)cs * 16 + (uint16_t)(reg16(UC_X86_REG_IP) - 1);
    stop(read_byte(hlt) == opcode::HLT ? "hlt, with nothing to wake it, at " + where(1)
                                       : "the emulator ended the run at " + where());
    return false;
}

void EmulatedCpu::run_loop()
{
    for (;;) {
        uc_err error = run_unicorn();
        if (result_.finished || !result_.stopped.empty())
            return;
        if (restart_) {
            restart_ = false;
            start_stepping();
            continue;
        }
        if (error != UC_ERR_OK) {
            stop_at_error(error);
            return;
        }
        if (figures_.in_block())
            figures_.settle_all(*this);
        if (!go_on_at_exit())
            return;
    }
}

RunResult EmulatedCpu::run()
{
    add_hooks();

    // The board counts the flash accesses made unmasked inside a command.
    uint64_t unmasked_before = board_.unmasked_command_accesses();
    if (!survives_unicorn_abort([this] { run_loop(); })) {
        broken_ = true;
        uint16_t cs = guard_.translation_cs();
        if (result_.stopped.empty() && !result_.finished)
            result_.stopped = "the emulator failed translating the code at " +
                              cs_ip_at(cs, guard_.translation_start());
    }
    figures_.finish(interrupts_enabled(), clock_ ? clock_->figures().total_ps : 0);
    result_.stats = figures_.stats();
    result_.stats.unmasked_command_accesses = board_.unmasked_command_accesses() - unmasked_before;
    result_.stats.ended_masked = !interrupts_enabled();
    return result_;
}

}  // namespace boardsim
