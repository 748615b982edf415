// The figures of a run on the emulated board, kept apart from the
// emulator: how many instructions began, the device accesses, and the
// stretches with interrupts masked. Fed with the addresses where code
// runs, its bytes (in RAM) and the interrupt flag, an instruction at a time
// or a translated block at a time; what it needs to know of the CPU beyond
// that it asks through CpuView, so that a table of cases can drive it.
//
// A block at a time: its first instruction counts as it begins; the rest
// when it has run (settle), since IF changes only at CLI inside a block
// and at STI, POPF or IRET, which end one (as do interrupts).
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "real_mode_ram.h"
#include "run_result.h"
#include "x86_code.h"

namespace boardsim {

// The CPU's registers as the figures need them.
class CpuView {
public:
    virtual bool interrupts_enabled() = 0;
    virtual uint16_t code_segment() = 0;
    virtual uint16_t stack_segment() = 0;
    virtual uint16_t stack_pointer() = 0;

protected:
    ~CpuView() = default;
};

class RunFigures {
public:
    // The blocks whose figures are kept at hand.
    static constexpr uint32_t RECENT_BLOCKS = 64;

    RunFigures(const RealModeRam& ram, uint64_t instruction_budget);
    RunFigures(const RunFigures&) = delete;
    RunFigures& operator=(const RunFigures&) = delete;

    const RunStats& stats() const { return stats_; }

    // One instruction at a time: the one at linear begins with IF as
    // given (which its device accesses see), at board time now_ps (on a CPU
    // clock, else 0). False when it is past the budget: the run stops
    // before it.
    bool step(uint32_t linear, bool interrupts_enabled, uint64_t now_ps = 0)
    {
        last_step_ = linear;
        step_if_ = interrupts_enabled;
        if (++stats_.instructions > budget_)
            return false;
        stretch(interrupts_enabled, 1, masked_accesses_, now_ps);
        return true;
    }
    uint32_t last_step() const { return last_step_; }

    // A block at a time. The block of size bytes at linear begins: settles
    // the one before it (cut short when next is inside it: a store into its
    // own code). Step: the block is to run an instruction at a time (code
    // that rewrites its own block, code the decoder cannot follow, or the
    // block that would pass the budget); nothing of it is counted.
    enum class Start { Run, Step };
    Start begin_block(uint32_t linear, uint32_t size, CpuView& cpu);
    bool in_block() const { return in_block_; }
    // The running block has run executed instructions (the rest, when the
    // run stopped in it); executed_through gives how many have begun, the
    // last of them the one at or holding linear.
    void settle(uint32_t executed, CpuView& cpu);
    void settle_all(CpuView& cpu) { settle(block_.count, cpu); }
    uint32_t executed_through(uint32_t linear) const;
    // The linear address of each instruction of the running block.
    std::vector<uint32_t> block_instructions() const;
    // The code at linear is translated again (it may have changed).
    void forget(uint32_t linear);

    // IF as a device access sees it: known from the block's start unless a
    // CLI inside it may have cleared it since.
    bool access_interrupts_enabled(CpuView& cpu)
    {
        if (stepping_)
            return step_if_;
        if (!in_block_ || (block_if_ && block_.first_cli))
            return cpu.interrupts_enabled();
        return block_if_;
    }
    void device_read(bool interrupts_enabled)
    {
        ++stats_.device_reads;
        if (!interrupts_enabled)
            ++masked_accesses_;
    }
    void device_write(bool interrupts_enabled)
    {
        ++stats_.device_writes;
        if (!interrupts_enabled)
            ++masked_accesses_;
    }

    // The run has ended, at board time end_ps, with IF as given: a stretch
    // still masked ends there.
    void finish(bool interrupts_enabled, uint64_t end_ps = 0);

    // The emulator starts again where CS:IP points: IF is read afresh.
    void restarted() { next_if_known_ = false; }
    // Blocks run an instruction at a time from now on (the figures of a
    // block begun are settled first by the caller).
    void stepping() { stepping_ = true; }

private:
    // What the instructions of one translated block do to the figures,
    // decoded once.
    struct Block {
        uint32_t size = 0;             // bytes; 0: not decoded
        uint16_t count = 0;            // instructions
        uint16_t first_cli = 0;        // 1-based; 0: no CLI
        uint8_t flags_read = 0;        // stack bytes its last instruction reads for FLAGS
        bool ends_setting_flags = false;
        bool undecoded = false;        // Capstone lost its way before the end
    };
    struct Recent {
        uint32_t address = 0;
        Block block;
    };

    // The one place a stretch with interrupts masked grows or ends: more
    // instructions began with IF as given (set: the stretch ends), the
    // stretch holding accesses device accesses, at board time now_ps.
    void stretch(bool interrupts_enabled, uint64_t instructions, uint64_t accesses, uint64_t now_ps)
    {
        if (interrupts_enabled) {
            if (masked_instructions_)
                end_stretch(now_ps);
            masked_instructions_ = 0;
            masked_accesses_ = 0;
            return;
        }
        if (!masked_instructions_)
            masked_since_ps_ = now_ps;
        masked_instructions_ += instructions;
        if (masked_instructions_ > stats_.longest_masked_instructions)
            stats_.longest_masked_instructions = masked_instructions_;
        if (accesses > stats_.longest_masked_accesses)
            stats_.longest_masked_accesses = accesses;
    }
    void end_stretch(uint64_t now_ps);
    Block* known_block(uint32_t linear);
    const Block& block_at(uint32_t linear, uint32_t size);
    uint32_t executed_before(uint32_t next, CpuView& cpu);
    void settle_masked(uint32_t executed, CpuView& cpu);

    const RealModeRam& ram_;
    const uint64_t budget_;
    X86Decoder decoder_;
    RunStats stats_;
    uint64_t masked_instructions_ = 0;
    uint64_t masked_accesses_ = 0;
    uint64_t masked_since_ps_ = 0;
    uint32_t last_step_ = 0;
    bool step_if_ = true;  // IF as the latest instruction stepped began
    bool stepping_ = false;

    std::vector<std::unique_ptr<Block[]>> block_pages_;  // by linear address
    Recent recent_[RECENT_BLOCKS];                      // copied from block_pages_
    bool in_block_ = false;  // a block is running, not yet settled
    Block block_;            // that block
    uint32_t block_address_ = 0;
    bool block_if_ = false;  // IF as the block began
    bool next_if_known_ = false;
    bool next_if_ = false;
};

}  // namespace boardsim
