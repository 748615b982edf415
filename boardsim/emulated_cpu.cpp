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
constexpr uint32_t SEGMENT_SIZE = 0x10000;
// Blocks by linear address: code runs below 1 MB and in the 64 KB above.
constexpr uint32_t BLOCK_PAGE_BITS = 12;
constexpr uint32_t BLOCK_PAGES = 0x200000 >> BLOCK_PAGE_BITS;
// Where a block seen lately is kept, by its linear address.
inline uint32_t recent_index(uint32_t linear)
{
    return (linear ^ (linear >> 6)) % EmulatedCpu::RECENT_BLOCKS;
}
// How far ahead of a translation its code is checked, in instructions.
constexpr int CHECK_AHEAD = 512;

}  // namespace

EmulatedCpu::EmulatedCpu(board::Board& board, uint64_t instruction_budget, Cpu cpu)
    : board_(board), budget_(instruction_budget), cpu_(cpu), ram_(RAM_SIZE),
      decoder_(std::make_unique<X86Decoder>()),
      block_pages_(BLOCK_PAGES)
{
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
    if (const uint8_t* byte = ram_at(linear))
        return *byte;
    uint8_t value = 0;
    uc_mem_read(uc_, linear, &value, 1);
    return value;
}

// The byte of RAM at a real-mode linear address, or null when it is the
// board's.
uint8_t* EmulatedCpu::ram_at(uint32_t linear)
{
    linear &= board::ADDRESS_SPACE - 1;
    return linear < RAM_SIZE ? &ram_[linear] : nullptr;
}

bool EmulatedCpu::interrupts_enabled()
{
    uint32_t eflags = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &eflags);
    return eflags & FLAGS_IF;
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
    return cs_ip(reg16(UC_X86_REG_CS), (uint16_t)(reg16(UC_X86_REG_IP) - back));
}

