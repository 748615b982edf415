// The run figures of the emulated board, driven as the CPU drives them: an
// instruction at a time or a translated block at a time, over code in RAM,
// with the interrupt flag and the device accesses of each case.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "run_figures.h"

namespace {

using boardsim::RealModeRam;
using boardsim::RunFigures;

// The CPU as the figures see it.
struct FakeCpu : boardsim::CpuView {
    bool if_ = true;
    uint16_t ss = 0x0800;
    uint16_t sp = 0xFFFE;
    bool interrupts_enabled() override { return if_; }
    uint16_t code_segment() override { return 0x0800; }
    uint16_t stack_segment() override { return ss; }
    uint16_t stack_pointer() override { return sp; }
};

constexpr uint32_t CODE = 0x8100;  // 0800:0100

// What the CPU does next.
struct Event {
    enum Kind { Step, Block, Read, Write, Settle, Finish } kind;
    uint32_t offset = 0;  // from CODE: Step's instruction, Block's start; Settle: instructions run
    uint32_t size = 0;    // Block: its bytes
    bool if_ = true;      // IF as it begins, or at the end of the run
    uint64_t ps = 0;      // Step, Finish: board time
};
Event step(uint32_t at, bool if_, uint64_t ps = 0) { return {Event::Step, at, 0, if_, ps}; }
Event block(uint32_t at, uint32_t size, bool if_) { return {Event::Block, at, size, if_}; }
const Event READ{Event::Read}, WRITE{Event::Write};
Event settle(uint32_t executed) { return {Event::Settle, executed}; }
Event finish(bool if_, uint64_t ps = 0) { return {Event::Finish, 0, 0, if_, ps}; }

struct Figures {
    uint64_t instructions, reads, writes, masked, masked_accesses, masked_ps;
};

struct Case {
    const char* name;
    std::vector<uint8_t> code;  // at CODE
    std::vector<Event> events;
    Figures expected;
    uint64_t budget = 1000;
    uint16_t stack_segment = 0x0800;
    std::vector<RunFigures::Start> starts = {};  // of each Block, when given
    int stepped_past_budget = -1;  // the Step that was refused, by index
};

// nop; cli; nop; nop: a CLI inside a block.
const std::vector<uint8_t> CLI_INSIDE = {0x90, 0xFA, 0x90, 0x90};
// mov al,[es:0]; nop; popf: a block that ends setting IF from the stack.
const std::vector<uint8_t> READ_POPF = {0x26, 0xA0, 0x00, 0x00, 0x90, 0x9D};

const Case CASES[] = {
    {"a stretch stepped: three masked instructions, two accesses; the next one unmasked ends it",
     {},
     {step(0, true), step(1, false), READ, step(2, false), WRITE, step(3, false), step(4, true), READ},
     {5, 2, 1, 3, 2, 0}},
    {"an access with IF set counts in no stretch",
     {},
     {step(0, false), step(1, true), READ, READ, step(2, false)},
     {3, 2, 0, 1, 0, 0}},
    {"the longest stretch is kept when a shorter one follows",
     {},
     {step(0, false), READ, READ, step(1, false), step(2, true), step(3, false), READ, step(4, true)},
     {5, 3, 0, 2, 2, 0}},
    {"the budget: the instruction past it is refused",
     {},
     {step(0, false), step(1, false), step(2, false)},
     {3, 0, 0, 2, 0, 0},
     2,
     0x0800,
     {},
     2},
    {"board time of a stretch: from its first instruction to the first with IF set",
     {},
     {step(0, true, 100), step(1, false, 200), step(2, false, 900), step(3, true, 1500), step(4, false, 2000),
      step(5, true, 2100)},
     {6, 0, 0, 2, 0, 1300}},
    {"a stretch still masked when the run ends lasts to the end",
     {},
     {step(0, false, 100), step(1, false, 200), finish(false, 5000)},
     {2, 0, 0, 2, 0, 4900}},
    {"a block: a CLI inside it masks what follows it",
     CLI_INSIDE,
     {block(0, 4, true), settle(4)},
     {4, 0, 0, 2, 0, 0}},
    {"a block masked from its start grows the stretch of the one before",
     CLI_INSIDE,
     {block(2, 2, false), settle(2), block(2, 2, false), settle(2)},
     {4, 0, 0, 4, 0, 0}},
    {"a block stopped inside: only what began counts",
     CLI_INSIDE,
     {block(0, 4, true), settle(3)},
     {3, 0, 0, 1, 0, 0}},
    {"a block that runs through settles as the next begins",
     CLI_INSIDE,
     {block(0, 4, false), READ, block(0, 4, false), READ, settle(4)},
     {8, 2, 0, 8, 2, 0}},
    {"a block entered again inside itself (a store into its own code) is stepped",
     CLI_INSIDE,
     {block(0, 4, true), block(2, 2, true)},
     {2, 0, 0, 0, 0, 0},
     1000,
     0x0800,
     {RunFigures::Start::Run, RunFigures::Start::Step}},
    {"the block that would pass the budget is stepped, uncounted",
     CLI_INSIDE,
     {block(0, 4, true), settle(4), block(0, 4, true)},
     {4, 0, 0, 2, 0, 0},
     6,
     0x0800,
     {RunFigures::Start::Run, RunFigures::Start::Step}},
    {"POPF's reads of FLAGS from the board count in the next stretch",
     READ_POPF,
     {block(0, 6, false), READ, READ, READ, settle(3)},
     {3, 3, 0, 3, 1, 0},
     1000,
     0x3000},  // the stack in battery RAM, on the board
    {"POPF's reads from RAM are its own stretch's",
     READ_POPF,
     {block(0, 6, false), READ, READ, READ, settle(3)},
     {3, 3, 0, 3, 3, 0}},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class RunFiguresTable : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(Cases, RunFiguresTable, ::testing::ValuesIn(CASES), [](const auto& info) {
    std::string name;
    for (char c : std::string(info.param.name))
        name += isalnum((unsigned char)c) ? c : '_';
    return name.substr(0, 60) + "_" + std::to_string(info.index);
});

TEST_P(RunFiguresTable, Figures)
{
    const Case& c = GetParam();
    RealModeRam ram;
    memset(ram.data() + CODE, 0x90, 0x100);  // NOPs
    if (!c.code.empty())
        memcpy(ram.data() + CODE, c.code.data(), c.code.size());
    RunFigures figures(ram, c.budget);
    FakeCpu cpu;
    cpu.ss = c.stack_segment;
    size_t blocks = 0;
    bool step_if = true;
    for (size_t k = 0; k < c.events.size(); ++k) {
        const Event& e = c.events[k];
        switch (e.kind) {
        case Event::Step:
            step_if = e.if_;
            EXPECT_EQ(figures.step(CODE + e.offset, e.if_, e.ps), (int)k != c.stepped_past_budget) << k;
            break;
        case Event::Block: {
            cpu.if_ = e.if_;
            RunFigures::Start start = figures.begin_block(CODE + e.offset, e.size, cpu);
            if (blocks < c.starts.size()) {
                EXPECT_EQ(start, c.starts[blocks]) << "block " << blocks;
            }
            ++blocks;
            // A CLI inside the block has run by the next access.
            cpu.if_ = false;
            break;
        }
        case Event::Read:
        case Event::Write: {
            // IF as the latest instruction stepped began, or as the block
            // sees it.
            bool enabled = step_if;
            if (figures.in_block())
                enabled = figures.access_interrupts_enabled(cpu);
            if (e.kind == Event::Read)
                figures.device_read(enabled);
            else
                figures.device_write(enabled);
            break;
        }
        case Event::Settle:
            figures.settle(e.offset, cpu);
            break;
        case Event::Finish:
            figures.finish(e.if_, e.ps);
            break;
        }
    }
    const boardsim::RunStats& s = figures.stats();
    EXPECT_EQ(s.instructions, c.expected.instructions);
    EXPECT_EQ(s.device_reads, c.expected.reads);
    EXPECT_EQ(s.device_writes, c.expected.writes);
    EXPECT_EQ(s.longest_masked_instructions, c.expected.masked);
    EXPECT_EQ(s.longest_masked_accesses, c.expected.masked_accesses);
    EXPECT_EQ(s.longest_masked_ps, c.expected.masked_ps);
}

}  // namespace
