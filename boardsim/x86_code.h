// Real-mode x86 code as the emulator needs to know it ahead of running it:
// instruction lengths and kinds (Capstone), and the LOCK prefix rule.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef size_t csh;
struct cs_insn;

namespace boardsim {

struct Instruction {
    uint32_t size = 0;
    bool ends_flow = false;    // a jump, call or return (INT returns after itself)
    bool relative = false;     // a jump or call to branch_ip, or on
    uint16_t branch_ip = 0;
    bool cli = false;          // clears IF
    bool sets_flags = false;   // STI, POPF or IRET: IF may change after it
    uint32_t flags_read = 0;   // bytes POPF or IRET reads from the stack
    bool lock_misused = false; // a 386 raises invalid opcode for it
};

class X86Decoder {
public:
    X86Decoder();
    ~X86Decoder();
    X86Decoder(const X86Decoder&) = delete;
    X86Decoder& operator=(const X86Decoder&) = delete;

    // Decodes the instruction at code (size bytes readable), at IP ip;
    // false when they are no instruction (the CPU raises invalid opcode
    // there).
    bool decode(const uint8_t* code, size_t size, Instruction* out, uint16_t ip = 0);

    // True when a memory operand of the instruction at code covers the
    // linear address, its registers read through reg (by Capstone's
    // register id): which instruction of a block made an access.
    bool addresses(const uint8_t* code, size_t size, uint32_t linear,
                   uint32_t (*reg)(void* context, unsigned id), void* context);

private:
    csh handle_ = 0;
    cs_insn* insn_ = nullptr;
};

// LOCK is allowed only on the read-modify-write instructions with a memory
// destination: ADD, ADC, AND, BTC, BTR, BTS, CMPXCHG, CMPXCHG8B, DEC, INC,
// NEG, NOT, OR, SBB, SUB, XADD, XCHG, XOR. True when code carries a LOCK
// prefix on anything else.
bool lock_misused(const uint8_t* code, size_t size);

}  // namespace boardsim
