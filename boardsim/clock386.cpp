/*
 * Works out what an instruction costs in clocks on a 386 and remembers it by linear address.
 * Capstone decodes the bytes, a table row chosen by instruction id gives the base clocks, and the
 * row's form says which of its columns the operands select. The decoder then adds the clock for a
 * three-part address, or falls back to a default where the table has no row. Results lie in chunks
 * of costs; each address page holds indexes into them, with 0 for an address not decoded yet.
 * Decoding an address again overwrites its cost in place.
 */
#include "clock386.h"

#include <capstone/capstone.h>

#include <stdexcept>
#include <vector>

namespace boardsim {

namespace {

// Clocks by where the memory operand stands; pick chooses among them.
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

// Capstone lists the destination first, so memory in operand 0 means the store form, also for
// instructions that only read it: CMP with memory first costs 5, with memory second 6.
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
    // Without operands the size is taken as a word.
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
    // Capstone gives offset 0 for a part the instruction lacks. The first part present ends the
    // prefixes and opcode bytes, which count one each; with none present the whole instruction is
    // such bytes.
    const cs_x86_encoding& e = insn.detail->x86.encoding;
    uint8_t head = insn.size;
    for (uint8_t offset : {e.modrm_offset, e.disp_offset, e.imm_offset})
        if (offset && offset < head)
            head = offset;
    uint8_t m = head;
    if (e.modrm_offset) {
        // A gap of more than one byte between the ModR/M byte and the next part is a SIB byte. For
        // 67 8B 44 58 04 the ModR/M is at 2 and the displacement at 4, so the count is 2 for the
        // head, 2 for ModR/M and SIB and 1 for the displacement: 5.
        uint8_t next = e.disp_offset ? e.disp_offset : e.imm_offset ? e.imm_offset : insn.size;
        m += 1 + (next > e.modrm_offset + 1 ? 1 : 0);  // ModR/M, and a SIB after it
    }
    // One component whatever its size: 05 34 12 (ADD AX with a word immediate) has three bytes but
    // counts 2.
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
    // [bx+si+4] qualifies; [bx+4] and [bx+si] do not, nor does a displacement that is encoded but
    // zero.
    for (int k = 0; k < x.op_count; ++k) {
        const cs_x86_op& op = x.operands[k];
        if (is_mem(op) && op.mem.base != X86_REG_INVALID && op.mem.index != X86_REG_INVALID &&
            op.mem.disp != 0)
            return true;
    }
    return false;
}

// How a row's clocks follow from the instruction's operands.
enum class Form : uint8_t {
    Fixed,      // a
    Operands,   // a registers or immediates only, b a memory source, c a memory destination
    Memory,     // a no memory operand, b one
    Width,      // a, b, c for a byte, word, dword operand; d more with a memory operand
    Mov,        // as Operands; to a segment register d from a register, e from memory
    Pop,        // a a register, b memory, c a segment register
    BitTest,    // a registers, b memory and an immediate, c memory and a register
    In,         // a from an immediate port, b from DX
    Out,        // a to an immediate port, b to DX
    String,     // a once, b REP's start-up, c each pass
    Branch,     // a not taken, b taken (always taken when they are equal)
    Loop,       // a not taken, b taken
    Near,       // a to a relative or register target, b through memory; always taken
};

// The form decides what a to e mean; columns a row leaves out are 0.
struct Row {
    unsigned id;  // Capstone's
    Form form;
    uint16_t a, b = 0, c = 0, d = 0, e = 0;
    const char* note = nullptr;
};

// Real-address-mode clocks of the 386 DX, from its data sheet's clock
// count summary.
const Row ROWS[] = {
    {X86_INS_MOV, Form::Mov, 2, 4, 2, 2, 5},
    {X86_INS_MOVZX, Form::Memory, 3, 6},
    {X86_INS_MOVSX, Form::Memory, 3, 6},
    {X86_INS_LEA, Form::Fixed, 2},
    {X86_INS_XCHG, Form::Memory, 3, 5},
    {X86_INS_ADD, Form::Operands, 2, 6, 7},
    {X86_INS_ADC, Form::Operands, 2, 6, 7},
    {X86_INS_SUB, Form::Operands, 2, 6, 7},
    {X86_INS_SBB, Form::Operands, 2, 6, 7},
    {X86_INS_AND, Form::Operands, 2, 6, 7},
    {X86_INS_OR, Form::Operands, 2, 6, 7},
    {X86_INS_XOR, Form::Operands, 2, 6, 7},
    {X86_INS_CMP, Form::Operands, 2, 6, 5},
    {X86_INS_TEST, Form::Operands, 2, 5, 5},
    {X86_INS_INC, Form::Memory, 2, 6},
    {X86_INS_DEC, Form::Memory, 2, 6},
    {X86_INS_NEG, Form::Memory, 2, 6},
    {X86_INS_NOT, Form::Memory, 2, 6},
    {X86_INS_SHL, Form::Memory, 3, 7},
    {X86_INS_SAL, Form::Memory, 3, 7},
    {X86_INS_SHR, Form::Memory, 3, 7},
    {X86_INS_SAR, Form::Memory, 3, 7},
    {X86_INS_ROL, Form::Memory, 3, 7},
    {X86_INS_ROR, Form::Memory, 3, 7},
    {X86_INS_RCL, Form::Memory, 9, 10},
    {X86_INS_RCR, Form::Memory, 9, 10},
    {X86_INS_SHLD, Form::Memory, 3, 7},
    {X86_INS_SHRD, Form::Memory, 3, 7},
    {X86_INS_MUL, Form::Width, 14, 22, 38, 3, 0, "early-out: 9 to these, the upper bound taken"},
    {X86_INS_IMUL, Form::Width, 14, 22, 38, 3, 0, "early-out: 9 to these, the upper bound taken"},
    {X86_INS_DIV, Form::Width, 14, 22, 38, 3},
    {X86_INS_IDIV, Form::Width, 19, 27, 43, 3},
    {X86_INS_CBW, Form::Fixed, 3},
    {X86_INS_CWDE, Form::Fixed, 3},
    {X86_INS_CWD, Form::Fixed, 2},
    {X86_INS_CDQ, Form::Fixed, 2},
    {X86_INS_PUSH, Form::Memory, 2, 5},
    {X86_INS_POP, Form::Pop, 4, 5, 7},
    {X86_INS_PUSHAW, Form::Fixed, 18},
    {X86_INS_PUSHAL, Form::Fixed, 18},
    {X86_INS_POPAW, Form::Fixed, 24},
    {X86_INS_POPAL, Form::Fixed, 24},
    {X86_INS_PUSHF, Form::Fixed, 4},
    {X86_INS_PUSHFD, Form::Fixed, 4},
    {X86_INS_POPF, Form::Fixed, 5},
    {X86_INS_POPFD, Form::Fixed, 5},
    {X86_INS_LAHF, Form::Fixed, 2},
    {X86_INS_SAHF, Form::Fixed, 3},
    {X86_INS_LDS, Form::Fixed, 7},
    {X86_INS_LES, Form::Fixed, 7},
    {X86_INS_LFS, Form::Fixed, 7},
    {X86_INS_LGS, Form::Fixed, 7},
    {X86_INS_LSS, Form::Fixed, 7},
    {X86_INS_SETAE, Form::Memory, 4, 5},
    {X86_INS_SETA, Form::Memory, 4, 5},
    {X86_INS_SETBE, Form::Memory, 4, 5},
    {X86_INS_SETB, Form::Memory, 4, 5},
    {X86_INS_SETE, Form::Memory, 4, 5},
    {X86_INS_SETGE, Form::Memory, 4, 5},
    {X86_INS_SETG, Form::Memory, 4, 5},
    {X86_INS_SETLE, Form::Memory, 4, 5},
    {X86_INS_SETL, Form::Memory, 4, 5},
    {X86_INS_SETNE, Form::Memory, 4, 5},
    {X86_INS_SETNO, Form::Memory, 4, 5},
    {X86_INS_SETNP, Form::Memory, 4, 5},
    {X86_INS_SETNS, Form::Memory, 4, 5},
    {X86_INS_SETO, Form::Memory, 4, 5},
    {X86_INS_SETP, Form::Memory, 4, 5},
    {X86_INS_SETS, Form::Memory, 4, 5},
    {X86_INS_BT, Form::BitTest, 3, 6, 12},
    {X86_INS_BTS, Form::BitTest, 6, 8, 13},
    {X86_INS_BTR, Form::BitTest, 6, 8, 13},
    {X86_INS_BTC, Form::BitTest, 6, 8, 13},
    {X86_INS_XLATB, Form::Fixed, 5},
    {X86_INS_LEAVE, Form::Fixed, 4},
    {X86_INS_ENTER, Form::Fixed, 10, 0, 0, 0, 0, "level 0; deeper levels are not counted"},
    {X86_INS_CLI, Form::Fixed, 3},
    {X86_INS_STI, Form::Fixed, 3},
    {X86_INS_CLC, Form::Fixed, 2},
    {X86_INS_STC, Form::Fixed, 2},
    {X86_INS_CMC, Form::Fixed, 2},
    {X86_INS_CLD, Form::Fixed, 2},
    {X86_INS_STD, Form::Fixed, 2},
    {X86_INS_NOP, Form::Fixed, 3},
    {X86_INS_HLT, Form::Fixed, 5},
    {X86_INS_IN, Form::In, 12, 13},
    {X86_INS_OUT, Form::Out, 10, 11},
    {X86_INS_MOVSB, Form::String, 7, 7, 4},
    {X86_INS_MOVSW, Form::String, 7, 7, 4},
    {X86_INS_MOVSD, Form::String, 7, 7, 4},
    {X86_INS_STOSB, Form::String, 4, 5, 5},
    {X86_INS_STOSW, Form::String, 4, 5, 5},
    {X86_INS_STOSD, Form::String, 4, 5, 5},
    {X86_INS_LODSB, Form::String, 5, 5, 6},
    {X86_INS_LODSW, Form::String, 5, 5, 6},
    {X86_INS_LODSD, Form::String, 5, 5, 6},
    {X86_INS_SCASB, Form::String, 7, 5, 8},
    {X86_INS_SCASW, Form::String, 7, 5, 8},
    {X86_INS_SCASD, Form::String, 7, 5, 8},
    {X86_INS_CMPSB, Form::String, 10, 5, 9},
    {X86_INS_CMPSW, Form::String, 10, 5, 9},
    {X86_INS_CMPSD, Form::String, 10, 5, 9},
    {X86_INS_JAE, Form::Branch, 3, 7, 0, 0, 0, "7+m taken"},
    {X86_INS_JA, Form::Branch, 3, 7},
    {X86_INS_JBE, Form::Branch, 3, 7},
    {X86_INS_JB, Form::Branch, 3, 7},
    {X86_INS_JE, Form::Branch, 3, 7},
    {X86_INS_JGE, Form::Branch, 3, 7},
    {X86_INS_JG, Form::Branch, 3, 7},
    {X86_INS_JLE, Form::Branch, 3, 7},
    {X86_INS_JL, Form::Branch, 3, 7},
    {X86_INS_JNE, Form::Branch, 3, 7},
    {X86_INS_JNO, Form::Branch, 3, 7},
    {X86_INS_JNP, Form::Branch, 3, 7},
    {X86_INS_JNS, Form::Branch, 3, 7},
    {X86_INS_JO, Form::Branch, 3, 7},
    {X86_INS_JP, Form::Branch, 3, 7},
    {X86_INS_JS, Form::Branch, 3, 7},
    {X86_INS_JCXZ, Form::Branch, 5, 9},
    {X86_INS_JECXZ, Form::Branch, 5, 9},
    {X86_INS_LOOP, Form::Loop, 11, 11},
    {X86_INS_LOOPE, Form::Loop, 11, 11},
    {X86_INS_LOOPNE, Form::Loop, 11, 11},
    {X86_INS_JMP, Form::Near, 7, 10, 0, 0, 0, "taken even to the next instruction"},
    {X86_INS_LJMP, Form::Branch, 12, 12},
    {X86_INS_CALL, Form::Near, 7, 10},
    {X86_INS_LCALL, Form::Branch, 17, 17},
    {X86_INS_RET, Form::Branch, 10, 10},
    {X86_INS_RETF, Form::Branch, 18, 18},
    {X86_INS_INT, Form::Fixed, 37},
    {X86_INS_INT3, Form::Fixed, 33},
    {X86_INS_INTO, Form::Fixed, 3, 0, 0, 0, 0, "not taken"},
    {X86_INS_IRET, Form::Branch, 22, 22},
};

// The rows by Capstone's instruction id.
const Row* row_of(unsigned id)
{
    // Built once, on the first call. Ids without a row stay null, which table reports as not
    // found.
    static const std::vector<const Row*> by_id = [] {
        std::vector<const Row*> rows(X86_INS_ENDING, nullptr);
        for (const Row& row : ROWS)
            rows[row.id] = &row;
        return rows;
    }();
    return id < by_id.size() ? by_id[id] : nullptr;
}

// Fills clocks, and for branches taken_clocks, for string instructions
// repeat_clocks; false for an instruction the table does not name.
bool table(const cs_insn& insn, InstructionCost& c)
{
    const Row* row = row_of(insn.id);
    if (!row)
        return false;
    const cs_x86& x = insn.detail->x86;
    bool mem = false;
    for (int k = 0; k < x.op_count; ++k)
        mem = mem || is_mem(x.operands[k]);
    // Sets both costs of a jump: clocks is the one for falling through, taken_clocks the one for
    // jumping.
    auto branch = [&](uint16_t not_taken, uint16_t taken, bool always) {
        c.branch = true;
        c.always_taken = always;
        c.clocks = not_taken;
        c.taken_clocks = taken;
    };
    switch (row->form) {
    case Form::Fixed: c.clocks = row->a; break;
    case Form::Operands: c.clocks = pick(x, {row->a, row->b, row->c}); break;
    case Form::Memory: c.clocks = mem ? row->b : row->a; break;
    // MUL with a byte in memory costs 14 + 3 = 17; with a dword register it costs 38.
    case Form::Width: c.clocks = by_width(x, row->a, row->b, row->c) + (mem ? row->d : 0); break;
    case Form::Mov:
        // Only a segment register as the destination has its own clocks: 2 from a register, 5 from
        // memory. Reading a segment register goes the ordinary way.
        if (x.op_count == 2 && is_segment(x.operands[0]))
            c.clocks = mem ? row->e : row->d;
        else
            c.clocks = pick(x, {row->a, row->b, row->c});
        break;
    case Form::Pop:
        // The segment test comes first, because a segment register would otherwise pass for an
        // ordinary one and cost 4, not 7.
        c.clocks = x.op_count && is_segment(x.operands[0]) ? row->c : mem ? row->b : row->a;
        break;
    case Form::BitTest:
        // With memory, the kind of bit number decides: BTS on memory costs 8 with an immediate and
        // 13 with a register.
        c.clocks = !mem ? row->a : x.operands[1].type == X86_OP_IMM ? row->b : row->c;
        break;
    case Form::In:
        // The port is the second operand of IN but the first of OUT, so the two forms test
        // different operands.
        c.clocks = x.op_count == 2 && x.operands[1].type == X86_OP_IMM ? row->a : row->b;
        break;
    case Form::Out:
        c.clocks = x.op_count == 2 && x.operands[0].type == X86_OP_IMM ? row->a : row->b;
        break;
    case Form::String: {
        // Capstone keeps the repeat prefix in the first prefix slot, and REPE has the same value
        // as REP. REP MOVSB over 10 bytes comes to 7 to start and 10 passes of 4, 47 clocks in
        // all.
        bool rep = x.prefix[0] == X86_PREFIX_REP || x.prefix[0] == X86_PREFIX_REPNE;
        c.repeated = rep;
        // With 32-bit addressing the processor counts the passes in ECX, otherwise in CX.
        c.wide_count = rep && x.addr_size == 4;
        c.clocks = rep ? row->b : row->a;
        c.repeat_clocks = rep ? row->c : 0;
        break;
    }
    // Equal columns mark a jump that cannot fall through: far JMP has 12 and 12, while JE with 3
    // and 7 is conditional.
    case Form::Branch: branch(row->a, row->b, row->a == row->b); break;
    // LOOP costs 11 either way yet may fall through, so the equal-columns rule of Branch would
    // wrongly call it always taken.
    case Form::Loop: branch(row->a, row->b, false); break;
    // There is no fall-through, so both costs are the same: for JMP 7 to a relative or register
    // target, 10 through memory.
    case Form::Near: {
        uint16_t clocks = x.op_count && x.operands[0].type == X86_OP_MEM ? row->b : row->a;
        branch(clocks, clocks, true);
        break;
    }
    }
    return true;
}

}  // namespace

