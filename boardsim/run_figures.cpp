#include "run_figures.h"

namespace boardsim {

namespace {

// Blocks by linear address: code runs below 1 MB and in the 64 KB above.
constexpr uint32_t BLOCK_PAGE_BITS = 12;
constexpr uint32_t BLOCK_PAGES = 0x200000 >> BLOCK_PAGE_BITS;

// Where a block seen lately is kept, by its linear address.
inline uint32_t recent_index(uint32_t linear)
{
    return (linear ^ (linear >> 6)) % RunFigures::RECENT_BLOCKS;
}

}  // namespace

RunFigures::RunFigures(const RealModeRam& ram, uint64_t instruction_budget)
    : ram_(ram), budget_(instruction_budget), block_pages_(BLOCK_PAGES)
{
}

void RunFigures::end_stretch(uint64_t now_ps)
{
    if (now_ps - masked_since_ps_ > stats_.longest_masked_ps)
        stats_.longest_masked_ps = now_ps - masked_since_ps_;
}

void RunFigures::finish(bool interrupts_enabled, uint64_t end_ps)
{
    stats_.ended_masked = !interrupts_enabled;
    if (masked_instructions_ && end_ps - masked_since_ps_ > stats_.longest_masked_ps)
        stats_.longest_masked_ps = end_ps - masked_since_ps_;
}

inline RunFigures::Block* RunFigures::known_block(uint32_t linear)
{
    auto& page = block_pages_[(linear >> BLOCK_PAGE_BITS) % BLOCK_PAGES];
    return page ? &page[linear & ((1u << BLOCK_PAGE_BITS) - 1)] : nullptr;
}

void RunFigures::forget(uint32_t linear)
{
    if (Block* known = known_block(linear))
        known->size = 0;
    if (recent_[recent_index(linear)].address == linear)
        recent_[recent_index(linear)].block.size = 0;
}

// The figures of a block, decoded the first time it runs after it was
// translated (forget() drops them when it is translated again, as it is
// when the code has changed).
const RunFigures::Block& RunFigures::block_at(uint32_t linear, uint32_t size)
{
    auto& page = block_pages_[(linear >> BLOCK_PAGE_BITS) % BLOCK_PAGES];
    if (!page)
        page.reset(new Block[1u << BLOCK_PAGE_BITS]());
    Block& b = page[linear & ((1u << BLOCK_PAGE_BITS) - 1)];
    if (b.size == size && size)
        return b;
    b = Block{};
    b.size = size;
    const uint8_t* code = ram_.at(linear);
    uint32_t readable = ram_.run_from(linear);
    if (size > readable)
        size = readable;
    uint32_t at = 0;
    while (at < size || b.count == 0) {
        ++b.count;
        Instruction d;
        if (!code || !decoder_.decode(code + at, size - at, &d)) {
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

std::vector<uint32_t> RunFigures::block_instructions() const
{
    std::vector<uint32_t> starts;
    const uint8_t* code = ram_.at(block_address_);
    uint32_t at = 0;
    X86Decoder& decoder = const_cast<X86Decoder&>(decoder_);
    for (uint16_t k = 0; k < block_.count; ++k) {
        starts.push_back(block_address_ + at);
        Instruction d;
        if (!code || !decoder.decode(code + at, block_.size - at, &d))
            break;
        at += d.size;
    }
    return starts;
}

uint32_t RunFigures::executed_through(uint32_t linear) const
{
    uint32_t k = 0;
    for (uint32_t start : block_instructions())
        if (start - block_address_ <= linear - block_address_)
            ++k;
    return k ? k : 1;
}

// How many instructions of the running block ran, the next block
// starting at next: all of them, unless next is one of them before the
// last and no branch at its end goes there. Then Unicorn cut the block
// short at a store into its own code, to run that store again on its own;
// judged from the code as it is now, so a store that moved the
// instructions before it goes uncounted as a cut.
uint32_t RunFigures::executed_before(uint32_t next, CpuView& cpu)
{
    uint32_t offset = next - block_address_;
    if (offset == 0 || offset >= block_.size)
        return block_.count;
    const uint8_t* code = ram_.at(block_address_);
    uint32_t cs_base = (uint32_t)cpu.code_segment() * 16;
    uint32_t at = 0, cut = 0;
    Instruction d;
    for (uint32_t k = 0; k < block_.count; ++k) {
        if (at == offset)
            cut = k;
        if (!code || !decoder_.decode(code + at, block_.size - at, &d,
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

RunFigures::Start RunFigures::begin_block(uint32_t linear, uint32_t size, CpuView& cpu)
{
    if (stepping_)
        return Start::Run;
    bool cut = false;
    if (in_block_) {
        // Next at the start of the block or outside it: it ran through,
        // the common case, settled without decoding anything.
        uint32_t offset = linear - block_address_;
        uint32_t executed =
            offset == 0 || offset >= block_.size ? block_.count : executed_before(linear, cpu);
        cut = executed < block_.count;
        settle(executed, cpu);
    }
    // A block run before, translated once: its figures as they were, the
    // latest ones at hand.
    Recent& recent = recent_[recent_index(linear)];
    if (recent.address != linear || recent.block.size != size || !size) {
        const Block* known = known_block(linear);
        recent.address = linear;
        recent.block = known && known->size == size && size ? *known : block_at(linear, size);
    }
    const Block& block = recent.block;
    if (cut || block.undecoded || stats_.instructions + block.count > budget_)
        return Start::Step;
    in_block_ = true;
    block_ = block;
    block_address_ = linear;
    block_if_ = next_if_known_ ? next_if_ : cpu.interrupts_enabled();
    next_if_known_ = !block.ends_setting_flags;
    next_if_ = block_if_ && !block.first_cli;
    ++stats_.instructions;
    stretch(block_if_, 1, masked_accesses_, 0);
    return Start::Run;
}

// The running block's instructions after its first, executed of them in
// all; the accesses counted for the last are those made before it began.
void RunFigures::settle(uint32_t executed, CpuView& cpu)
{
    in_block_ = false;
    if (executed <= 1)
        return;
    stats_.instructions += executed - 1;
    // IF set throughout: no stretch to grow.
    if (block_if_ && !(block_.first_cli && block_.first_cli < executed))
        return;
    settle_masked(executed, cpu);
}

// settle() for a block that ran with IF clear from its start or from a
// CLI inside it.
void RunFigures::settle_masked(uint32_t executed, CpuView& cpu)
{
    const Block& b = block_;
    uint64_t masked = !block_if_ ? executed - 1 : executed - b.first_cli;
    uint64_t before_last = masked_accesses_;
    if (executed == b.count && b.flags_read) {
        // POPF or IRET has read its FLAGS: those of its reads that went to
        // the board came after it began.
        uint32_t ss_base = (uint32_t)cpu.stack_segment() * 16;
        uint16_t sp = cpu.stack_pointer();
        for (uint32_t k = 0; k < b.flags_read; ++k)
            if (!ram_.at(ss_base + (uint16_t)(sp - b.flags_read + k)))
                --before_last;
    }
    stretch(false, masked, before_last, 0);
}

}  // namespace boardsim
