// The 386 clock table: the data sheet's real-mode counts for the forms the
// programs use, and how a run's clocks add up.
#include <gtest/gtest.h>

#include <vector>

#include "clock386.h"

namespace {

using boardsim::Clock386;
using boardsim::CpuClock;
using boardsim::InstructionCost;

// Checks instruction costs in two stages. The parameterized test decodes the bytes of a form in a
// Clock386 and compares clocks, length and component count; the CpuClock tests then pass such
// costs, with their addresses, to a clock and compare the sum of a short run. What a jump or a
// repeated string instruction adds depends on the steps around it, so the table holds just the
// fixed part of those and run_clocks covers the rest.
struct Form {
    const char* text;
    std::vector<uint8_t> code;
    uint16_t clocks;
    uint8_t components;
};

// A prefix, an opcode byte, the ModRM byte, a displacement and an immediate count as one component
// each, whatever their width. The store C6 06 55 55 AA has 5 bytes but 4 components: opcode,
// ModRM, 16-bit displacement, immediate. The 6-byte calll has 3: prefix, opcode, 32-bit
// displacement.
const Form FORMS[] = {
    {"mov al,cl", {0x88, 0xC8}, 2, 2},
    {"mov al,[bx]", {0x8A, 0x07}, 4, 2},
    {"mov [bx],al", {0x88, 0x07}, 2, 2},
    {"mov al,fs:[bx]", {0x64, 0x8A, 0x07}, 4, 3},
    {"mov byte [0x5555],0xaa", {0xC6, 0x06, 0x55, 0x55, 0xAA}, 2, 4},
    {"mov al,[bx+si+5]", {0x8A, 0x40, 0x05}, 5, 3},
    {"mov fs,ax", {0x8E, 0xE0}, 2, 2},
    {"mov fs,[bp-2]", {0x8E, 0x66, 0xFE}, 5, 3},
    {"mov ax,0x1234", {0xB8, 0x34, 0x12}, 2, 2},
    {"mov eax,[bp-2]", {0x66, 0x8B, 0x46, 0xFE}, 4, 4},
    {"movzx ax,byte [bx]", {0x0F, 0xB6, 0x07}, 6, 3},
    {"movzx eax,cl", {0x66, 0x0F, 0xB6, 0xC1}, 3, 4},
    {"lea ax,[bx+si+5]", {0x8D, 0x40, 0x05}, 3, 3},
    {"add ax,bx", {0x01, 0xD8}, 2, 2},
    {"add ax,[bx]", {0x03, 0x07}, 6, 2},
    {"add [bx],ax", {0x01, 0x07}, 7, 2},
    {"add ax,1", {0x83, 0xC0, 0x01}, 2, 3},
    {"xor eax,eax", {0x66, 0x31, 0xC0}, 2, 3},
    {"cmp ax,[bx]", {0x3B, 0x07}, 6, 2},
    {"cmp [bx],ax", {0x39, 0x07}, 5, 2},
    {"cmp byte [bx],0xff", {0x80, 0x3F, 0xFF}, 5, 3},
    {"test al,0x20", {0xA8, 0x20}, 2, 2},
    {"inc ax", {0x40}, 2, 1},
    {"dec word [bx]", {0xFF, 0x0F}, 6, 2},
    {"shr ax,1", {0xD1, 0xE8}, 3, 2},
    {"div bx", {0xF7, 0xF3}, 22, 2},
    {"div ebx", {0x66, 0xF7, 0xF3}, 38, 3},
    {"imul eax,ecx", {0x66, 0x0F, 0xAF, 0xC1}, 38, 4},
    {"push eax", {0x66, 0x50}, 2, 2},
    {"push word [bx]", {0xFF, 0x37}, 5, 2},
    {"pop ax", {0x58}, 4, 1},
    {"pop ds", {0x1F}, 7, 1},
    {"pushf", {0x9C}, 4, 1},
    {"popf", {0x9D}, 5, 1},
    {"leave", {0x66, 0xC9}, 4, 2},
    {"setb al", {0x0F, 0x92, 0xC0}, 4, 3},
    {"cli", {0xFA}, 3, 1},
    {"sti", {0xFB}, 3, 1},
    {"cld", {0xFC}, 2, 1},
    {"int 21h", {0xCD, 0x21}, 37, 2},
    {"hlt", {0xF4}, 5, 1},
    {"stosb", {0xAA}, 4, 1},
    {"rep stosb (start-up)", {0xF3, 0xAA}, 5, 2},
    {"repe scasb (start-up)", {0xF3, 0xAE}, 5, 2},
    {"je (not taken)", {0x74, 0x02}, 3, 2},
    {"jmp short", {0xEB, 0x02}, 7, 2},
    {"call near", {0xE8, 0x00, 0x10}, 7, 2},
    {"calll near (32-bit return address)", {0x66, 0xE8, 0x00, 0x10, 0x00, 0x00}, 7, 3},
    {"ret", {0xC3}, 10, 1},
    {"retl", {0x66, 0xC3}, 10, 2},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Form;
// without it a failure would show the parameter as raw bytes.
void PrintTo(const Form& f, std::ostream* os)
{
    *os << f.text;
}

class ClockTable : public ::testing::TestWithParam<Form> {};

// GoogleTest takes letters, digits and underscores in these names and wants them unique, so "mov
// al,[bx]" becomes mov_al__bx_. Two forms that differ in punctuation alone would clash.
INSTANTIATE_TEST_SUITE_P(Forms, ClockTable, ::testing::ValuesIn(FORMS), [](const auto& info) {
    std::string name;
    for (char c : std::string(info.param.text))
        name += isalnum((unsigned char)c) ? c : '_';
    return name;
});

TEST_P(ClockTable, Clocks)
{
    const Form& form = GetParam();
    Clock386 table;
    // The reference points into the table, so the table must outlive it.
    const InstructionCost& cost = table.decode(0x8100, form.code.data(), form.code.size());
    EXPECT_EQ(cost.clocks, form.clocks);
    EXPECT_EQ(cost.length, form.code.size());
    EXPECT_EQ(cost.components, form.components);
    EXPECT_TRUE(cost.in_table);
}

// Two ways to miss the table: CPUID, an instruction it has no count for, and bytes that do not
// decode. Both still give a cost, marked by in_table being false.
TEST(Clock386, AnInstructionOutsideTheTableCostsTheDefault)
{
    Clock386 table;
    const uint8_t cpuid[] = {0x0F, 0xA2};
    const InstructionCost& cost = table.decode(0x8100, cpuid, sizeof cpuid);
    EXPECT_EQ(cost.clocks, Clock386::DEFAULT_CLOCKS);
    EXPECT_FALSE(cost.in_table);
    const uint8_t undecodable[] = {0x0F, 0xFF};
    EXPECT_FALSE(table.decode(0x8110, undecodable, sizeof undecodable).in_table);
}

// The address is the key: find gives null until decode has seen it, and afterwards the very same
// object.
TEST(Clock386, DecodedOncePerAddress)
{
    Clock386 table;
    EXPECT_EQ(table.find(0x8100), nullptr);
    const uint8_t cli[] = {0xFA};
    const InstructionCost* first = &table.decode(0x8100, cli, 1);
    EXPECT_EQ(table.find(0x8100), first);
}

// A few instructions at their addresses, as a run meets them.
struct Step {
    // Where the step runs. A step after a 2-byte branch at 0x100 counts as not taken at 0x102 and
    // as taken at 0x104.
    uint32_t at;
    std::vector<uint8_t> code;
    bool pass = true;  // REP: the count register is not 0
};

// Gives the clocks of the steps in order, plus the wait states of bus_cycles accesses. A branch's
// cost depends on the step after it, so a list that tests one goes on to its target.
uint64_t run_clocks(const std::vector<Step>& steps, unsigned wait_states = 0, int bus_cycles = 0)
{
    Clock386 table;
    CpuClock clock(wait_states);
    for (const Step& step : steps) {
        // Looked up before decoding, so a step that returns to an address reuses the first cost
        // found there; its own code bytes are then not read.
        const InstructionCost* cost = table.find(step.at);
        if (!cost)
            cost = &table.decode(step.at, step.code.data(), step.code.size());
        clock.begin(step.at, *cost, step.pass);
    }
    // The bus cycles are added in one go after the last step, which is enough here because the sum
    // alone is compared.
    for (int k = 0; k < bus_cycles; ++k)
        clock.bus_cycle();
    return clock.clocks();
}

TEST(CpuClock, ABranchTakenCostsItsCountAndTheComponentsOfItsTarget)
{
    const std::vector<uint8_t> je = {0x74, 0x02};
    const std::vector<uint8_t> nop = {0x90};
    const std::vector<uint8_t> store = {0xC6, 0x06, 0x55, 0x55, 0xAA};  // m = 4
    // Not taken: 3 + nop 3. Taken to a nop: 7+1 + 3. Taken to the store:
    // 7+4 + 2.
    EXPECT_EQ(run_clocks({{0x100, je}, {0x102, nop}}), 3u + 3);
    // The target 0x104 is not the end of the branch, 0x102, so the table's 3 gives way to 7 plus
    // the target's components: 7 + 1 for the nop, then 3 for running it, 11 in all.
    EXPECT_EQ(run_clocks({{0x100, je}, {0x104, nop}}), 7u + 1 + 3);
    EXPECT_EQ(run_clocks({{0x100, je}, {0x104, store}}), 7u + 4 + 2);
    // An unconditional jump to the next instruction is still a jump.
    EXPECT_EQ(run_clocks({{0x100, {0xEB, 0x00}}, {0x102, nop}}), 7u + 1 + 3);
    // A call and its return: 7+m there, 10+m back.
    EXPECT_EQ(run_clocks({{0x100, {0xE8, 0xFD, 0x00}}, {0x200, {0xC3}}, {0x103, nop}}),
              7u + 1 + 10 + 1 + 3);
}

TEST(CpuClock, ARepeatedStringInstructionCostsItsStartAndEachPass)
{
    // 5 + 5n: three passes, then the step that finds CX at 0; then a nop.
    const std::vector<uint8_t> rep_stosb = {0xF3, 0xAA};
    // The instruction is begun four times at 0x100 but its start-up is charged once: 5, then 5 for
    // each of three passes, nothing for the step with pass false, and 3 for the nop, 23 in all.
    EXPECT_EQ(run_clocks({{0x100, rep_stosb}, {0x100, rep_stosb}, {0x100, rep_stosb},
                          {0x100, rep_stosb, false}, {0x102, {0x90}}}),
              5u + 5 * 3 + 3);
    // CX at 0 from the start: the start-up alone.
    EXPECT_EQ(run_clocks({{0x100, rep_stosb, false}, {0x102, {0x90}}}), 5u + 3);
    // 5 + 8n: REPE SCASB ended by a mismatch on its second pass, no step
    // after it.
    const std::vector<uint8_t> repe_scasb = {0xF3, 0xAE};
    // Both steps are passes, since the mismatching comparison is work done too: 5 + 16 + 3 = 24.
    EXPECT_EQ(run_clocks({{0x100, repe_scasb}, {0x100, repe_scasb}, {0x102, {0x90}}}), 5u + 8 * 2 + 3);
}

TEST(CpuClock, EachBusCycleAddsTheWaitStates)
{
    const std::vector<uint8_t> load = {0x64, 0x8A, 0x07};  // mov al,fs:[bx]
    EXPECT_EQ(run_clocks({{0x100, load}}, 0, 1), 4u);
    EXPECT_EQ(run_clocks({{0x100, load}}, 3, 1), 4u + 3);
    // Wait states times bus cycles, 3 * 4 = 12, on top of the 4 clocks of the load.
    EXPECT_EQ(run_clocks({{0x100, load}}, 3, 4), 4u + 12);
}

TEST(CpuClock, CountsWhatTheTableDoesNotName)
{
    Clock386 table;
    CpuClock clock(0);
    const uint8_t cpuid[] = {0x0F, 0xA2}, cli[] = {0xFA};
    clock.begin(0x100, table.decode(0x100, cpuid, 2));
    clock.begin(0x102, table.decode(0x102, cli, 1));
    // CPUID alone is counted as defaulted; CLI is in the table and adds its usual 3 clocks.
    EXPECT_EQ(clock.defaulted(), 1u);
    EXPECT_EQ(clock.clocks(), Clock386::DEFAULT_CLOCKS + 3u);
}

}  // namespace
