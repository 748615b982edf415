// How a run ends and what it says: the program's exit, a stop with the
// first reason given, and the CPU's exceptions by name at CS:IP with the
// instruction's bytes.
#include "emulated_cpu.h"

#include <stdio.h>

#include "unicorn_calls.h"
#include "x86_text.h"

namespace boardsim {

namespace {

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

}  // namespace

std::string EmulatedCpu::where(int back)
{
    return cs_ip(reg16(UC_X86_REG_CS), (uint16_t)(reg16(UC_X86_REG_IP) - back));
}

// A linear address as CS:IP with the CS now loaded.
std::string EmulatedCpu::at_linear(uint32_t linear)
{
    uint16_t cs = reg16(UC_X86_REG_CS);
    return cs_ip_at(cs, linear);
}

// The bytes of the instruction at linear, in hex.
std::string EmulatedCpu::instruction_at(uint32_t linear)
{
    uint8_t code[MAX_INSTRUCTION] = {};
    size_t size = ram_.code(linear, code);
    Instruction d;
    size_t shown = decoder_.decode(code, size, &d) ? d.size : size;
    return code_bytes(code, shown);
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

// An interrupt nothing serves: an INT (software) the board's DOS does not
// serve, or an exception at CS:IP less back.
std::string EmulatedCpu::unserved_interrupt(uint32_t vector, bool software, int back)
{
    char text[96];
    if (software) {
        snprintf(text, sizeof text, "int %02xh, which this board's DOS does not serve, at %s",
                 vector, where(2).c_str());
    } else if (const char* name = exception_name(vector)) {
        snprintf(text, sizeof text, "%s (CPU exception %u) at %s", name, vector, where(back).c_str());
    } else {
        snprintf(text, sizeof text, "interrupt %02xh at %s", vector, where(back).c_str());
    }
    return text;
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

}  // namespace boardsim
