#include "emulated_cpu.h"

#include "port_io.h"

#include <capstone/capstone.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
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
    case 12: return "stack fault";
    case 13: return "general protection fault";
    default: return nullptr;
    }
}

std::string cs_ip(uint16_t cs, uint16_t ip)
{
    char text[16];
    snprintf(text, sizeof text, "%04x:%04x", cs, ip);
    return text;
}

// Unicorn ends on an internal error with abort(); the run it was in is
// then given up, as after any other stop. An abort in this program's own
// hooks (a failed check, a sanitizer) is left to end the process.
sigjmp_buf* abort_landing = nullptr;
bool in_unicorn = false;
int in_hooks = 0;

void on_abort(int)
{
    if (abort_landing && in_unicorn && !in_hooks)
        siglongjmp(*abort_landing, 1);
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
}

// Marks the time spent in a hook, for on_abort.
struct InHook {
    InHook() { ++in_hooks; }
    ~InHook() { --in_hooks; }
};

constexpr uint32_t FLAGS_IF = 0x200;
constexpr uint32_t FLAGS_AC = 0x40000;  // the 486's alignment check
constexpr uint32_t FLAGS_ID = 0x200000;  // CPUID's flag, the later 486's
constexpr uint32_t FLAGS_NOT_386 = FLAGS_AC | FLAGS_ID;
constexpr uint32_t SEGMENT_SIZE = 0x10000;

// A register by Capstone's id, read from Unicorn (16-bit ones as 16 bits).
uint32_t register_value(void* context, unsigned id)
{
    int reg = 0;
    bool narrow = false;
    switch (id) {
    case X86_REG_EAX: reg = UC_X86_REG_EAX; break;
    case X86_REG_EBX: reg = UC_X86_REG_EBX; break;
    case X86_REG_ECX: reg = UC_X86_REG_ECX; break;
    case X86_REG_EDX: reg = UC_X86_REG_EDX; break;
    case X86_REG_ESI: reg = UC_X86_REG_ESI; break;
    case X86_REG_EDI: reg = UC_X86_REG_EDI; break;
    case X86_REG_EBP: reg = UC_X86_REG_EBP; break;
    case X86_REG_ESP: reg = UC_X86_REG_ESP; break;
    case X86_REG_AX: reg = UC_X86_REG_EAX, narrow = true; break;
    case X86_REG_BX: reg = UC_X86_REG_EBX, narrow = true; break;
    case X86_REG_CX: reg = UC_X86_REG_ECX, narrow = true; break;
    case X86_REG_DX: reg = UC_X86_REG_EDX, narrow = true; break;
    case X86_REG_SI: reg = UC_X86_REG_ESI, narrow = true; break;
    case X86_REG_DI: reg = UC_X86_REG_EDI, narrow = true; break;
    case X86_REG_BP: reg = UC_X86_REG_EBP, narrow = true; break;
    case X86_REG_SP: reg = UC_X86_REG_ESP, narrow = true; break;
    case X86_REG_CS: reg = UC_X86_REG_CS, narrow = true; break;
    case X86_REG_DS: reg = UC_X86_REG_DS, narrow = true; break;
    case X86_REG_ES: reg = UC_X86_REG_ES, narrow = true; break;
    case X86_REG_SS: reg = UC_X86_REG_SS, narrow = true; break;
    case X86_REG_FS: reg = UC_X86_REG_FS, narrow = true; break;
    case X86_REG_GS: reg = UC_X86_REG_GS, narrow = true; break;
    default: return 0;
    }
    uint32_t value = 0;
    uc_reg_read(static_cast<uc_engine*>(context), reg, &value);
    return narrow ? value & 0xFFFF : value;
}

}  // namespace

EmulatedCpu::EmulatedCpu(board::Board& board, uint64_t instruction_budget, Cpu cpu, bool strict)
    : board_(board), cpu_(cpu), strict_(strict), figures_(ram_, instruction_budget),
      guard_(ram_, decoder_, cpu), older_(ram_, cpu)
{
    // The 8086 and 80186 wrap an offset past FFFFh; the 80286 and 80386
    // fault.
    if (strict && cpu >= Cpu::i80286)
        limits_ = std::make_unique<SegmentLimits>(ram_, decoder_);
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "starting the emulator");
    // Code in RAM is not executable to Unicorn: every fetch it makes to
    // translate comes to on_fetch first.
    check(uc_mem_map_ptr(uc_, 0, RAM_SIZE, UC_PROT_READ | UC_PROT_WRITE, ram_.data()), "mapping RAM");
    check(uc_mmio_map(uc_, BOARD_FROM, board::ADDRESS_SPACE - BOARD_FROM, mmio_read, this,
                      mmio_write, this),
          "wiring the board");
    check(uc_mem_map_ptr(uc_, board::ADDRESS_SPACE, WRAP_SIZE, UC_PROT_READ | UC_PROT_WRITE,
                         ram_.data()),
          "wrapping the address space");
    check(uc_ctl_exits_enable(uc_), "enabling exits");
}

