#include "emulator.h"

#include <unicorn/unicorn.h>

#include <stdexcept>

namespace boardsim {

namespace {

// Where DOS would put the program: PSP at 0800:0000. Unicorn's own RAM
// holds everything below BOARD_FROM (vectors, DOS, the program's segment);
// every address from there up is the simulated board's bus.
const uint16_t PSP_SEGMENT = 0x0800;
const uint32_t RAM_SIZE = 0x20000;
const uint32_t BOARD_FROM = RAM_SIZE;

// What a real machine may leave in the upper halves of the registers.
const uint32_t GARBAGE_HIGH = 0xA5C30000;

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

class Machine {
public:
    Machine(board::Board& board, const RunOptions& options, FILE* out, FILE* err)
        : board_(board), options_(options), out_(out), err_(err)
    {
    }
    ~Machine()
    {
        if (uc_)
            uc_close(uc_);
    }

    RunResult run(const std::vector<uint8_t>& program);

private:
    static uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* self);
    static void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
    static void on_code(uc_engine*, uint64_t address, uint32_t size, void* self);
    static void on_interrupt(uc_engine*, uint32_t vector, void* self);
    static bool on_invalid(uc_engine*, void* self);

    uint8_t device_read(uint32_t address);
    void device_write(uint32_t address, uint8_t value);
    void note_command_access(uint32_t address, bool was_in_read_mode);
    void dos_call();
    void finish(int status);
    void stop(const std::string& why);
    std::string where(int back = 0);
    uint16_t reg16(int reg);
    void set_reg16(int reg, uint16_t value);
    void set_carry(bool carry);
    bool interrupts_enabled();

    void check(uc_err error, const char* doing)
    {
        if (error != UC_ERR_OK)
            throw std::runtime_error(std::string(doing) + ": " + uc_strerror(error));
    }

    board::Board& board_;
    const RunOptions& options_;
    FILE* out_;
    FILE* err_;
    uc_engine* uc_ = nullptr;
    RunResult result_;
    uint64_t masked_instructions_ = 0;
    uint64_t masked_accesses_ = 0;
};

bool Machine::interrupts_enabled()
{
    uint32_t eflags = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &eflags);
    return eflags & 0x200;
}

uint16_t Machine::reg16(int reg)
{
    uint32_t value = 0;
    uc_reg_read(uc_, reg, &value);
    return (uint16_t)value;
}

void Machine::set_reg16(int reg, uint16_t value)
{
    uint32_t full = 0;
    uc_reg_read(uc_, reg, &full);
    full = (full & 0xFFFF0000u) | value;
    uc_reg_write(uc_, reg, &full);
}

void Machine::set_carry(bool carry)
{
    uint32_t eflags = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &eflags);
    eflags = carry ? eflags | 1 : eflags & ~1u;
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &eflags);
}

// CS:IP as text; back steps over the instruction just executed (an INT).
std::string Machine::where(int back)
{
    char text[16];
    snprintf(text, sizeof text, "%04x:%04x", reg16(UC_X86_REG_CS),
             (uint16_t)(reg16(UC_X86_REG_IP) - back));
    return text;
}

void Machine::stop(const std::string& why)
{
    if (result_.stopped.empty() && !result_.finished)
        result_.stopped = why;
    uc_emu_stop(uc_);
}

uint8_t Machine::device_read(uint32_t address)
{
    bool enabled = interrupts_enabled();
    board_.set_interrupts_enabled(enabled);
    bool was_read_mode = board_.flash.in_read_mode();
    uint8_t value = board_.read(address);
    ++result_.stats.device_reads;
    if (!enabled)
        ++masked_accesses_;
    else
        note_command_access(address, was_read_mode);
    return value;
}

void Machine::device_write(uint32_t address, uint8_t value)
{
    bool enabled = interrupts_enabled();
    board_.set_interrupts_enabled(enabled);
    bool was_read_mode = board_.flash.in_read_mode();
    board_.write(address, value);
    ++result_.stats.device_writes;
    if (!enabled)
        ++masked_accesses_;
    else
        note_command_access(address, was_read_mode);
}

void Machine::note_command_access(uint32_t address, bool was_in_read_mode)
{
    bool flash = address >= board::FLASH_BASE && address < board::FLASH_BASE + board::FLASH_SIZE;
    if (flash && board_.flash_fitted && !(was_in_read_mode && board_.flash.in_read_mode()))
        ++result_.stats.unmasked_command_accesses;
}

// A wider access is the bytes in ascending order, as the bus does it.
uint64_t Machine::mmio_read(uc_engine*, uint64_t offset, unsigned size, void* self)
{
    Machine& m = *static_cast<Machine*>(self);
    uint64_t value = 0;
    for (unsigned k = 0; k < size; ++k)
        value |= (uint64_t)m.device_read((uint32_t)(BOARD_FROM + offset + k)) << (8 * k);
    return value;
}

void Machine::mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self)
{
    Machine& m = *static_cast<Machine*>(self);
    for (unsigned k = 0; k < size; ++k)
        m.device_write((uint32_t)(BOARD_FROM + offset + k), (uint8_t)(value >> (8 * k)));
}

