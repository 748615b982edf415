#include "clock386.h"

#include <capstone/capstone.h>

#include <stdexcept>

namespace boardsim {

namespace {

struct Forms {
    uint16_t reg;    // register or immediate operands only
    uint16_t load;   // a memory source
    uint16_t store;  // a memory destination (read-modify-write where it is one)
};

bool is_mem(const cs_x86_op& op)
{
    return op.type == X86_OP_MEM;
}

bool is_segment(const cs_x86_op& op)
{
    if (op.type != X86_OP_REG)
        return false;
    switch (op.reg) {
    case X86_REG_CS: case X86_REG_DS: case X86_REG_ES:
    case X86_REG_SS: case X86_REG_FS: case X86_REG_GS:
        return true;
    default:
        return false;
    }
}

uint16_t pick(const cs_x86& x, const Forms& f)
{
    if (x.op_count > 0 && is_mem(x.operands[0]))
        return f.store;
    for (int k = 1; k < x.op_count; ++k)
        if (is_mem(x.operands[k]))
            return f.load;
    return f.reg;
}

// The operand size: 1, 2 or 4 bytes (the first operand's).
int width(const cs_x86& x)
{
    return x.op_count > 0 ? x.operands[0].size : 2;
}

uint16_t by_width(const cs_x86& x, uint16_t byte, uint16_t word, uint16_t dword)
{
    int w = width(x);
    return w == 1 ? byte : w == 2 ? word : dword;
}

// Prefixes and opcode bytes one each, then ModR/M, SIB, the displacement
// and the immediate one each.
uint8_t components(const cs_insn& insn)
{
    const cs_x86_encoding& e = insn.detail->x86.encoding;
    uint8_t head = insn.size;
    for (uint8_t offset : {e.modrm_offset, e.disp_offset, e.imm_offset})
        if (offset && offset < head)
            head = offset;
    uint8_t m = head;
    if (e.modrm_offset) {
        uint8_t next = e.disp_offset ? e.disp_offset : e.imm_offset ? e.imm_offset : insn.size;
        m += 1 + (next > e.modrm_offset + 1 ? 1 : 0);  // ModR/M, and a SIB after it
    }
    if (e.disp_size)
        ++m;
    if (e.imm_size)
        ++m;
    return m;
}

// A memory operand with a base, an index and a displacement takes one
// clock more to address.
bool three_part_address(const cs_x86& x)
{
    for (int k = 0; k < x.op_count; ++k) {
        const cs_x86_op& op = x.operands[k];
        if (is_mem(op) && op.mem.base != X86_REG_INVALID && op.mem.index != X86_REG_INVALID &&
            op.mem.disp != 0)
            return true;
    }
    return false;
}

// Real-address-mode clocks of the 386 DX. Fills clocks, and for branches
// taken_clocks, for string instructions repeat_clocks.
bool table(const cs_insn& insn, InstructionCost& c)
{
    const cs_x86& x = insn.detail->x86;
    bool rep = x.prefix[0] == X86_PREFIX_REP || x.prefix[0] == X86_PREFIX_REPNE;
    auto string = [&](uint16_t once, uint16_t start, uint16_t each) {
        c.repeated = rep;
        c.wide_count = rep && x.addr_size == 4;
        c.clocks = rep ? start : once;
        c.repeat_clocks = rep ? each : 0;
    };
    auto branch = [&](uint16_t not_taken, uint16_t taken) {
        c.branch = true;
        c.always_taken = not_taken == taken;
        c.clocks = not_taken;
        c.taken_clocks = taken;
    };
    bool mem = false;
    for (int k = 0; k < x.op_count; ++k)
        mem = mem || is_mem(x.operands[k]);

    switch (insn.id) {
    case X86_INS_MOV:
        if (x.op_count == 2 && is_segment(x.operands[0]))
            c.clocks = mem ? 5 : 2;
        else
            c.clocks = pick(x, {2, 4, 2});
        return true;
    case X86_INS_MOVZX: case X86_INS_MOVSX:
        c.clocks = mem ? 6 : 3;
        return true;
    case X86_INS_LEA:
        c.clocks = 2;
        return true;
    case X86_INS_XCHG:
        c.clocks = mem ? 5 : 3;
        return true;
    case X86_INS_ADD: case X86_INS_ADC: case X86_INS_SUB: case X86_INS_SBB:
    case X86_INS_AND: case X86_INS_OR: case X86_INS_XOR:
        c.clocks = pick(x, {2, 6, 7});
        return true;
    case X86_INS_CMP:
        c.clocks = pick(x, {2, 6, 5});
        return true;
    case X86_INS_TEST:
        c.clocks = pick(x, {2, 5, 5});
        return true;
    case X86_INS_INC: case X86_INS_DEC: case X86_INS_NEG: case X86_INS_NOT:
        c.clocks = mem ? 6 : 2;
        return true;
    case X86_INS_SHL: case X86_INS_SAL: case X86_INS_SHR: case X86_INS_SAR:
    case X86_INS_ROL: case X86_INS_ROR:
        c.clocks = mem ? 7 : 3;
        return true;
    case X86_INS_RCL: case X86_INS_RCR:
        c.clocks = mem ? 10 : 9;
        return true;
    case X86_INS_SHLD: case X86_INS_SHRD:
        c.clocks = mem ? 7 : 3;
        return true;
    case X86_INS_MUL: case X86_INS_IMUL:
        // Early-out multiply: 9 to 14/22/38 clocks; the upper bound.
        c.clocks = by_width(x, 14, 22, 38) + (mem ? 3 : 0);
        return true;
    case X86_INS_DIV:
        c.clocks = by_width(x, 14, 22, 38) + (mem ? 3 : 0);
        return true;
    case X86_INS_IDIV:
        c.clocks = by_width(x, 19, 27, 43) + (mem ? 3 : 0);
        return true;
    case X86_INS_CBW: case X86_INS_CWDE:
        c.clocks = 3;
        return true;
    case X86_INS_CWD: case X86_INS_CDQ:
        c.clocks = 2;
        return true;
    case X86_INS_PUSH:
        c.clocks = mem ? 5 : 2;
        return true;
    case X86_INS_POP:
        c.clocks = x.op_count && is_segment(x.operands[0]) ? 7 : mem ? 5 : 4;
        return true;
    case X86_INS_PUSHAW: case X86_INS_PUSHAL:
        c.clocks = 18;
        return true;
    case X86_INS_POPAW: case X86_INS_POPAL:
        c.clocks = 24;
        return true;
    case X86_INS_PUSHF: case X86_INS_PUSHFD:
        c.clocks = 4;
        return true;
    case X86_INS_POPF: case X86_INS_POPFD:
        c.clocks = 5;
        return true;
    case X86_INS_LAHF:
        c.clocks = 2;
        return true;
    case X86_INS_SAHF:
        c.clocks = 3;
        return true;
    case X86_INS_LDS: case X86_INS_LES: case X86_INS_LFS: case X86_INS_LGS: case X86_INS_LSS:
        c.clocks = 7;
        return true;
    case X86_INS_SETAE: case X86_INS_SETA: case X86_INS_SETBE: case X86_INS_SETB:
    case X86_INS_SETE: case X86_INS_SETGE: case X86_INS_SETG: case X86_INS_SETLE:
    case X86_INS_SETL: case X86_INS_SETNE: case X86_INS_SETNO: case X86_INS_SETNP:
    case X86_INS_SETNS: case X86_INS_SETO: case X86_INS_SETP: case X86_INS_SETS:
        c.clocks = mem ? 5 : 4;
        return true;
    case X86_INS_BT:
        c.clocks = !mem ? 3 : x.operands[1].type == X86_OP_IMM ? 6 : 12;
        return true;
    case X86_INS_BTS: case X86_INS_BTR: case X86_INS_BTC:
        c.clocks = !mem ? 6 : x.operands[1].type == X86_OP_IMM ? 8 : 13;
        return true;
    case X86_INS_XLATB:
        c.clocks = 5;
        return true;
    case X86_INS_LEAVE:
        c.clocks = 4;
        return true;
    case X86_INS_ENTER:
        c.clocks = 10;
        return true;
    case X86_INS_CLI: case X86_INS_STI:
        c.clocks = 3;
        return true;
    case X86_INS_CLC: case X86_INS_STC: case X86_INS_CMC: case X86_INS_CLD: case X86_INS_STD:
        c.clocks = 2;
        return true;
    case X86_INS_NOP:
        c.clocks = 3;
        return true;
    case X86_INS_HLT:
        c.clocks = 5;
        return true;
    case X86_INS_IN:
        c.clocks = x.op_count == 2 && x.operands[1].type == X86_OP_IMM ? 12 : 13;
        return true;
    case X86_INS_OUT:
        c.clocks = x.op_count == 2 && x.operands[0].type == X86_OP_IMM ? 10 : 11;
        return true;

    case X86_INS_MOVSB: case X86_INS_MOVSW: case X86_INS_MOVSD:
        string(7, 7, 4);
        return true;
    case X86_INS_STOSB: case X86_INS_STOSW: case X86_INS_STOSD:
        string(4, 5, 5);
        return true;
    case X86_INS_LODSB: case X86_INS_LODSW: case X86_INS_LODSD:
        string(5, 5, 6);
        return true;
    case X86_INS_SCASB: case X86_INS_SCASW: case X86_INS_SCASD:
        string(7, 5, 8);
        return true;
    case X86_INS_CMPSB: case X86_INS_CMPSW: case X86_INS_CMPSD:
        string(10, 5, 9);
        return true;

    // Conditional jumps: 3 not taken, 7+m taken.
    case X86_INS_JAE: case X86_INS_JA: case X86_INS_JBE: case X86_INS_JB:
    case X86_INS_JE: case X86_INS_JGE: case X86_INS_JG: case X86_INS_JLE:
    case X86_INS_JL: case X86_INS_JNE: case X86_INS_JNO: case X86_INS_JNP:
    case X86_INS_JNS: case X86_INS_JO: case X86_INS_JP: case X86_INS_JS:
        branch(3, 7);
        return true;
    case X86_INS_JCXZ: case X86_INS_JECXZ:
        branch(5, 9);
        return true;
    case X86_INS_LOOP: case X86_INS_LOOPE: case X86_INS_LOOPNE:
        branch(11, 11);
        c.always_taken = false;
        return true;
    // Unconditional: taken even to the instruction right after.
    case X86_INS_JMP:
        branch(0, 0);
        c.clocks = c.taken_clocks = x.op_count && x.operands[0].type == X86_OP_MEM ? 10 : 7;
        return true;
    case X86_INS_LJMP:
        branch(12, 12);
        return true;
    case X86_INS_CALL:
        branch(0, 0);
        c.clocks = c.taken_clocks = x.op_count && x.operands[0].type == X86_OP_MEM ? 10 : 7;
        return true;
    case X86_INS_LCALL:
        branch(17, 17);
        return true;
    case X86_INS_RET:
        branch(10, 10);
        return true;
    case X86_INS_RETF:
        branch(18, 18);
        return true;
    case X86_INS_INT:
        c.clocks = 37;
        return true;
    case X86_INS_INT3:
        c.clocks = 33;
        return true;
    case X86_INS_INTO:
        c.clocks = 3;
        return true;
    case X86_INS_IRET:
        branch(22, 22);
        return true;
    default:
        return false;
    }
}

}  // namespace

Clock386::Clock386() : pages_(PAGES)
{
    csh handle = 0;
    if (cs_open(CS_ARCH_X86, CS_MODE_16, &handle) != CS_ERR_OK)
        throw std::runtime_error("cannot start the Capstone disassembler");
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    handle_ = handle;
}

Clock386::~Clock386()
{
    csh handle = handle_;
    cs_close(&handle);
}

const InstructionCost& Clock386::decode(uint32_t linear, const uint8_t* code, size_t size)
{
    InstructionCost cost;
    cs_insn* insn = nullptr;
    if (cs_disasm(handle_, code, size, linear, 1, &insn) == 1) {
        cost.length = (uint8_t)insn->size;
        cost.components = components(*insn);
        if (!table(*insn, cost)) {
            cost.clocks = DEFAULT_CLOCKS;
            cost.in_table = false;
        } else if (three_part_address(insn->detail->x86)) {
            ++cost.clocks;
            if (cost.branch)
                ++cost.taken_clocks;
        }
        cs_free(insn, 1);
    } else {
        cost.length = 1;
        cost.clocks = DEFAULT_CLOCKS;
        cost.in_table = false;
    }
    auto& page = pages_[(linear >> PAGE_BITS) % PAGES];
    if (!page)
        page.reset(new uint32_t[PAGE_SIZE]());
    uint32_t& index = page[linear & (PAGE_SIZE - 1)];
    if (index)
        return cost_at(index - 1) = cost;
    if (!(costs_ & ((1u << CHUNK_BITS) - 1)))
        chunks_.emplace_back(new InstructionCost[1u << CHUNK_BITS]());
    index = ++costs_;
    return cost_at(index - 1) = cost;
}

}  // namespace boardsim
