// The CPU's hooks: what runs before each instruction (stepping) or block,
// at each fetch Unicorn makes to translate code, at an interrupt or
// exception, at an invalid opcode and at an access to no memory.
#include "emulated_cpu.h"

#include <capstone/capstone.h>
#include <stdio.h>

#include "port_io.h"
#include "unicorn_calls.h"

namespace boardsim {

void EmulatedCpu::update_exits()
{
    if (!guard_.changed())
        return;
    std::vector<uint64_t> all = guard_.exits();
    uc_ctl_set_exits(uc_, all.data(), all.size());
}

// One instruction at a time, before each: on a CPU clock its clocks first,
// so that its bus cycles fall at its time; what an older CPU lacks; with
// strict, the segment limits; then the figures.
void EmulatedCpu::on_code(uc_engine*, uint64_t address, uint32_t, void* self)
{
    InHook hook;
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    uint32_t linear = (uint32_t)address;
    bool enabled;
    uint64_t now_ps = 0;
    if (cpu.clock_) {
        const InstructionCost& cost = cpu.clock_->cost(linear, [&](uint8_t* code, size_t room) {
            return room >= MAX_INSTRUCTION ? cpu.ram_.code(linear, code) : 0;
        });
        if (cpu.flags_stale_)
            cpu.step_if_ = cpu.interrupts_enabled();
        cpu.flags_stale_ = cost.sets_if;
        enabled = cpu.step_if_;
        now_ps = cpu.clock_->instruction(linear, cost, enabled,
                                         [&] { return register_value(cpu.uc_, X86_REG_ECX); });
    } else {
        enabled = cpu.step_interrupts_enabled(linear);
    }
    if (cpu.guard_.to_put_back()) {
        cpu.guard_.put_back();
        cpu.update_exits();
    }
    if (cpu.cpu_ < Cpu::i80386) {
        std::string why;
        if (!cpu.older_.before(linear, cpu.reg16(UC_X86_REG_CS), cpu.reg16(UC_X86_REG_SS),
                               cpu.reg16(UC_X86_REG_SP), &why)) {
            cpu.stop(why);
            return;
        }
    }
    if (cpu.limits_) {
        LimitFault f;
        if (cpu.limits_->check(linear, register_value, cpu.uc_, &f)) {
            char detail[80];
            if (f.first == f.last)
                snprintf(detail, sizeof detail, "byte %04llx of the %ssegment, past its end",
                         (unsigned long long)f.first, f.vector == 12 ? "stack " : "");
            else
                snprintf(detail, sizeof detail, "bytes %04llx-%04llx of the %ssegment, past its end",
                         (unsigned long long)f.first, (unsigned long long)f.last,
                         f.vector == 12 ? "stack " : "");
            cpu.stop(cpu.fault(f.vector, linear, detail));
            return;
        }
    }
    if (!cpu.figures_.step(linear, enabled, now_ps)) {
        // Inside this hook the IP register reads as the linear address.
        cpu.stop("more than " + std::to_string(cpu.figures_.stats().instructions - 1) +
                 " instructions (the budget; see --max-instructions) at " + cpu.at_linear(linear));
    }
}

// A block at a time: the figures count it (run_figures.h); a block they
// cannot count so is run again an instruction at a time.
void EmulatedCpu::on_block(uc_engine*, uint64_t address, uint32_t size, void* self)
{
    InHook hook;
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    if (cpu.guard_.to_put_back()) {
        cpu.guard_.put_back();
        cpu.update_exits();
    }
    if (cpu.stepping_)
        return;
    if (cpu.figures_.begin_block((uint32_t)address, size, cpu) == RunFigures::Start::Step) {
        cpu.restart_ = true;
        uc_emu_stop(cpu.uc_);
    }
}

void EmulatedCpu::start_stepping()
{
    stepping_ = true;
    figures_.stepping();
    uc_hook code_hook;
    check(uc_hook_add(uc_, &code_hook, UC_HOOK_CODE, (void*)on_code, this, 1, 0), "hooking code");
    // Blocks translated so far have no call to it: those of the RAM, where
    // code runs, are dropped (a flush of all would have Unicorn touch its
    // whole code buffer, a gigabyte, first).
    if (translated_) {
        check(uc_ctl_remove_cache(uc_, 0, RAM_SIZE), "dropping translated code");
        check(uc_ctl_remove_cache(uc_, board::ADDRESS_SPACE, board::ADDRESS_SPACE + WRAP_SIZE),
              "dropping translated code");
        guard_.flushed();
    }
}

bool EmulatedCpu::on_fetch(uc_engine*, int, uint64_t address, int size, int64_t, void* self)
{
    InHook hook;
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    uint32_t linear = (uint32_t)address;
    cpu.translated_ = true;
    // A block that starts here is being translated again: decoded again.
    cpu.figures_.forget(linear);
    if (cpu.limits_)
        cpu.limits_->forget(linear);
    uint16_t cs = cpu.reg16(UC_X86_REG_CS);
    CodeGuard::Fetch fetch = cpu.guard_.fetch(linear, (uint32_t)size, cs);
    cpu.update_exits();
    switch (fetch) {
    case CodeGuard::Fetch::Go:
        return true;
    case CodeGuard::Fetch::Refused:
    case CodeGuard::Fetch::Churning:
        cpu.refused_ = cpu.guard_.why();
        return false;
    case CodeGuard::Fetch::PastEnd: {
        // A 386 checks the target of a jump, call or return against CS's
        // limit: the fault is the transfer's.
        char detail[64];
        snprintf(detail, sizeof detail, "EIP %08x is past the end of its segment",
                 (unsigned)(linear - (uint32_t)cs * 16));
        cpu.refused_ = cpu.fault(13, cpu.last_instruction(), detail);
        return false;
    }
    case CodeGuard::Fetch::Port:
        cpu.refused_ = cpu.unserved_port(linear);
        return false;
    case CodeGuard::Fetch::NotRam:
        return false;  // Unicorn stops the run
    }
    return false;
}

bool EmulatedCpu::on_unmapped(uc_engine*, int, uint64_t address, int, int64_t, void* self)
{
    InHook hook;
    static_cast<EmulatedCpu*>(self)->fault_address_ = address;
    return false;
}

bool EmulatedCpu::on_invalid(uc_engine*, void* self)
{
    InHook hook;
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    uint32_t linear = (uint32_t)cpu.reg16(UC_X86_REG_CS) * 16 + cpu.reg16(UC_X86_REG_IP);
    if (cpu.figures_.in_block())
        cpu.settle(cpu.figures_.executed_through(linear));
    cpu.stop("invalid opcode (CPU exception 6) at " + cpu.where());
    return false;
}

void EmulatedCpu::on_interrupt(uc_engine*, uint32_t vector, void* self)
{
    InHook hook;
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    uint16_t cs = cpu.reg16(UC_X86_REG_CS);
    uint16_t ip = cpu.reg16(UC_X86_REG_IP);
    uint32_t base = (uint32_t)cs * 16;
    // INT n, INT3 and INTO leave IP after themselves; the faults at the
    // instruction that faulted.
    bool software = cpu.read_byte(base + (uint16_t)(ip - 2)) == opcode::INT &&
                    cpu.read_byte(base + (uint16_t)(ip - 1)) == vector;
    int back = software ? 2 : 0;
    uint8_t last = cpu.read_byte(base + (uint16_t)(ip - 1));
    if (!software && ((vector == 3 && last == opcode::INT3) || (vector == 4 && last == opcode::INTO)))
        back = 1;
    if (cpu.figures_.in_block())
        cpu.settle(cpu.figures_.executed_through(base + (uint16_t)(ip - (back ? 1 : 0))));
    if (software && cpu.served_ && cpu.served_->serve((uint8_t)vector))
        return;
    cpu.stop(cpu.unserved_interrupt(vector, software, back));
}

// Whether the IN or OUT at linear reaches only ports the board serves
// (port_io.h); its port is in the instruction, or in DX, known only when
// the run stands before the instruction (current).
bool EmulatedCpu::serves_port(uint32_t linear, bool current)
{
    if (!ports_)
        return false;
    uint8_t code[MAX_INSTRUCTION] = {};
    size_t size = ram_.code(linear, code);
    bool in = false;
    int port = 0;
    if (!port_access(code, size, &in, &port))
        return false;
    if (port < 0 && !current)
        return false;
    if (port < 0)
        port = reg16(UC_X86_REG_DX);
    int width = port_width(code, size);
    return width > 0 && PortIo::serves((uint16_t)port, width);
}

// Every hook the CPU has, in one place; what serves I/O ports goes here.
void EmulatedCpu::add_hooks()
{
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_FETCH_PROT, (void*)on_fetch, this, 1, 0),
          "hooking code fetches");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED, (void*)on_unmapped, this, 1, 0),
          "hooking memory faults");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, (void*)on_interrupt, this, 1, 0), "hooking interrupts");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, (void*)on_invalid, this, 1, 0),
          "hooking invalid instructions");
    // I/O ports: IN and OUT go to port_io.h, which serves the board's
    // timer.
    // The code guard stops the run before each IN and OUT, so that one of
    // a port nothing serves stops at its own CS:IP; one the board serves
    // goes on, to the hook.
    if (ports_) {
        ports_->hook(uc_);
        guard_.set_port_check([this](uint32_t linear, bool current) { return serves_port(linear, current); });
    }
    // On a CPU clock each instruction is charged as it begins, so that
    // every bus cycle has its time: one instruction at a time; so too on
    // an older CPU and with the segment limits.
    if (cpu_ < Cpu::i80386 || clock_ || strict_)
        start_stepping();
    else
        check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, (void*)on_block, this, 1, 0), "hooking blocks");
}

}  // namespace boardsim