void Machine::on_code(uc_engine*, uint64_t address, uint32_t, void* self)
{
    Machine& m = *static_cast<Machine*>(self);
    RunStats& s = m.result_.stats;
    if (++s.instructions > m.options_.instruction_budget) {
        // Inside this hook the IP register reads as the linear address.
        uint16_t cs = m.reg16(UC_X86_REG_CS);
        char at[16];
        snprintf(at, sizeof at, "%04x:%04x", cs, (uint16_t)(address - (uint32_t)cs * 16));
        m.stop("more than " + std::to_string(m.options_.instruction_budget) +
               " instructions (the budget; see --max-instructions) at " + at);
        return;
    }
    if (m.interrupts_enabled()) {
        m.masked_instructions_ = 0;
        m.masked_accesses_ = 0;
    } else {
        ++m.masked_instructions_;
        if (m.masked_instructions_ > s.longest_masked_instructions)
            s.longest_masked_instructions = m.masked_instructions_;
        if (m.masked_accesses_ > s.longest_masked_accesses)
            s.longest_masked_accesses = m.masked_accesses_;
    }
}

bool Machine::on_invalid(uc_engine*, void* self)
{
    Machine& m = *static_cast<Machine*>(self);
    m.stop("invalid opcode (CPU exception 6) at " + m.where());
    return false;
}

void Machine::on_interrupt(uc_engine*, uint32_t vector, void* self)
{
    Machine& m = *static_cast<Machine*>(self);
    uint8_t code[2] = {0, 0};
    uint32_t ip_linear = (uint32_t)m.reg16(UC_X86_REG_CS) * 16 + (uint16_t)(m.reg16(UC_X86_REG_IP) - 2);
    uc_mem_read(m.uc_, ip_linear, code, 2);
    bool software = code[0] == 0xCD && code[1] == vector;
    if (software && vector == 0x21) {
        m.dos_call();
        return;
    }
    if (software && vector == 0x20) {
        m.finish(0);
        return;
    }
    char text[96];
    if (software) {
        snprintf(text, sizeof text, "int %02xh, which this board's DOS does not serve, at %s",
                 vector, m.where(2).c_str());
    } else if (const char* name = exception_name(vector)) {
        snprintf(text, sizeof text, "%s (CPU exception %u) at %s", name, vector, m.where().c_str());
    } else {
        snprintf(text, sizeof text, "interrupt %02xh at %s", vector, m.where().c_str());
    }
    m.stop(text);
}

void Machine::finish(int status)
{
    result_.finished = true;
    result_.exit_status = status;
    uc_emu_stop(uc_);
}

// The int 21h calls a small C runtime makes.
void Machine::dos_call()
{
    uint16_t ax = reg16(UC_X86_REG_AX);
    uint8_t ah = (uint8_t)(ax >> 8);
    switch (ah) {
    case 0x02:  // write the character in DL
        fputc(reg16(UC_X86_REG_DX) & 0xFF, out_);
        set_reg16(UC_X86_REG_AX, (uint16_t)((ax & 0xFF00) | (reg16(UC_X86_REG_DX) & 0xFF)));
        return;
    case 0x09: {  // write the '$'-terminated string at DS:DX
        uint32_t at = (uint32_t)reg16(UC_X86_REG_DS) * 16 + reg16(UC_X86_REG_DX);
        for (uint32_t n = 0; n < 0x10000; ++n) {
            uint8_t c = 0;
            uc_mem_read(uc_, at + n, &c, 1);
            if (c == '$')
                break;
            fputc(c, out_);
        }
        set_reg16(UC_X86_REG_AX, (uint16_t)((ax & 0xFF00) | '$'));
        return;
    }
    case 0x30:  // DOS version: 5.0
        set_reg16(UC_X86_REG_AX, 0x0005);
        set_reg16(UC_X86_REG_BX, 0x0000);
        set_reg16(UC_X86_REG_CX, 0x0000);
        return;
    case 0x40: {  // write CX bytes at DS:DX to handle BX
        uint16_t handle = reg16(UC_X86_REG_BX);
        uint16_t count = reg16(UC_X86_REG_CX);
        FILE* to = handle == 1 ? out_ : handle == 2 ? err_ : nullptr;
        if (!to) {
            set_reg16(UC_X86_REG_AX, 6);  // invalid handle
            set_carry(true);
            return;
        }
        std::vector<uint8_t> bytes(count);
        uint16_t offset = reg16(UC_X86_REG_DX);
        uint32_t segment = (uint32_t)reg16(UC_X86_REG_DS) * 16;
        for (uint16_t k = 0; k < count; ++k)
            uc_mem_read(uc_, segment + (uint16_t)(offset + k), &bytes[k], 1);
        fwrite(bytes.data(), 1, count, to);
        set_reg16(UC_X86_REG_AX, count);
        set_carry(false);
        return;
    }
    case 0x44:
        if ((ax & 0xFF) == 0x00) {  // device information of handle BX
            uint16_t handle = reg16(UC_X86_REG_BX);
            if (handle > 2) {
                set_reg16(UC_X86_REG_AX, 6);
                set_carry(true);
                return;
            }
            // Bit 7: a character device (console: bits 0 and 1 too);
            // clear: a file on drive C (bits 0-5 the drive number, 2).
            bool device = handle != 1 || options_.stdout_is_device;
            set_reg16(UC_X86_REG_DX, device ? 0x80D3 : 0x0002);
            set_carry(false);
            return;
        }
        break;
    case 0x4C:  // end with the status in AL
        finish(ax & 0xFF);
        return;
    default:
        break;
    }
    char text[96];
    snprintf(text, sizeof text, "int 21h function AX=%04xh, which this board's DOS does not serve, at %s",
             ax, where(2).c_str());
    stop(text);
}

