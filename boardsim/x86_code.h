// Real-mode x86 code as the emulator needs to know it ahead of running it:
// instruction lengths and kinds (Capstone), and the LOCK prefix rule.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef size_t csh;
struct cs_insn;

namespace boardsim {

// The one-byte opcodes the emulated board looks for by value.
namespace opcode {
constexpr uint8_t OPERAND_SIZE = 0x66;
constexpr uint8_t PUSHF = 0x9C;
constexpr uint8_t POPF = 0x9D;
constexpr uint8_t INT3 = 0xCC;
constexpr uint8_t INT = 0xCD;
constexpr uint8_t INTO = 0xCE;
constexpr uint8_t IRET = 0xCF;
constexpr uint8_t HLT = 0xF4;
constexpr uint8_t CLI = 0xFA;
constexpr uint8_t STI = 0xFB;
}  // namespace opcode

// True for the prefixes: segment overrides, operand and address size,
// LOCK, REP.
inline bool is_prefix(uint8_t b)
{
    switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
        return true;
    default:
        return false;
    }
}

// One memory operand of an instruction, as its offset is formed:
// disp + base + index * scale, in 16 or 32 bits (Capstone's register ids;
// 0: none).
struct MemoryOperand {
    int64_t disp = 0;
    uint16_t base = 0;
    uint16_t index = 0;
    uint8_t scale = 1;
    uint8_t size = 1;     // bytes accessed
    bool addr32 = false;  // 32-bit addressing (67h in real mode)
    bool stack = false;   // through SS: a fault there is a stack fault
};

// The stack slots an instruction pushes or pops: count of element bytes
// each, from SP (or from BP, for LEAVE).
struct StackUse {
    bool push = false;
    uint8_t element = 0;  // 0: no stack use
    uint8_t count = 0;
    bool from_bp = false;
};

// What memory an instruction addresses, for the segment-limit check.
struct MemoryUse {
    uint8_t operands = 0;
    MemoryOperand operand[2];
    StackUse stack;
    bool repeated = false;  // a string instruction with REP: nothing when the count is 0
    bool count32 = false;   // its count is ECX, else CX
    uint32_t size = 0;      // of the instruction, bytes
};

struct Instruction {
    uint32_t size = 0;
    bool ends_flow = false;    // a jump, call or return (INT returns after itself)
    bool relative = false;     // a jump or call to branch_ip, or on
    uint16_t branch_ip = 0;
    bool cli = false;          // clears IF
    bool sets_flags = false;   // STI, POPF or IRET: IF may change after it
    uint32_t flags_read = 0;   // bytes POPF or IRET reads from the stack
    bool lock_misused = false; // a 386 raises invalid opcode for it
    bool loads_eflags = false; // POPFD or IRETD: the 32-bit flags, AC among them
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

    // The memory the instruction at code addresses; false when it is no
    // instruction.
    bool memory_use(const uint8_t* code, size_t size, MemoryUse* out);

private:
    csh handle_ = 0;
    cs_insn* insn_ = nullptr;
};

// An instruction on an I/O port (IN, OUT, INS, OUTS): true, with in for
// IN and INS, and the port when it is in the code (else -1: DX).
bool port_access(const uint8_t* code, size_t size, bool* in, int* port);
// The bytes such an instruction moves (1, 2, or 4 with the operand-size
// prefix, in real mode); 0 for the string forms (INS, OUTS).
int port_width(const uint8_t* code, size_t size);

// LOCK is allowed only on the read-modify-write instructions with a memory
// destination: ADD, ADC, AND, BTC, BTR, BTS, CMPXCHG, CMPXCHG8B, DEC, INC,
// NEG, NOT, OR, SBB, SUB, XADD, XCHG, XOR. True when code carries a LOCK
// prefix on anything else.
bool lock_misused(const uint8_t* code, size_t size);

}  // namespace boardsim