EmulatedCpu::~EmulatedCpu()
{
    if (uc_ && !broken_)
        uc_close(uc_);
}

void EmulatedCpu::write_memory(uint32_t linear, const void* bytes, size_t size)
{
    check(uc_mem_write(uc_, linear, bytes, size), "writing memory");
}

uint8_t EmulatedCpu::read_byte(uint32_t linear)
{
    if (const uint8_t* byte = ram_.at(linear))
        return *byte;
    uint8_t value = 0;
    uc_mem_read(uc_, linear, &value, 1);
    return value;
}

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
inline bool EmulatedCpu::step_interrupts_enabled(uint32_t linear)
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

void EmulatedCpu::set_carry(bool carry)
{
    uint32_t value = eflags();
    value = carry ? value | 1 : value & ~1u;
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &value);
}

std::string EmulatedCpu::where(int back)
{
    return cs_ip(reg16(UC_X86_REG_CS), (uint16_t)(reg16(UC_X86_REG_IP) - back));
}

// A linear address as CS:IP with the CS now loaded.
std::string EmulatedCpu::at_linear(uint32_t linear)
{
    uint16_t cs = reg16(UC_X86_REG_CS);
    return cs_ip(cs, (uint16_t)(linear - (uint32_t)cs * 16));
}

// The bytes of the instruction at linear, in hex.
std::string EmulatedCpu::instruction_at(uint32_t linear)
{
    uint8_t code[MAX_INSTRUCTION] = {};
    size_t size = ram_.code(linear, code);
    Instruction d;
    size_t shown = decoder_.decode(code, size, &d) ? d.size : size;
    std::string bytes;
    for (size_t k = 0; k < shown; ++k) {
        char hex[4];
        snprintf(hex, sizeof hex, k ? " %02x" : "%02x", code[k]);
        bytes += hex;
    }
    return bytes;
}

// A CPU exception the instruction at linear raises: its name, number,
// CS:IP, bytes and what it did.
std::string EmulatedCpu::fault(unsigned vector, uint32_t linear, const std::string& detail)
{
    char text[64];
    snprintf(text, sizeof text, "%s (CPU exception %u) at ", exception_name(vector), vector);
    return text + at_linear(linear) + " (" + instruction_at(linear) + "): " + detail;
}

void EmulatedCpu::stop(const std::string& why)
{
    if (result_.stopped.empty() && !result_.finished)
        result_.stopped = why;
    uc_emu_stop(uc_);
}

void EmulatedCpu::finish(int status)
{
    // A hook that stopped the run mid-block (a port nothing serves) may
    // leave Unicorn to run on to the program's exit: the stop stands.
    if (!result_.stopped.empty())
        return;
    result_.finished = true;
    result_.exit_status = status;
    uc_emu_stop(uc_);
}

inline uint8_t EmulatedCpu::device_read(uint32_t address)
{
    bool enabled = figures_.access_interrupts_enabled(*this);
    board_.set_interrupts_enabled(enabled);
    uint8_t value = board_.read(address);
    figures_.device_read(enabled);
    return value;
}

inline void EmulatedCpu::device_write(uint32_t address, uint8_t value)
{
    bool enabled = figures_.access_interrupts_enabled(*this);
    board_.set_interrupts_enabled(enabled);
    board_.write(address, value);
    figures_.device_write(enabled);
}

// A wider access is the bytes in ascending order, as the bus does it.
uint64_t EmulatedCpu::mmio_read(uc_engine*, uint64_t offset, unsigned size, void* self)
{
    InHook hook;
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    if (size == 1)
        return cpu.device_read((uint32_t)(BOARD_FROM + offset));
    uint64_t value = 0;
    for (unsigned k = 0; k < size; ++k)
        value |= (uint64_t)cpu.device_read((uint32_t)(BOARD_FROM + offset + k)) << (8 * k);
    return value;
}

void EmulatedCpu::mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self)
{
    InHook hook;
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    if (size == 1) {
        cpu.device_write((uint32_t)(BOARD_FROM + offset), (uint8_t)value);
        return;
    }
    for (unsigned k = 0; k < size; ++k)
        cpu.device_write((uint32_t)(BOARD_FROM + offset + k), (uint8_t)(value >> (8 * k)));
}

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
    char text[96];
    if (software) {
        snprintf(text, sizeof text, "int %02xh, which this board's DOS does not serve, at %s",
                 vector, cpu.where(2).c_str());
    } else if (const char* name = exception_name(vector)) {
        snprintf(text, sizeof text, "%s (CPU exception %u) at %s", name, vector, cpu.where(back).c_str());
    } else {
        snprintf(text, sizeof text, "interrupt %02xh at %s", vector, cpu.where(back).c_str());
    }
    cpu.stop(text);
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

