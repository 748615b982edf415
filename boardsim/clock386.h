// What each instruction costs a 386 in clocks, from the processor's
// published real-mode timings (Intel 386 DX data sheet, instruction set
// clock count summary), so that a run on the emulated board has a time.
//
// The published counts assume zero wait states and an instruction already
// in the prefetch queue; we keep both assumptions for code and the
// program's own RAM (they sit in the emulator below the board's bus). A
// cycle on the board's bus (the flash, the battery RAM, open bus) takes its
// two clocks, already in the count of the instruction that makes it, plus
// the board's wait states, added per cycle as it happens.
//
// Where the data sheet gives a range (MUL, IMUL, the early-out multiplier)
// we take its upper bound. A taken jump, call or return costs its count
// plus m, the components of the instruction it lands on: prefixes and
// opcode bytes one each, ModR/M, SIB, the whole displacement and the whole
// immediate one each. A string instruction with REP costs its start-up
// count once and one iteration for each pass the count register allows
// (the emulator steps it once a pass, and once more to see the count at
// 0 when that ends it). INT n and IRET cost
// their counts; what DOS does inside an int 21h is not on the clock. An
// instruction the table does not name costs DEFAULT_CLOCKS, a little above
// the register and load forms that make up most code.
#pragma once

#include <stdint.h>
#include <stddef.h>

#include <memory>
#include <vector>

namespace boardsim {

struct InstructionCost {
    uint16_t clocks = 0;         // executed, branch not taken, or REP's start-up
    uint16_t taken_clocks = 0;   // a branch that was taken (before m)
    uint16_t repeat_clocks = 0;  // REP: each pass
    uint8_t length = 0;          // bytes
    uint8_t components = 1;      // m, for a branch that lands here
    bool branch = false;         // may transfer control
    bool always_taken = false;   // jmp, call, ret, iret
    bool repeated = false;       // a string instruction with REP/REPE/REPNE
    bool wide_count = false;     // REP counts in ECX (address size 32), else CX
    bool in_table = true;        // false: DEFAULT_CLOCKS
    bool sets_if = false;        // CLI, STI, POPF or IRET: IF may differ after it
    // The instruction right after this one, once it has been met there.
    mutable const InstructionCost* next = nullptr;
};

// Decodes 16-bit real-mode code with Capstone, once per address (code
// that rewrites itself would keep its old cost; the programs do not). The
// costs are found by linear address through a table of indexes, a page of
// them at a time.
class Clock386 {
public:
    static constexpr uint16_t DEFAULT_CLOCKS = 6;

    Clock386();
    ~Clock386();
    Clock386(const Clock386&) = delete;
    Clock386& operator=(const Clock386&) = delete;

    // The cost of the instruction at linear address, or nullptr if it has not
    // been decoded yet.
    const InstructionCost* find(uint32_t linear) const
    {
        const auto& page = pages_[(linear >> PAGE_BITS) % PAGES];
        if (!page)
            return nullptr;
        uint32_t index = page[linear & (PAGE_SIZE - 1)];
        return index ? &cost_at(index - 1) : nullptr;
    }
    // Decodes the instruction at linear from its bytes (up to 15) and keeps
    // the cost. Bytes that do not decode cost DEFAULT_CLOCKS.
    const InstructionCost& decode(uint32_t linear, const uint8_t* code, size_t size);

private:
    // Code runs below 1 MB and in the 64 KB above it.
    static constexpr uint32_t PAGE_BITS = 12;
    static constexpr uint32_t PAGE_SIZE = 1u << PAGE_BITS;
    static constexpr uint32_t PAGES = 0x200000 >> PAGE_BITS;

    size_t handle_ = 0;  // Capstone's csh
    // By address, 1 + the cost's number (0: not decoded); the costs side
    // by side in the order they were met, as code runs, in chunks that do
    // not move.
    static constexpr uint32_t CHUNK_BITS = 10;
    InstructionCost& cost_at(uint32_t n) const { return chunks_[n >> CHUNK_BITS][n & ((1u << CHUNK_BITS) - 1)]; }
    std::vector<std::unique_ptr<uint32_t[]>> pages_;
    std::vector<std::unique_ptr<InstructionCost[]>> chunks_;
    uint32_t costs_ = 0;
};

// A run's clocks, charged instruction by instruction as they begin, and
// the board bus's wait states, charged cycle by cycle.
class CpuClock {
public:
    explicit CpuClock(unsigned wait_states) : wait_states_(wait_states) {}

    // The instruction at linear, with its cost, begins: gives the clock it
    // begins at (after what a taken branch before it costs). pass: for a
    // string instruction with REP, the count register is not 0, so this
    // step makes a pass.
    uint64_t begin(uint32_t linear, const InstructionCost& cost, bool pass = true)
    {
        if (last_) {
            bool fell_through = linear == last_at_ + last_->length;
            if (last_->repeated && linear == last_at_) {
                uint64_t start = clocks_;
                if (pass)
                    clocks_ += last_->repeat_clocks;
                return start;
            }
            if (last_->branch && (last_->always_taken || !fell_through))
                clocks_ += last_->taken_clocks - last_->clocks + cost.components;
        }
        uint64_t start = clocks_;
        clocks_ += cost.clocks + (cost.repeated && pass ? cost.repeat_clocks : 0);
        if (!cost.in_table)
            ++defaulted_;
        last_ = &cost;
        last_at_ = linear;
        return start;
    }
    // Cycles on the board's bus.
    void bus_cycles(uint64_t cycles)
    {
        clocks_ += cycles * wait_states_;
        wait_clocks_ += cycles * wait_states_;
    }
    void bus_cycle() { bus_cycles(1); }

    uint64_t clocks() const { return clocks_; }
    uint64_t wait_clocks() const { return wait_clocks_; }
    // Instructions that were charged DEFAULT_CLOCKS.
    uint64_t defaulted() const { return defaulted_; }
    unsigned wait_states() const { return wait_states_; }

private:
    unsigned wait_states_;
    uint64_t clocks_ = 0;
    uint64_t wait_clocks_ = 0;
    uint64_t defaulted_ = 0;
    const InstructionCost* last_ = nullptr;
    uint32_t last_at_ = 0;
};

}  // namespace boardsim
