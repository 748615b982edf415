/*
 * Works out, before an instruction runs, whether one of its accesses would pass the end of its
 * segment. The decoded memory use is kept per linear address, in blocks allocated on first use, so
 * check decodes an address once and afterwards only reads registers. The caller must call forget
 * when the code at an address changes, or check goes on judging the old instruction.
 */
#include "segment_limits.h"

#include <capstone/capstone.h>

namespace boardsim {

namespace {

// Code runs below 1 MB and in the 64 KB above it.
constexpr uint32_t PAGE_BITS = 12;
constexpr uint32_t PAGES = 0x200000 >> PAGE_BITS;

}  // namespace

SegmentLimits::SegmentLimits(const RealModeRam& ram, X86Decoder& decoder)
    : ram_(ram), decoder_(decoder), pages_(PAGES)
{
}

SegmentLimits::Entry& SegmentLimits::entry(uint32_t linear)
{
    // 200000h >> 12 gives 512 pages; linear 12345h falls in page 12h, entry 345h.
    auto& page = pages_[(linear >> PAGE_BITS) % PAGES];
    if (!page)
        page.reset(new Entry[1u << PAGE_BITS]());
    return page[linear & ((1u << PAGE_BITS) - 1)];
}

void SegmentLimits::forget(uint32_t linear)
{
    if (auto& page = pages_[(linear >> PAGE_BITS) % PAGES])
        page[linear & ((1u << PAGE_BITS) - 1)].decoded = false;
}

bool SegmentLimits::check(uint32_t linear, ReadRegister reg, void* context, LimitFault* fault)
{
    Entry& e = entry(linear);
    if (!e.decoded) {
        uint8_t code[MAX_INSTRUCTION];
        size_t size = ram_.code(linear, code);
        // Bytes that do not decode are remembered too, as decoded but not valid.
        e.valid = size && decoder_.memory_use(code, size, &e.use);
        e.decoded = true;
    }
    if (!e.valid)
        return false;
    const MemoryUse& use = e.use;
    if (use.repeated) {
        uint32_t count = reg(context, use.count32 ? X86_REG_ECX : X86_REG_CX);
        if (!(use.count32 ? count : count & 0xFFFF))
            return false;
    }
    for (uint8_t k = 0; k < use.operands; ++k) {
        const MemoryOperand& m = use.operand[k];
        // A negative displacement wraps in 64 bits and the mask below brings it back: disp -2 with
        // BX = 1 gives FFFFh, where a word would end at 10000h and faults.
        uint64_t offset = (uint64_t)m.disp;
        if (m.base)
            offset += reg(context, m.base);
        if (m.index)
            offset += (uint64_t)reg(context, m.index) * m.scale;
        offset &= m.addr32 ? 0xFFFFFFFFull : 0xFFFFull;
        if (offset + m.size - 1 > SEGMENT_LIMIT) {
            *fault = {(uint8_t)(m.stack ? 12 : 13), offset, offset + m.size - 1};
            return true;
        }
    }
    const StackUse& s = use.stack;
    if (s.element) {
        // Each slot on its own, SP wrapping in 16 bits between them.
        uint32_t sp = reg(context, s.from_bp ? X86_REG_BP : X86_REG_SP) & 0xFFFF;
        for (uint8_t k = 0; k < s.count; ++k) {
            // A word pushed with SP = 0 goes to FFFEh and fits; with SP = 1 it goes to FFFFh and
            // faults.
            uint32_t slot = s.push ? (sp - (k + 1u) * s.element) & 0xFFFF : (sp + k * (uint32_t)s.element) & 0xFFFF;
            if (slot + s.element - 1u > SEGMENT_LIMIT) {
                *fault = {12, slot, slot + s.element - 1u};
                return true;
            }
        }
    }
    return false;
}

}  // namespace boardsim