// An IN or OUT of a port nothing on the board serves stops the run
// before it is made.
std::string EmulatedCpu::unserved_port(uint32_t linear)
{
    uint8_t code[MAX_INSTRUCTION] = {};
    size_t size = ram_.code(linear, code);
    bool in = false;
    int port = 0;
    port_access(code, size, &in, &port);
    if (port < 0)
        port = reg16(UC_X86_REG_DX);
    char text[64];
    snprintf(text, sizeof text, "%s port %04xh, which this board does not serve, at ", in ? "in from" : "out to",
             (unsigned)port);
    return text + at_linear(linear);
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

void EmulatedCpu::run_loop()
{
    for (;;) {
        uint32_t start = (uint32_t)reg16(UC_X86_REG_CS) * 16 + reg16(UC_X86_REG_IP);
        figures_.restarted();
        flags_stale_ = true;
        in_unicorn = true;
        uc_err error = uc_emu_start(uc_, start, 0, 0, 0);
        in_unicorn = false;
        if (result_.finished || !result_.stopped.empty())
            return;
        if (restart_) {
            restart_ = false;
            start_stepping();
            continue;
        }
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
        if (error != UC_ERR_OK) {
            // A fetch that failed, or anything else: where CS:IP points.
            if (figures_.in_block())
                figures_.settle_all(*this);
            stop(std::string(uc_strerror(error)) + " at " + where());
            return;
        }
        if (figures_.in_block())
            figures_.settle_all(*this);
        uint16_t cs = reg16(UC_X86_REG_CS);
        uint32_t eip = 0;
        uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
        CodeGuard::AtExit at = guard_.at_exit(cs, eip);
        update_exits();
        if (at == CodeGuard::AtExit::Wrap) {
            // IP wraps inside its segment on the 8086 and 80186; the 80286
            // and 80386 fault at the instruction that ran past the end.
            if (strict_ && cpu_ >= Cpu::i80286) {
                stop(fault(13, figures_.last_step(), "IP runs past the end of its segment"));
                return;
            }
            set_reg32(UC_X86_REG_EIP, 0);
            continue;
        }
        if (at == CodeGuard::AtExit::Port && serves_port((uint32_t)cs * 16 + eip, true)) {
            // The hook of port_io.h makes the access.
            guard_.pass(cs, eip);
            update_exits();
            continue;
        }
        if (at == CodeGuard::AtExit::Stop || at == CodeGuard::AtExit::Port) {
            stop(at == CodeGuard::AtExit::Port ? unserved_port((uint32_t)cs * 16 + eip) : guard_.why());
            return;
        }
        if (at == CodeGuard::AtExit::On)
            continue;
        // The emulator returns by itself on HLT: with no interrupt ever
        // coming, the board would wait there forever.
        uint32_t hlt = (uint32_t)cs * 16 + (uint16_t)(reg16(UC_X86_REG_IP) - 1);
        stop(read_byte(hlt) == opcode::HLT ? "hlt, with nothing to wake it, at " + where(1)
                                           : "the emulator ended the run at " + where());
        return;
    }
}

RunResult EmulatedCpu::run()
{
    add_hooks();

    // The board counts the flash accesses made unmasked inside a command.
    uint64_t unmasked_before = board_.unmasked_command_accesses();
    sigjmp_buf landing;
    struct sigaction catch_abort = {}, before;
    catch_abort.sa_handler = on_abort;
    sigaction(SIGABRT, &catch_abort, &before);
    abort_landing = &landing;
    if (sigsetjmp(landing, 1) == 0) {
        run_loop();
    } else {
        in_unicorn = false;
        in_hooks = 0;
        broken_ = true;
        uint16_t cs = guard_.translation_cs();
        if (result_.stopped.empty() && !result_.finished)
            result_.stopped = "the emulator failed translating the code at " +
                              cs_ip(cs, (uint16_t)(guard_.translation_start() - (uint32_t)cs * 16));
    }
    abort_landing = nullptr;
    sigaction(SIGABRT, &before, nullptr);
    figures_.finish(interrupts_enabled(), clock_ ? clock_->figures().total_ps : 0);
    result_.stats = figures_.stats();
    result_.stats.unmasked_command_accesses = board_.unmasked_command_accesses() - unmasked_before;
    result_.stats.ended_masked = !interrupts_enabled();
    return result_;
}

}  // namespace boardsim
