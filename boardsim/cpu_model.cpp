#include "cpu_model.h"

#include <stdio.h>

#include "x86_text.h"

namespace boardsim {

const char* cpu_name(Cpu cpu)
{
    switch (cpu) {
    case Cpu::i8086: return "8086";
    case Cpu::i80186: return "80186";
    case Cpu::i80286: return "80286";
    case Cpu::i80386: return "80386";
    case Cpu::i80486: return "80486 or later";
    }
    return "?";
}

bool parse_cpu(const std::string& name, Cpu* cpu)
{
    for (Cpu c : {Cpu::i8086, Cpu::i80186, Cpu::i80286, Cpu::i80386}) {  // a board's
        if (name == cpu_name(c)) {
            *cpu = c;
            return true;
        }
    }
    return false;
}

namespace {

// The two-byte opcodes (after 0Fh) of the 386: the 286's system
// instructions, moves to and from control, debug and test registers, Jcc
// near, SETcc, PUSH/POP FS and GS, BT/BTS/BTR/BTC, SHLD/SHRD, IMUL, LSS,
// LFS, LGS, MOVZX, MOVSX, BSF, BSR. 0Fh 0Bh, B9h and FFh (UD2, UD1, UD0:
// invalid on every CPU) are left to the emulator, which raises invalid
// opcode for them as a 386 does.
bool on_the_386(uint8_t op2)
{
    if (op2 <= 0x03 || op2 == 0x06 || op2 == 0x0B || op2 == 0xB9 || op2 == 0xFF)
        return true;
    if ((op2 >= 0x20 && op2 <= 0x24) || op2 == 0x26)
        return true;
    if (op2 >= 0x80 && op2 <= 0x9F)
        return true;
    switch (op2) {
    case 0xA0: case 0xA1: case 0xA3: case 0xA4: case 0xA5:
    case 0xA8: case 0xA9: case 0xAB: case 0xAC: case 0xAD: case 0xAF:
    case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
    case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
        return true;
    default:
        return false;
    }
}

bool is_8086_prefix(uint8_t b)
{
    return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0 || b == 0xF2 || b == 0xF3;
}

}  // namespace

size_t opcode_index(const uint8_t* code, size_t size)
{
    size_t k = 0;
    while (k < size && is_8086_prefix(code[k]))
        ++k;
    return k;
}

namespace {

// 0Fh at code[k] and the byte after it: the 286's system instructions, the
// 386's, or later.
Cpu two_byte_cpu(const uint8_t* code, size_t size, size_t k)
{
    uint8_t next = k + 1 < size ? code[k + 1] : 0;
    if (k + 1 < size && !on_the_386(next))
        return Cpu::i80486;
    unsigned modrm = k + 2 < size ? code[k + 2] : 0, reg = (modrm >> 3) & 7;
    // 0Fh 01h: SGDT, SIDT, LGDT, LIDT, SMSW and LMSW. /5 and /7
    // (INVLPG) are later, and so is every register form but SMSW's and
    // LMSW's (STAC, CLAC, SWAPGS, MONITOR, XGETBV, VMCALL...).
    if (next == 0x01 && k + 2 < size && (reg == 5 || reg == 7 || (modrm >= 0xC0 && reg != 4 && reg != 6)))
        return Cpu::i80486;
    // MOV to or from CR4 (or CR1, CR5-CR7, which no CPU has).
    if ((next == 0x20 || next == 0x22) && k + 2 < size && reg != 0 && reg != 2 && reg != 3)
        return Cpu::i80486;
    return next <= 0x03 || next == 0x06 ? Cpu::i80286 : Cpu::i80386;
}

// The coprocessor's escapes op (DAh, DBh, DDh, DFh) and the byte after,
// next, where there is one: the 387's, but for FCMOVcc (DA and DB C0-DF),
// FUCOMI and FCOMI (DB E8-F7), FUCOMIP and FCOMIP (DF E8-F7), which came
// with the Pentium Pro, and FISTTP (DB, DD, DF /1 to memory), with SSE3.
Cpu escape_cpu(uint8_t op, uint8_t next, bool has_next)
{
    if (!has_next)
        return Cpu::i8086;
    unsigned reg = (next >> 3) & 7;
    bool registers = next >= 0xC0;
    if (registers && (op == 0xDA || op == 0xDB) && reg <= 3)
        return Cpu::i80486;
    if (registers && (op == 0xDB || op == 0xDF) && (reg == 5 || reg == 6))
        return Cpu::i80486;
    if (!registers && op != 0xDA && reg == 1)
        return Cpu::i80486;
    return Cpu::i8086;
}

}  // namespace

Cpu oldest_cpu_for(const uint8_t* code, size_t size)
{
    size_t k = opcode_index(code, size);
    if (k >= size)
        return Cpu::i8086;
    uint8_t op = code[k];
    uint8_t next = k + 1 < size ? code[k + 1] : 0;
    switch (op) {
    case 0x64: case 0x65:    // FS, GS
    case 0x66: case 0x67: {  // operand and address size: the 386's, and what follows may be later
        Cpu rest = oldest_cpu_for(code + k + 1, size - k - 1);
        return rest > Cpu::i80386 ? rest : Cpu::i80386;
    }
    case 0xF1:             // ICEBP
        return Cpu::i80386;
    case 0x0F:
        return two_byte_cpu(code, size, k);
    case 0xDA: case 0xDB: case 0xDD: case 0xDF:
        return escape_cpu(op, next, k + 1 < size);
    case 0x63:  // ARPL
        return Cpu::i80286;
    case 0x60: case 0x61: case 0x62:  // PUSHA, POPA, BOUND
    case 0x68: case 0x69: case 0x6A: case 0x6B:  // PUSH imm, IMUL imm
    case 0x6C: case 0x6D: case 0x6E: case 0x6F:  // INS, OUTS
    case 0xC0: case 0xC1:  // shift and rotate by imm8
    case 0xC8: case 0xC9:  // ENTER, LEAVE
        return Cpu::i80186;
    case 0x8C: case 0x8E: {  // MOV to and from a segment register: FS and GS are the 386's
        unsigned reg = (next >> 3) & 7;
        return reg == 4 || reg == 5 ? Cpu::i80386 : Cpu::i8086;
    }
    default:
        return Cpu::i8086;
    }
}

std::string missing_instruction(Cpu needs, Cpu cpu, const uint8_t* code, size_t size, uint16_t cs,
                                uint16_t ip)
{
    size_t k = opcode_index(code, size);
    // 0Fh 01h, 20h and 22h: the byte after, which tells them apart, too.
    bool modrm_tells = k + 1 < size && code[k] == 0x0F &&
                       (code[k + 1] == 0x01 || code[k + 1] == 0x20 || code[k + 1] == 0x22);
    size_t shown = k + (modrm_tells ? 3 : 2);
    std::string bytes = code_bytes(code, shown < size ? shown : size);
    std::string at = cs_ip(cs, ip);
    // A 386 raises invalid opcode for what it does not have.
    if (cpu == Cpu::i80386)
        return "invalid opcode (CPU exception 6) at " + at + " (" + bytes + "): an " +
               cpu_name(needs) + " instruction, which the 80386 does not have";
    return std::string("an ") + cpu_name(needs) + " instruction (" + bytes + ") at " + at + ", which the " +
           cpu_name(cpu) + " does not have";
}

std::string unmodeled_register(const uint8_t* code, size_t size)
{
    size_t k = opcode_index(code, size);
    if (k + 2 >= size || code[k] != 0x0F)
        return "";
    uint8_t op2 = code[k + 1];
    unsigned n = (code[k + 2] >> 3) & 7;
    char text[32];
    switch (op2) {
    case 0x01:  // LMSW: CR0's low half, its PE bit a way into protected mode
        if (n != 6)
            return "";
        return "a write to CR0 by LMSW";
    case 0x22: snprintf(text, sizeof text, "a write to CR%u", n); return text;
    case 0x23: snprintf(text, sizeof text, "a write to DR%u", n); return text;
    case 0x24: snprintf(text, sizeof text, "a read of TR%u", n); return text;
    case 0x26: snprintf(text, sizeof text, "a write to TR%u", n); return text;
    default: return "";
    }
}

}  // namespace boardsim
