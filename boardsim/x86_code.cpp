/*
 * Tells what an instruction is and what it touches from its bytes, before it runs. Lengths, kinds
 * and memory operands come from Capstone; the port and LOCK questions are answered by skipping the
 * prefixes and reading the opcode and ModRM bytes directly. The decoder's methods share one
 * Capstone handle and one instruction buffer, so each call overwrites the result of the one
 * before, and what is to last is copied into plain structs.
 */
#include "x86_code.h"

#include <capstone/capstone.h>

#include <stdexcept>

namespace boardsim {

X86Decoder::X86Decoder()
{
    if (cs_open(CS_ARCH_X86, CS_MODE_16, &handle_) != CS_ERR_OK)
        throw std::runtime_error("starting the disassembler");
    // Groups, operands and prefixes are filled in only with detail on, and it must be on before
    // cs_malloc, which allocates the room for them only then.
    cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
    insn_ = cs_malloc(handle_);
}

X86Decoder::~X86Decoder()
{
    cs_free(insn_, 1);
    cs_close(&handle_);
}

bool X86Decoder::decode(const uint8_t* code, size_t size, Instruction* out, uint16_t ip)
{
    // cs_disasm_iter moves the pointer, size and address it is given on past the instruction; code
    // itself must stay at the start for the LOCK check below.
    const uint8_t* at = code;
    uint64_t address = ip;
    if (!cs_disasm_iter(handle_, &at, &size, &address, insn_))
        return false;
    Instruction d;
    d.size = insn_->size;
    const cs_detail* detail = insn_->detail;
    for (uint8_t k = 0; k < detail->groups_count; ++k) {
        uint8_t g = detail->groups[k];
        if (g == CS_GRP_JUMP || g == CS_GRP_CALL || g == CS_GRP_RET || g == CS_GRP_IRET)
            d.ends_flow = true;
        if (g == CS_GRP_BRANCH_RELATIVE && detail->x86.op_count &&
            detail->x86.operands[0].type == X86_OP_IMM) {
            d.relative = true;
            // The target is counted from ip and kept in 16 bits: EB 05 at 0100h gives 0100h + 2 +
            // 5 = 0107h, and EB F0 at 0 gives 2 - 16 = -14, so FFF2h.
            d.branch_ip = (uint16_t)detail->x86.operands[0].imm;
        }
    }
    bool wide = detail->x86.prefix[2] == 0x66;
    switch (insn_->id) {
    case X86_INS_CLI: d.cli = true; break;
    case X86_INS_STI: d.sets_flags = true; break;
    case X86_INS_POPF: case X86_INS_POPFD:
        d.sets_flags = true;
        d.flags_read = wide ? 4 : 2;
        d.loads_eflags = wide;
        break;
    case X86_INS_IRET: case X86_INS_IRETD:
        d.sets_flags = true;
        // All that IRET pops, not the flags alone: IP, CS and FLAGS, 3 x 2 = 6 bytes, or 3 x 4 =
        // 12 with the 66h prefix.
        d.flags_read = wide ? 12 : 6;
        d.loads_eflags = wide;
        break;
    default: break;
    }
    d.lock_misused = lock_misused(code, d.size);
    *out = d;
    return true;
}

// The registers must still hold what they held when the operand's address was formed. Only
// explicit operands are looked at, so the stack slot of a PUSH AX does not match.
bool X86Decoder::addresses(const uint8_t* code, size_t size, uint32_t linear,
                           uint32_t (*reg)(void*, unsigned), void* context)
{
    const uint8_t* at = code;
    uint64_t address = 0;
    if (!cs_disasm_iter(handle_, &at, &size, &address, insn_))
        return false;
    const cs_x86& x86 = insn_->detail->x86;
    for (uint8_t k = 0; k < x86.op_count; ++k) {
        const cs_x86_op& op = x86.operands[k];
        if (op.type != X86_OP_MEM)
            continue;
        unsigned base = op.mem.base, index = op.mem.index;
        unsigned segment = op.mem.segment;
        if (segment == X86_REG_INVALID) {
            // With no segment named, an address based on BP or SP goes through SS, others through
            // DS.
            bool stack = base == X86_REG_BP || base == X86_REG_EBP || base == X86_REG_SP ||
                         base == X86_REG_ESP;
            segment = stack ? X86_REG_SS : X86_REG_DS;
        }
        uint32_t offset = (uint32_t)op.mem.disp;
        if (base != X86_REG_INVALID)
            offset += reg(context, base);
        if (index != X86_REG_INVALID)
            offset += reg(context, index) * (uint32_t)op.mem.scale;
        // 16-bit addressing wraps inside the segment: BX = FFFFh with displacement 2 is offset 1.
        if (x86.addr_size == 2)
            offset &= 0xFFFF;
        uint32_t first = (reg(context, segment) & 0xFFFF) * 16 + offset;
        // One unsigned comparison tests both ends. A word at 1000h:0010h has first = 10010h:
        // 10011h gives 1 < 2, a match, while 1000Fh wraps to FFFFFFFFh and fails.
        if (linear - first < (op.size ? op.size : 1u))
            return true;
    }
    return false;
}

namespace {

// The stack slots an instruction pushes or pops, by Capstone's id: count
// elements of the operand size each (INT n goes to this board's DOS
// without a push: emulated_cpu.h).
struct StackRule {
    unsigned id;
    bool push;
    uint8_t count;
};
// The count is in elements, not bytes: a near CALL pushes IP (1), a far one CS and IP (2), IRET
// pops IP, CS and FLAGS (3), and PUSHA stores eight registers.
constexpr StackRule STACK_RULES[] = {
    {X86_INS_PUSH, true, 1},   {X86_INS_PUSHF, true, 1},  {X86_INS_PUSHFD, true, 1},
    {X86_INS_CALL, true, 1},   {X86_INS_ENTER, true, 1},  {X86_INS_POP, false, 1},
    {X86_INS_POPF, false, 1},  {X86_INS_POPFD, false, 1}, {X86_INS_RET, false, 1},
    {X86_INS_PUSHAW, true, 8}, {X86_INS_PUSHAL, true, 8}, {X86_INS_POPAW, false, 8},
    {X86_INS_POPAL, false, 8}, {X86_INS_LCALL, true, 2},  {X86_INS_RETF, false, 2},
    {X86_INS_IRET, false, 3},  {X86_INS_IRETD, false, 3},
    {X86_INS_LEAVE, false, 1},  // from BP
};

// The string instructions: with REP, nothing when the count is 0.
constexpr unsigned STRING_INSTRUCTIONS[] = {
    X86_INS_MOVSB, X86_INS_MOVSW, X86_INS_MOVSD, X86_INS_STOSB, X86_INS_STOSW, X86_INS_STOSD,
    X86_INS_LODSB, X86_INS_LODSW, X86_INS_LODSD, X86_INS_SCASB, X86_INS_SCASW, X86_INS_SCASD,
    X86_INS_CMPSB, X86_INS_CMPSW, X86_INS_CMPSD, X86_INS_INSB,  X86_INS_INSW,  X86_INS_INSD,
    X86_INS_OUTSB, X86_INS_OUTSW, X86_INS_OUTSD,
};

// An id without a rule returns the default, whose element of 0 means no stack use.
StackUse stack_use(unsigned id, uint8_t element)
{
    StackUse use;
    for (const StackRule& rule : STACK_RULES) {
        if (rule.id != id)
            continue;
        use.push = rule.push;
        use.element = element;
        use.count = rule.count;
        // LEAVE first copies BP to SP, so its pop reads where BP points, whatever SP holds.
        use.from_bp = id == X86_INS_LEAVE;
    }
    return use;
}

bool is_string_instruction(unsigned id)
{
    for (unsigned string : STRING_INSTRUCTIONS)
        if (string == id)
            return true;
    return false;
}

// A memory operand as its offset is formed; through SS when it names SS,
// or names none and is based on BP or SP.
MemoryOperand memory_operand(const cs_x86_op& op, const cs_x86& x86)
{
    MemoryOperand m;
    m.disp = op.mem.disp;
    m.base = (uint16_t)op.mem.base;
    m.index = (uint16_t)op.mem.index;
    m.scale = (uint8_t)op.mem.scale;
    // An operand of unknown size counts as one byte, so that its last offset never falls before
    // its first.
    m.size = op.size ? op.size : 1;
    m.addr32 = x86.addr_size == 4;
    unsigned b = op.mem.base;
    m.stack = op.mem.segment == X86_REG_SS ||
              (op.mem.segment == X86_REG_INVALID &&
               (b == X86_REG_BP || b == X86_REG_EBP || b == X86_REG_SP || b == X86_REG_ESP));
    return m;
}

}  // namespace

// The result names registers but holds none of their values, so it depends on the bytes alone and
// can be kept until the code changes.
bool X86Decoder::memory_use(const uint8_t* code, size_t size, MemoryUse* out)
{
    const uint8_t* at = code;
    uint64_t address = 0;
    if (!cs_disasm_iter(handle_, &at, &size, &address, insn_))
        return false;
    MemoryUse use;
    use.size = insn_->size;
    const cs_x86& x86 = insn_->detail->x86;
    unsigned id = insn_->id;
    use.stack = stack_use(id, x86.prefix[2] == 0x66 ? 4 : 2);
    if (is_string_instruction(id)) {
        // Looked at for string instructions only, since the same byte means something else
        // elsewhere: F3 90 is PAUSE. The address size, not the operand size, picks CX or ECX as
        // the count.
        use.repeated = x86.prefix[0] == X86_PREFIX_REP || x86.prefix[0] == X86_PREFIX_REPNE;
        use.count32 = x86.addr_size == 4;
    }
    // LEA and the hinting NOPs form an offset and access nothing.
    if (id != X86_INS_LEA && id != X86_INS_NOP) {
        // Two is the room in operand, enough for MOVS and CMPS, which address both a source and a
        // destination.
        for (uint8_t k = 0; k < x86.op_count && use.operands < 2; ++k) {
            const cs_x86_op& op = x86.operands[k];
            if (op.type == X86_OP_MEM)
                use.operand[use.operands++] = memory_operand(op, x86);
        }
    }
    *out = use;
    return true;
}

bool port_access(const uint8_t* code, size_t size, bool* in, int* port)
{
    size_t k = 0;
    while (k < size && is_prefix(code[k]))
        ++k;
    if (k >= size)
        return false;
    uint8_t op = code[k];
    bool immediate = op >= 0xE4 && op <= 0xE7;
    // Past this test an opcode up to 6Dh can only be INS (6Ch, 6Dh), which the direction test
    // relies on. E5 60 is then an input from port 60h, and 66 EF an output with port -1.
    if (!immediate && !(op >= 0xEC && op <= 0xEF) && !(op >= 0x6C && op <= 0x6F))
        return false;
    *in = op <= 0x6D || op == 0xE4 || op == 0xE5 || op == 0xEC || op == 0xED;
    *port = immediate ? (k + 1 < size ? code[k + 1] : 0) : -1;
    return true;
}

// Expects an instruction port_access has accepted; other opcodes are not told apart.
int port_width(const uint8_t* code, size_t size)
{
    size_t k = 0;
    bool wide = false;
    for (; k < size && is_prefix(code[k]); ++k)
        wide = wide || code[k] == 0x66;
    if (k >= size || (code[k] >= 0x6C && code[k] <= 0x6F))
        return 0;
    // Bit 0 of the opcode picks byte or word, and 66h widens only the word: ECh gives 1, EDh 2, 66
    // ED 4, 66 EC still 1.
    return (code[k] & 1) == 0 ? 1 : wide ? 4 : 2;
}

bool lock_misused(const uint8_t* code, size_t size)
{
    size_t k = 0;
    bool lock = false;
    for (; k < size && is_prefix(code[k]); ++k)
        lock = lock || code[k] == 0xF0;
    if (!lock)
        return false;
    if (k >= size)
        return true;
    // A byte past the end reads as -1, which is never memory, so an instruction cut short counts
    // as misused. In ModRM, mod = 3 names a register: F0 01 07 passes, F0 01 C3 does not.
    auto modrm = [&](size_t at) { return at < size ? (int)code[at] : -1; };
    auto memory = [](int m) { return m >= 0 && (m >> 6) != 3; };
    auto reg = [](int m) { return (m >> 3) & 7; };
    uint8_t op = code[k];
    if (op == 0x0F) {
        uint8_t op2 = k + 1 < size ? code[k + 1] : 0;
        int m = modrm(k + 2);
        switch (op2) {
        case 0xAB: case 0xB3: case 0xBB:  // BTS, BTR, BTC r/m, reg
        case 0xB0: case 0xB1:             // CMPXCHG
        case 0xC0: case 0xC1:             // XADD
            return !memory(m);
        case 0xBA:  // BTS, BTR, BTC r/m, imm8 (not BT, /4)
            return !(memory(m) && reg(m) >= 5);
        case 0xC7:  // CMPXCHG8B
            return !(memory(m) && reg(m) == 1);
        default:
            return true;
        }
    }
    int m = modrm(k + 1);
    // Low bits 0 and 1 are the forms that write to r/m; 2 and 3 write to a register and fall
    // through to misused. The bound of 38h leaves out CMP, which writes nothing.
    if (op < 0x38 && (op & 7) <= 1)  // ADD, OR, ADC, SBB, AND, SUB, XOR r/m, reg
        return !memory(m);
    switch (op) {
    case 0x80: case 0x81: case 0x82: case 0x83:  // the same with an immediate; not CMP, /7
        return !(memory(m) && reg(m) != 7);
    case 0x86: case 0x87:  // XCHG
        return !memory(m);
    case 0xF6: case 0xF7:  // NOT, NEG
        // The other /n of this group (TEST, MUL, DIV and their kin) do not write back to the
        // operand.
        return !(memory(m) && (reg(m) == 2 || reg(m) == 3));
    case 0xFE: case 0xFF:  // INC, DEC
        // From /2 on, FFh is CALL, JMP or PUSH, which LOCK may not precede.
        return !(memory(m) && reg(m) <= 1);
    default:
        return true;
    }
}

}  // namespace boardsim
