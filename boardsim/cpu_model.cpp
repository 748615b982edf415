#include "cpu_model.h"

namespace boardsim {

const char* cpu_name(Cpu cpu)
{
    switch (cpu) {
    case Cpu::i8086: return "8086";
    case Cpu::i80186: return "80186";
    case Cpu::i80286: return "80286";
    case Cpu::i80386: return "80386";
    }
    return "?";
}

bool parse_cpu(const std::string& name, Cpu* cpu)
{
    for (Cpu c : {Cpu::i8086, Cpu::i80186, Cpu::i80286, Cpu::i80386}) {
        if (name == cpu_name(c)) {
            *cpu = c;
            return true;
        }
    }
    return false;
}

namespace {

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

Cpu oldest_cpu_for(const uint8_t* code, size_t size)
{
    size_t k = opcode_index(code, size);
    if (k >= size)
        return Cpu::i8086;
    uint8_t op = code[k];
    uint8_t next = k + 1 < size ? code[k + 1] : 0;
    switch (op) {
    case 0x64: case 0x65:  // FS, GS
    case 0x66: case 0x67:  // operand and address size
    case 0xF1:             // ICEBP
        return Cpu::i80386;
    case 0x0F:
        return next <= 0x03 || next == 0x06 ? Cpu::i80286 : Cpu::i80386;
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

}  // namespace boardsim