// A linear address as CS:IP with the CS now loaded.
std::string EmulatedCpu::at_linear(uint32_t linear)
{
    uint16_t cs = reg16(UC_X86_REG_CS);
    return cs_ip(cs, (uint16_t)(linear - (uint32_t)cs * 16));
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

// IF as the board sees it on a device access: known from the block's
// start unless a CLI inside it may have cleared it since.
inline bool EmulatedCpu::access_interrupts_enabled()
{
    if (stepping_ || !in_block_ || (block_if_ && block_.first_cli))
        return interrupts_enabled();
    return block_if_;
}

inline uint8_t EmulatedCpu::device_read(uint32_t address)
{
    bool enabled = access_interrupts_enabled();
    board_.set_interrupts_enabled(enabled);
    uint8_t value = board_.read(address);
    ++result_.stats.device_reads;
    if (!enabled)
        ++masked_accesses_;
    return value;
}

inline void EmulatedCpu::device_write(uint32_t address, uint8_t value)
{
    bool enabled = access_interrupts_enabled();
    board_.set_interrupts_enabled(enabled);
    board_.write(address, value);
    ++result_.stats.device_writes;
    if (!enabled)
        ++masked_accesses_;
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
        stop(std::string("an ") + cpu_name(needs) + " instruction (" + bytes + ") at " + cs_ip(cs, ip) +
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

// One instruction at a time: the budget, and the stretches with IF clear,
// each instruction counted as masked when IF is clear as it begins.
// One instruction more, run with IF as given: a stretch with interrupts
// masked grows, or ends when they are enabled.
void EmulatedCpu::note_masked_step(bool interrupts_enabled)
{
    RunStats& s = result_.stats;
    if (interrupts_enabled) {
        masked_instructions_ = 0;
        masked_accesses_ = 0;
        return;
    }
    ++masked_instructions_;
    if (masked_instructions_ > s.longest_masked_instructions)
        s.longest_masked_instructions = masked_instructions_;
    if (masked_accesses_ > s.longest_masked_accesses)
        s.longest_masked_accesses = masked_accesses_;
}

void EmulatedCpu::count_instruction(uint32_t address)
{
    RunStats& s = result_.stats;
    last_instruction_ = address;
    if (++s.instructions > budget_) {
        // Inside this hook the IP register reads as the linear address.
        stop("more than " + std::to_string(budget_) +
             " instructions (the budget; see --max-instructions) at " + at_linear(address));
        return;
    }
    note_masked_step(interrupts_enabled());
}

void EmulatedCpu::on_code(uc_engine*, uint64_t address, uint32_t, void* self)
{
    InHook hook;
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    if (cpu.readd_exit_)
        cpu.readd_exit();
    if (cpu.cpu_ < Cpu::i80386 && !cpu.older_cpu_step((uint32_t)address))
        return;
    cpu.count_instruction((uint32_t)address);
}

// On a CPU clock: the instruction's clocks first, so that its bus cycles
// fall at its time.
void EmulatedCpu::on_code_timed(uc_engine* uc, uint64_t address, uint32_t size, void* self)
{
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    cpu.clock_->instruction(
        (uint32_t)address, cpu.interrupts_enabled(),
        [&](uint8_t* code, size_t room) {
            size_t n = size > 0 && size < room ? size : room;
            return uc_mem_read(cpu.uc_, address, code, n) == UC_ERR_OK ? n : 0;
        },
        [&] {
            uint32_t ecx = 0;
            uc_reg_read(cpu.uc_, UC_X86_REG_ECX, &ecx);
            return ecx;
        });
    on_code(uc, address, size, self);
}

inline EmulatedCpu::Block* EmulatedCpu::known_block(uint32_t address)
{
    auto& page = block_pages_[(address >> BLOCK_PAGE_BITS) % BLOCK_PAGES];
    return page ? &page[address & ((1u << BLOCK_PAGE_BITS) - 1)] : nullptr;
}

// The figures of a block, decoded the first time Unicorn runs it after
// translating it (guard_code forgets them when it translates there again,
// as it does when the code has changed).
const EmulatedCpu::Block& EmulatedCpu::block_at(uint32_t address, uint32_t size)
{
    auto& page = block_pages_[(address >> BLOCK_PAGE_BITS) % BLOCK_PAGES];
    if (!page)
        page.reset(new Block[1u << BLOCK_PAGE_BITS]());
    Block& b = page[address & ((1u << BLOCK_PAGE_BITS) - 1)];
    if (b.size == size && size)
        return b;
    b = Block{};
    b.size = size;
    const uint8_t* code = ram_at(address);
    uint32_t start = address & (board::ADDRESS_SPACE - 1);
    size_t readable = code ? RAM_SIZE - start : 0;
    if (size > readable)
        size = (uint32_t)readable;
    uint32_t at = 0;
    while (at < size || b.count == 0) {
        ++b.count;
        Instruction d;
        if (!code || !decoder_->decode(code + at, size - at, &d)) {
            // The CPU raises invalid opcode here, or Unicorn takes for an
            // instruction what Capstone does not.
            b.undecoded = at + 1 < size;
            break;
        }
        if (d.cli && !b.first_cli)
            b.first_cli = b.count;
        at += d.size;
        if (at >= size) {
            b.ends_setting_flags = d.sets_flags;
            b.flags_read = (uint8_t)d.flags_read;
        }
    }
    return b;
}

// The offset of each instruction of the running block.
std::vector<uint32_t> EmulatedCpu::block_starts() const
{
    std::vector<uint32_t> starts;
    const uint8_t* code = const_cast<EmulatedCpu*>(this)->ram_at(block_address_);
    uint32_t at = 0;
    for (uint16_t k = 0; k < block_.count; ++k) {
        starts.push_back(at);
        Instruction d;
        if (!code || !decoder_->decode(code + at, block_.size - at, &d))
            break;
        at += d.size;
    }
    return starts;
}

// How many instructions of the running block have begun, the last of
// them the one at (or holding) linear.
uint32_t EmulatedCpu::executed_through(uint32_t linear) const
{
    uint32_t offset = linear - block_address_;
    uint32_t k = 0;
    for (uint32_t start : block_starts())
        if (start <= offset)
            ++k;
    return k ? k : 1;
}

// How many instructions of the running block ran, the next block
// starting at next: all of them, unless next is one of them before the
// last and no branch at its end goes there. Then Unicorn cut the block
// short at a store into
// its own code, to run that store again on its own; judged from the code
// as it is now, so a store that moved the instructions before it goes
// uncounted as a cut.
uint32_t EmulatedCpu::executed_before(uint32_t next)
{
    uint32_t offset = next - block_address_;
    if (offset == 0 || offset >= block_.size)
        return block_.count;
    const uint8_t* code = ram_at(block_address_);
    uint32_t cs_base = (uint32_t)reg16(UC_X86_REG_CS) * 16;
    uint32_t at = 0, cut = 0;
    Instruction d;
    for (uint32_t k = 0; k < block_.count; ++k) {
        if (at == offset)
            cut = k;
        if (!code || !decoder_->decode(code + at, block_.size - at, &d,
                                       (uint16_t)(block_address_ + at - cs_base)))
            return block_.count;
        at += d.size;
    }
    // Back to the last instruction is a REP string instruction's next
    // round (or a store there into the block, run again as before).
    if (!cut || cut + 1 == block_.count ||
        (d.ends_flow && (!d.relative || d.branch_ip == (uint16_t)(next - cs_base))))
        return block_.count;
    return cut;
}

// A block at a time: its first instruction as it begins; the rest when
// it has run (settle_block), since IF changes only at CLI inside a block
// and at STI, POPF or IRET, which end one (as do interrupts). The
// instruction budget is kept exact: the block that would pass it is run
// again an instruction at a time.
void EmulatedCpu::on_block(uc_engine*, uint64_t address, uint32_t size, void* self)
{
    InHook hook;
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    if (cpu.readd_exit_)
        cpu.readd_exit();
    if (cpu.stepping_)
        return;
    uint32_t linear = (uint32_t)address;
    bool cut = false;
    if (cpu.in_block_) {
        // Next at the start of the block or outside it: it ran through,
        // the common case, settled without decoding anything.
        uint32_t offset = linear - cpu.block_address_;
        uint32_t executed = offset == 0 || offset >= cpu.block_.size
                                ? cpu.block_.count
                                : cpu.executed_before(linear);
        cut = executed < cpu.block_.count;
        cpu.settle_block(executed);
    }
    // A block run before, translated once: its figures as they were, the
    // latest ones at hand.
    Recent& recent = cpu.recent_[recent_index(linear)];
    if (recent.address != linear || recent.block.size != size || !size) {
        const Block* known = cpu.known_block(linear);
        recent.address = linear;
        recent.block = known && known->size == size && size ? *known : cpu.block_at(linear, size);
    }
    const Block& block = recent.block;
    // Code that writes into the block it runs in, and code Capstone cannot
    // follow, are counted an instruction at a time from here on; so is the
    // block that would pass the budget.
    if (cut || block.undecoded || cpu.result_.stats.instructions + block.count > cpu.budget_) {
        cpu.restart_ = true;
        uc_emu_stop(cpu.uc_);
        return;
    }
    cpu.begin_block(linear, block);
}

inline void EmulatedCpu::begin_block(uint32_t address, const Block& block)
{
    RunStats& s = result_.stats;
    in_block_ = true;
    block_ = block;
    block_address_ = address;
    block_if_ = next_if_known_ ? next_if_ : interrupts_enabled();
    next_if_known_ = !block.ends_setting_flags;
    next_if_ = block_if_ && !block.first_cli;
    ++s.instructions;
    note_masked_step(block_if_);
}

// The running block's instructions after its first, executed of them in
// all; the accesses counted for the last are those made before it began.
inline void EmulatedCpu::settle_block(uint32_t executed)
{
    in_block_ = false;
    if (executed <= 1)
        return;
    result_.stats.instructions += executed - 1;
    // IF set throughout: no stretch to grow.
    if (block_if_ && !(block_.first_cli && block_.first_cli < executed))
        return;
    settle_masked(executed);
}

// settle_block for a block that ran with IF clear from its start or from
// a CLI inside it.
inline void EmulatedCpu::settle_masked(uint32_t executed)
{
    const Block& b = block_;
    RunStats& s = result_.stats;
    bool last_masked;
    if (!block_if_) {
        masked_instructions_ += executed - 1;
        last_masked = true;
    } else if (b.first_cli && b.first_cli < executed) {
        masked_instructions_ = executed - b.first_cli;
        last_masked = true;
    } else {
        return;
    }
    if (masked_instructions_ > s.longest_masked_instructions)
        s.longest_masked_instructions = masked_instructions_;
    uint64_t before_last = masked_accesses_;
    if (executed == b.count && b.flags_read) {
        // POPF or IRET has read its FLAGS: those of its reads that went to
        // the board came after it began.
        uint32_t ss_base = (uint32_t)reg16(UC_X86_REG_SS) * 16;
        uint16_t sp = reg16(UC_X86_REG_SP);
        for (uint32_t k = 0; k < b.flags_read; ++k)
            if (!ram_at(ss_base + (uint16_t)(sp - b.flags_read + k)))
                --before_last;
    }
    if (last_masked && before_last > s.longest_masked_accesses)
        s.longest_masked_accesses = before_last;
}

namespace {

struct RegisterView {
    uc_engine* uc;
};

uint32_t register_value(void* context, unsigned id)
{
    static const struct {
        unsigned capstone;
        int unicorn;
    } map[] = {
        {X86_REG_EAX, UC_X86_REG_EAX}, {X86_REG_EBX, UC_X86_REG_EBX}, {X86_REG_ECX, UC_X86_REG_ECX},
        {X86_REG_EDX, UC_X86_REG_EDX}, {X86_REG_ESI, UC_X86_REG_ESI}, {X86_REG_EDI, UC_X86_REG_EDI},
        {X86_REG_EBP, UC_X86_REG_EBP}, {X86_REG_ESP, UC_X86_REG_ESP}, {X86_REG_AX, UC_X86_REG_AX},
        {X86_REG_BX, UC_X86_REG_BX},   {X86_REG_CX, UC_X86_REG_CX},   {X86_REG_DX, UC_X86_REG_DX},
        {X86_REG_SI, UC_X86_REG_SI},   {X86_REG_DI, UC_X86_REG_DI},   {X86_REG_BP, UC_X86_REG_BP},
        {X86_REG_SP, UC_X86_REG_SP},   {X86_REG_CS, UC_X86_REG_CS},   {X86_REG_DS, UC_X86_REG_DS},
        {X86_REG_ES, UC_X86_REG_ES},   {X86_REG_SS, UC_X86_REG_SS},   {X86_REG_FS, UC_X86_REG_FS},
        {X86_REG_GS, UC_X86_REG_GS},
    };
    uc_engine* uc = static_cast<RegisterView*>(context)->uc;
    for (const auto& m : map) {
        if (m.capstone == id) {
            uint32_t value = 0;
            uc_reg_read(uc, m.unicorn, &value);
            bool narrow = id == X86_REG_AX || id == X86_REG_BX || id == X86_REG_CX ||
                          id == X86_REG_DX || id == X86_REG_SI || id == X86_REG_DI ||
                          id == X86_REG_BP || id == X86_REG_SP;
            return narrow ? value & 0xFFFF : value;
        }
    }
    return 0;
}

}  // namespace

// Which instruction of the running block made the access to no memory:
// the first whose memory operand covers it, with the registers as the
// fault left them; else the last of the block.
uint32_t EmulatedCpu::memory_fault_instruction()
{
    RegisterView view{uc_};
    std::vector<uint32_t> starts = block_starts();
    for (uint32_t start : starts) {
        uint32_t at = block_address_ + start;
        uint8_t code[15];
        size_t size = 0;
        while (size < sizeof code && ram_at(at + (uint32_t)size))
            code[size] = *ram_at(at + (uint32_t)size), ++size;
        if (decoder_->addresses(code, size, (uint32_t)fault_address_, register_value, &view))
            return at;
    }
    return block_address_ + starts.back();
}

void EmulatedCpu::start_stepping()
{
    stepping_ = true;
    uc_hook code_hook;
    check(uc_hook_add(uc_, &code_hook, UC_HOOK_CODE, clock_ ? (void*)on_code_timed : (void*)on_code,
                      this, 1, 0),
          "hooking code");
    // Blocks translated so far have no call to it.
    uc_ctl_flush_tlb(uc_);
}

// Before Unicorn translates code: every instruction from where it starts
// to the next jump is checked; one Unicorn must not see (a misused LOCK,
// which a 386 refuses and Unicorn's translator dies on, or one across the
// end of its segment) gets an exit before it, and the end of the segment
// one where IP wraps. False refuses the fetch, when such an instruction is
// the first of the translation.
bool EmulatedCpu::guard_code(uint32_t a, uint32_t size)
{
    // The translator fetches an instruction's bytes in order, a field at
    // a time; a fetch elsewhere starts a new translation.
    // Code on the board's bus cannot run here: Unicorn stops the run.
    if (!ram_at(a))
        return false;
    bool continues = a == next_fetch_;
    next_fetch_ = a + size;
    // A block that starts here is being translated again: decoded again.
    if (Block* known = known_block(a))
        known->size = 0;
    if (recent_[recent_index(a)].address == a)
        recent_[recent_index(a)].block.size = 0;
    if (!continues)
        translation_start_ = a;
    if (continues && a < window_end_)
        return true;
    uint16_t cs = reg16(UC_X86_REG_CS);
    uint32_t segment_end = (uint32_t)cs * 16 + SEGMENT_SIZE;
    window_cs_ = cs;
    uint32_t x = a;
    for (int n = 0; n < CHECK_AHEAD; ++n) {
        uint8_t code[15];
        size_t size = 0;
        while (size < sizeof code) {
            const uint8_t* byte = ram_at(x + (uint32_t)size);
            if (!byte)
                break;
            code[size++] = *byte;
        }
        Instruction d;
        if (!decoder_->decode(code, size, &d)) {
            // No instruction, which the CPU refuses with invalid opcode;
            // Unicorn's translator may die on it when it is a LOCK.
            if (!lock_misused(code, size))
                break;
            d.size = 1;
            d.lock_misused = true;
        }
        bool across = x < segment_end && x + d.size > segment_end;
        if (across || d.lock_misused) {
            Exit kind = across ? Exit::AcrossSegmentEnd : Exit::LockMisused;
            if (x == a) {
                refused_ = (across ? "an instruction across the end of its segment at "
                                   : "invalid opcode (CPU exception 6) at ") +
                           cs_ip(cs, (uint16_t)(x - (uint32_t)cs * 16));
                window_end_ = a;
                return false;
            }
            add_exit(x, kind);
            break;
        }
        x += d.size;
        if (x == segment_end) {
            add_exit(x, Exit::SegmentEnd);
            break;
        }
        if (d.ends_flow)
            break;
    }
    window_end_ = x > a ? x : a + 1;
    return true;
}

void EmulatedCpu::add_exit(uint32_t linear, Exit kind)
{
    if (exits_.count(linear))
        return;
    exits_[linear] = kind;
    set_exits();
}

bool EmulatedCpu::on_fetch(uc_engine*, int, uint64_t address, int size, int64_t, void* self)
{
    InHook hook;
    return static_cast<EmulatedCpu*>(self)->guard_code((uint32_t)address, (uint32_t)size);
}

bool EmulatedCpu::on_unmapped(uc_engine*, int, uint64_t address, int, int64_t, void* self)
{
    InHook hook;
    static_cast<EmulatedCpu*>(self)->fault_address_ = address;
    return false;
}

// Unicorn stopped at an exit; true when the run goes on.
bool EmulatedCpu::at_exit()
{
    uint16_t cs = reg16(UC_X86_REG_CS);
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    uint32_t linear = (uint32_t)cs * 16 + eip;
    auto it = exits_.find(linear);
    if (it == exits_.end())
        return false;
    if (it->second == Exit::SegmentEnd && eip == SEGMENT_SIZE) {
        set_reg32(UC_X86_REG_EIP, 0);  // IP wraps inside its segment
        return true;
    }
    if (it->second == Exit::LockMisused) {
        stop("invalid opcode (CPU exception 6) at " + cs_ip(cs, (uint16_t)eip));
        return true;
    }
    if (it->second == Exit::AcrossSegmentEnd && eip < SEGMENT_SIZE) {
        Instruction d;
        uint8_t code[15];
        size_t size = 0;
        while (size < sizeof code && ram_at(linear + (uint32_t)size))
            code[size] = *ram_at(linear + (uint32_t)size), ++size;
        if (decoder_->decode(code, size, &d) && eip + d.size > SEGMENT_SIZE) {
            stop("an instruction across the end of its segment at " + cs_ip(cs, (uint16_t)eip));
            return true;
        }
    }
    // An exit set for another CS: on without it, until the code here is
    // translated for this CS (the next block or instruction hook).
    readd_exit_ = true;
    readd_linear_ = linear;
    readd_kind_ = it->second;
    exits_.erase(it);
    set_exits();
    return true;
}

void EmulatedCpu::readd_exit()
{
    readd_exit_ = false;
    add_exit(readd_linear_, readd_kind_);
}

void EmulatedCpu::set_exits()
{
    std::vector<uint64_t> all;
    for (const auto& e : exits_)
        all.push_back(e.first);
    uc_ctl_set_exits(uc_, all.data(), all.size());
}

bool EmulatedCpu::on_invalid(uc_engine*, void* self)
{
    InHook hook;
    EmulatedCpu& cpu = *static_cast<EmulatedCpu*>(self);
    uint32_t linear = (uint32_t)cpu.reg16(UC_X86_REG_CS) * 16 + cpu.reg16(UC_X86_REG_IP);
    if (cpu.in_block_)
        cpu.settle_block(cpu.executed_through(linear));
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
    bool software = cpu.read_byte(base + (uint16_t)(ip - 2)) == 0xCD &&
                    cpu.read_byte(base + (uint16_t)(ip - 1)) == vector;
    int back = software ? 2 : 0;
    uint8_t last = cpu.read_byte(base + (uint16_t)(ip - 1));
    if (!software && ((vector == 3 && last == 0xCC) || (vector == 4 && last == 0xCE)))
        back = 1;
    if (cpu.in_block_)
        cpu.settle_block(cpu.executed_through(base + (uint16_t)(ip - (back ? 1 : 0))));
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

void EmulatedCpu::run_loop()
{
    for (;;) {
        uint32_t start = (uint32_t)reg16(UC_X86_REG_CS) * 16 + reg16(UC_X86_REG_IP);
        next_if_known_ = false;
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
            if (in_block_)
                settle_block(block_.count);
            stop(refused_);
            return;
        }
        if (error == UC_ERR_READ_UNMAPPED || error == UC_ERR_WRITE_UNMAPPED) {
            // At the instruction that made the access.
            uint32_t at = stepping_ || !in_block_ ? last_instruction_ : memory_fault_instruction();
            if (in_block_)
                settle_block(executed_through(at));
            stop(std::string(uc_strerror(error)) + " at " + at_linear(at));
            return;
        }
        if (error != UC_ERR_OK) {
            // A fetch that failed, or anything else: where CS:IP points.
            if (in_block_)
                settle_block(block_.count);
            stop(std::string(uc_strerror(error)) + " at " + where());
            return;
        }
        if (in_block_)
            settle_block(block_.count);
        if (at_exit()) {
            if (!result_.stopped.empty())
                return;
            continue;
        }
        // The emulator returns by itself on HLT: with no interrupt ever
        // coming, the board would wait there forever.
        uint32_t at = (uint32_t)reg16(UC_X86_REG_CS) * 16 + (uint16_t)(reg16(UC_X86_REG_IP) - 1);
        stop(read_byte(at) == 0xF4 ? "hlt, with nothing to wake it, at " + where(1)
                                   : "the emulator ended the run at " + where());
        return;
    }
}

RunResult EmulatedCpu::run()
{
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_FETCH_PROT, (void*)on_fetch, this, 1, 0),
          "hooking code fetches");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED, (void*)on_unmapped, this, 1, 0),
          "hooking memory faults");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, (void*)on_interrupt, this, 1, 0), "hooking interrupts");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, (void*)on_invalid, this, 1, 0),
          "hooking invalid instructions");
    // --- I/O ports: IN and OUT go to port_io.h, which stops the run on a
    // port the board does not serve.
    if (ports_)
        ports_->hook(uc_);
    // --- end of I/O ports
    // On a CPU clock each instruction is charged as it begins, so that
    // every bus cycle has its time: one instruction at a time.
    if (cpu_ < Cpu::i80386 || clock_)
        start_stepping();
    else
        check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, (void*)on_block, this, 1, 0), "hooking blocks");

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
        if (result_.stopped.empty() && !result_.finished)
            result_.stopped = "the emulator failed translating the code at " +
                              cs_ip(window_cs_, (uint16_t)(translation_start_ - (uint32_t)window_cs_ * 16));
    }
    abort_landing = nullptr;
    sigaction(SIGABRT, &before, nullptr);
    result_.stats.unmasked_command_accesses = board_.unmasked_command_accesses() - unmasked_before;
    result_.stats.ended_masked = !interrupts_enabled();
    return result_;
}

}  // namespace boardsim
