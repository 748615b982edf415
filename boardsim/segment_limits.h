// The end of a real-mode segment, as a 286 or 386 keeps it: every segment's
// limit is FFFFh, and an access with any byte past it faults before it is
// made: a stack fault (12) through SS, a general protection fault (13)
// through any other segment. Offsets are formed in 16 bits (so only a
// word or more at FFFFh passes the end) or, with 32-bit addressing, in 32
// (EDI = 10000h passes it). Unicorn forms the linear address without the
// check and goes on.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "real_mode_ram.h"
#include "x86_code.h"

namespace boardsim {

constexpr uint64_t SEGMENT_LIMIT = 0xFFFF;

struct LimitFault {
    uint8_t vector = 0;  // 12 or 13
    uint64_t first = 0;  // the offsets of the access
    uint64_t last = 0;
};

class SegmentLimits {
public:
    // reg gives a register by Capstone's id (16-bit ones as 16 bits).
    using ReadRegister = uint32_t (*)(void* context, unsigned id);

    SegmentLimits(const RealModeRam& ram, X86Decoder& decoder);

    // Before the instruction at linear: the fault its accesses raise,
    // false when there is none (nor an instruction to decode there).
    bool check(uint32_t linear, ReadRegister reg, void* context, LimitFault* fault);
    // The code at linear is translated again: decoded again.
    void forget(uint32_t linear);

private:
    struct Entry {
        bool decoded = false;
        bool valid = false;
        MemoryUse use;
    };
    Entry& entry(uint32_t linear);

    const RealModeRam& ram_;
    X86Decoder& decoder_;
    std::vector<std::unique_ptr<Entry[]>> pages_;
};

}  // namespace boardsim