// The page table is sized here, but a page's indexes are allocated only when an address in it is
// first decoded.
Clock386::Clock386() : pages_(PAGES)
{
    csh handle = 0;
    if (cs_open(CS_ARCH_X86, CS_MODE_16, &handle) != CS_ERR_OK)
        throw std::runtime_error("cannot start the Capstone disassembler");
    // Operands and encoding offsets are read from insn->detail, which Capstone fills only with
    // this option on.
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    handle_ = handle;
}

Clock386::~Clock386()
{
    // cs_close wants a pointer to a handle and clears what it points to, hence the local copy.
    csh handle = handle_;
    cs_close(&handle);
}

// code must point at the bytes that lie at the linear address, size of them readable. The
// reference returned is to the stored cost, so decoding the same address again changes what it
// shows.
const InstructionCost& Clock386::decode(uint32_t linear, const uint8_t* code, size_t size)
{
    InstructionCost cost;
    cs_insn* insn = nullptr;
    // Asks for one instruction only; bytes after it are ignored.
    if (cs_disasm(handle_, code, size, linear, 1, &insn) == 1) {
        cost.length = (uint8_t)insn->size;
        cost.components = components(*insn);
        // These can change the interrupt flag, directly or through the flags they pop.
        switch (insn->id) {
        case X86_INS_CLI: case X86_INS_STI: case X86_INS_POPF: case X86_INS_POPFD:
        case X86_INS_IRET: case X86_INS_IRETD:
            cost.sets_if = true;
            break;
        default:
            break;
        }
        // An instruction without a row gets the default clocks and no address clock on top;
        // in_table tells the caller that the figure is not from the table.
        if (!table(*insn, cost)) {
            cost.clocks = DEFAULT_CLOCKS;
            cost.in_table = false;
        } else if (three_part_address(insn->detail->x86)) {
            // ADD to [bx+si+4] costs 7 + 1 = 8. A jump through such an address needs it computed
            // whichever cost is read, so both grow.
            ++cost.clocks;
            if (cost.branch)
                ++cost.taken_clocks;
        }
        cs_free(insn, 1);
    } else {
        // Bytes that do not decode count as a one-byte instruction, and the result is stored like
        // any other.
        cost.length = 1;
        cost.clocks = DEFAULT_CLOCKS;
        cost.in_table = false;
    }
    // The page number wraps at PAGES, so addresses that many pages apart share an entry.
    auto& page = pages_[(linear >> PAGE_BITS) % PAGES];
    // The empty parentheses zero the new page, and zero is the mark for an address not decoded
    // yet.
    if (!page)
        page.reset(new uint32_t[PAGE_SIZE]());
    uint32_t& index = page[linear & (PAGE_SIZE - 1)];
    // The stored index is one more than the slot, which keeps 0 free for that mark. Reusing the
    // slot means code that changes and is decoded again uses no more memory.
    if (index)
        return cost_at(index - 1) = cost;
    // True when the number of costs is a multiple of the chunk size, 0 included: the last chunk is
    // full or there is none. Growing by whole chunks leaves the earlier costs where they are, so
    // references handed out before stay valid.
    if (!(costs_ & ((1u << CHUNK_BITS) - 1)))
        chunks_.emplace_back(new InstructionCost[1u << CHUNK_BITS]());
    // The first cost gets index 1 and goes into slot 0.
    index = ++costs_;
    return cost_at(index - 1) = cost;
}

}  // namespace boardsim