RunResult Machine::run(const std::vector<uint8_t>& program)
{
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "starting the emulator");
    check(uc_mem_map(uc_, 0, RAM_SIZE, UC_PROT_ALL), "mapping RAM");
    check(uc_mmio_map(uc_, BOARD_FROM, board::ADDRESS_SPACE - BOARD_FROM, mmio_read, this,
                      mmio_write, this),
          "wiring the board");

    // The PSP: INT 20h at its start (a RET from the program ends it there),
    // the top of memory, and the command tail at 80h.
    uint32_t psp = (uint32_t)PSP_SEGMENT * 16;
    uint8_t header[0x100] = {0xCD, 0x20};
    uint16_t top = 0xA000;
    header[2] = (uint8_t)top;
    header[3] = (uint8_t)(top >> 8);
    const std::string& tail = options_.command_tail;
    if (tail.size() > 126)
        throw std::runtime_error("a command tail of more than 126 characters");
    header[0x80] = (uint8_t)tail.size();
    for (size_t k = 0; k < tail.size(); ++k)
        header[0x81 + k] = (uint8_t)tail[k];
    header[0x81 + tail.size()] = 0x0D;
    check(uc_mem_write(uc_, psp, header, sizeof header), "writing the PSP");
    check(uc_mem_write(uc_, psp + 0x100, program.data(), program.size()), "loading the program");
    uint8_t zero_word[2] = {0, 0};
    check(uc_mem_write(uc_, psp + 0xFFFE, zero_word, 2), "writing the stack");

    uint32_t segment = PSP_SEGMENT;
    for (int reg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
        uc_reg_write(uc_, reg, &segment);
    uint32_t zero = 0;
    uc_reg_write(uc_, UC_X86_REG_FS, &zero);
    uc_reg_write(uc_, UC_X86_REG_GS, &zero);
    uint32_t esp = GARBAGE_HIGH | 0xFFFE;
    uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
    struct {
        int reg;
        uint16_t value;
    } const start[] = {
        {UC_X86_REG_EAX, 0x0000}, {UC_X86_REG_EBX, 0x0000}, {UC_X86_REG_ECX, 0x00FF},
        {UC_X86_REG_EDX, PSP_SEGMENT}, {UC_X86_REG_ESI, 0x0100}, {UC_X86_REG_EDI, 0xFFFE},
        {UC_X86_REG_EBP, 0x091C},
    };
    for (const auto& r : start) {
        uint32_t value = GARBAGE_HIGH | r.value;
        uc_reg_write(uc_, r.reg, &value);
    }
    uint32_t eflags = 0x0202;  // interrupts enabled, as DOS starts a program
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &eflags);

    uc_hook code_hook, interrupt_hook, invalid_hook;
    check(uc_hook_add(uc_, &code_hook, UC_HOOK_CODE, (void*)on_code, this, 1, 0), "hooking code");
    check(uc_hook_add(uc_, &interrupt_hook, UC_HOOK_INTR, (void*)on_interrupt, this, 1, 0),
          "hooking interrupts");
    check(uc_hook_add(uc_, &invalid_hook, UC_HOOK_INSN_INVALID, (void*)on_invalid, this, 1, 0),
          "hooking invalid instructions");

    uc_err error = uc_emu_start(uc_, psp + 0x100, (uint64_t)-1, 0, 0);
    if (error != UC_ERR_OK && !result_.finished && result_.stopped.empty())
        result_.stopped = std::string(uc_strerror(error)) + " at " + where();
    if (!result_.finished && result_.stopped.empty()) {
        // The emulator returns by itself on HLT: with no interrupt ever
        // coming, the board would wait there forever.
        uint8_t last = 0;
        uint32_t at = (uint32_t)reg16(UC_X86_REG_CS) * 16 + (uint16_t)(reg16(UC_X86_REG_IP) - 1);
        uc_mem_read(uc_, at, &last, 1);
        result_.stopped = last == 0xF4 ? "hlt, with nothing to wake it, at " + where(1)
                                       : "the emulator ended the run at " + where();
    }
    result_.stats.ended_masked = !interrupts_enabled();
    return result_;
}

}  // namespace

RunResult run_com(board::Board& board, const std::vector<uint8_t>& program,
                  const RunOptions& options, FILE* out, FILE* err)
{
    Machine machine(board, options, out, err);
    return machine.run(program);
}

}  // namespace boardsim
