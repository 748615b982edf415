// The flash command layer against the simulated part: the bus cycles of
// each operation in order, with the interrupt flag at each one.
#include <gtest/gtest.h>

#include "flash.h"
#include "pit8254.h"
#include "poll.h"
#include "support.h"

namespace {

using testing_support::BoardTest;
using testing_support::expect_script;
using testing_support::Script;

std::string hex5(uint32_t address)
{
    char text[8];
    snprintf(text, sizeof text, "%05x", (unsigned)address);
    return text;
}

std::string access(char kind, uint32_t address, const char* value, int interrupts)
{
    return std::string(1, kind) + " " + hex5(address) + " " + value + " " +
           std::to_string(interrupts);
}

std::string hex2(uint8_t value)
{
    char text[4];
    snprintf(text, sizeof text, "%02x", value);
    return text;
}

// The four command cycles of a byte program and the polls of a part that
// finishes after three status reads (the board's default timing): two
// passes, the second ending on the data.
Script program_cycle(uint32_t bank, uint32_t target, uint8_t data)
{
    std::string d = hex2(data);
    return {
        access('W', bank + 0x5555, "aa", 0), access('W', bank + 0x2AAA, "55", 0),
        access('W', bank + 0x5555, "a0", 0), access('W', target, d.c_str(), 0),
        access('R', target, "??", 0),        access('R', target, "??", 0),
        access('R', target, "??", 0),        access('R', target, d.c_str(), 0),
    };
}

class FlashLayer : public BoardTest {};

// A bus that gives its reads from a list and records every access in the
// trace's form, for answers no working or faulty part would give. Past the
// list it reads 0xCC, or with `toggling` set a busy part's status that
// toggles DQ6 forever. Its timer is a scripted clock: `ticks_per_access`
// ticks every `accesses_per_step` accesses.
class ScriptedBus : public HostBus {
public:
    explicit ScriptedBus(std::vector<uint8_t> reads) : reads_(std::move(reads)) {}
    uint8_t read(uint32_t address) override
    {
        uint8_t value = 0xCC;
        if (next_ < reads_.size())
            value = reads_[next_++];
        else if (toggling)
            value = (uint8_t)(toggle_base | ((accesses.size() & 1) ? 0x40 : 0));
        accesses.push_back(access('R', address, hex2(value).c_str(), interrupts_));
        return value;
    }
    uint64_t timer_ticks() override
    {
        ++timer_reads;
        return accesses.size() / accesses_per_step * ticks_per_access;
    }
    bool toggling = false;
    uint8_t toggle_base = 0;
    uint64_t ticks_per_access = 1;
    uint64_t accesses_per_step = 1;
    size_t timer_reads = 0;
    void write(uint32_t address, uint8_t value) override
    {
        accesses.push_back(access('W', address, hex2(value).c_str(), interrupts_));
    }
    void set_interrupt_flag(bool enabled) override { interrupts_ = enabled; }

    Script accesses;

private:
    std::vector<uint8_t> reads_;
    size_t next_ = 0;
    bool interrupts_ = true;
};

// The poll rule (flash/poll.h) read after read, on sequences no part of
// the simulated board gives (tests/scenarios/polls.txt holds both builds'
// loops to the ones it does): each ends on its verdict after its reads.
TEST(PollRule, EachSequenceEndsOnItsVerdictAfterItsReads)
{
    struct Pairs {
        std::vector<uint8_t> reads;
        int verdict;
    };
    // A byte program of 55, at most three passes.
    for (const Pairs& c : {
             Pairs{{0xC0, 0x80, 0xC0, 0x55}, POLL_DONE},  // status, status; status, data
             Pairs{{0xC0, 0x55}, POLL_DONE},              // the second read shows the data
             Pairs{{0xE0, 0x55}, POLL_DONE},              // DQ5, then the data: the second decides
             Pairs{{0xE0, 0xA0}, POLL_FAILED},            // DQ5, then status
             Pairs{{0xC0, 0xC0}, POLL_FAILED},            // no toggle, no data
             Pairs{{0x15, 0x15}, POLL_DONE},              // read mode with the data's bit 7
             Pairs{{0xC0, 0x80, 0xC0, 0x80, 0xC0, 0x80}, POLL_GOES_ON},
         }) {
        for (bool compact : {false, true}) {
            ScriptedBus bus(c.reads);
            attach_bus(&bus);
            select_segment(0x8000);
            int verdict = compact ? poll_pairs_compact(0x0010, 0x55, 3) : poll_pairs(0x0010, 0x55, 3);
            attach_bus(nullptr);
            EXPECT_EQ(verdict, c.verdict) << "reads from " << hex2(c.reads[0]) << (compact ? ", compact" : "");
            EXPECT_EQ(bus.accesses.size(), c.reads.size()) << "reads from " << hex2(c.reads[0]);
        }
    }
    struct Toggling {
        std::vector<uint8_t> reads;
        USHORT left;
    };
    // After a read of 40, at most four polls.
    for (const Toggling& c : {
             Toggling{{0x00, 0x40, 0x00, 0x40}, 0},  // every poll toggles DQ6
             Toggling{{0x00, 0x40, 0xFF}, 2},        // the erased byte ends it
             Toggling{{0x40}, 4},                    // no toggle: the first
             Toggling{{0x00, 0x60}, 3},              // a toggle with DQ5
             Toggling{{0x00, 0x20}, 3},              // DQ5 without a toggle
         }) {
        ScriptedBus bus(c.reads);
        attach_bus(&bus);
        select_segment(0x8000);
        BYTE status = 0;
        USHORT left = poll_toggling(0x0000, 0x40, 4, status);
        attach_bus(nullptr);
        EXPECT_EQ(left, c.left) << "reads ending " << hex2(c.reads.back());
        EXPECT_EQ(status, c.reads.back()) << "reads ending " << hex2(c.reads.back());
        EXPECT_EQ(bus.accesses.size(), c.reads.size()) << "reads ending " << hex2(c.reads.back());
    }
}

// ProgramByte's result is its final status read, made after unmasking:
// bit 7 of the byte there, whatever the cycle ended on.
TEST(ProgramByteResult, IsBit7OfTheFinalStatusRead)
{
    struct Case {
        uint8_t final_read;
        BOOL result;
    };
    // 55 programmed: erased, two toggling status reads, the data, then the
    // final read.
    for (const Case& c : {Case{0x55, 1}, Case{0x54, 1}, Case{0xD5, 0}, Case{0x80, 0}}) {
        ScriptedBus bus({0xFF, 0xC0, 0x80, 0xC0, 0x55, c.final_read});
        attach_bus(&bus);
        BOOL result = ProgramByte(0x90010, 0x55);
        attach_bus(nullptr);
        EXPECT_EQ(result, c.result) << "final read " << hex2(c.final_read);
        Script expected = {"R 90010 ff 1", "W 95555 aa 0", "W 92aaa 55 0", "W 95555 a0 0",
                           "W 90010 55 0", "R 90010 c0 0", "R 90010 80 0", "R 90010 c0 0",
                           "R 90010 55 0", "R 90010 " + hex2(c.final_read) + " 1"};
        EXPECT_EQ(bus.accesses, expected);
    }
}

TEST_F(FlashLayer, EraseWritesSixCyclesAndPollsTheSectorMasked)
{
    EXPECT_EQ(EraseSector(0xA0000), 1);
    size_t at = expect_script(trace(), 0, {
        "W a5555 aa 0", "W a2aaa 55 0", "W a5555 80 0",
        "W a5555 aa 0", "W a2aaa 55 0", "W a0000 30 0",
    });
    // Busy for 40 status reads, then the erased byte.
    for (int i = 0; i < 40; ++i)
        at = expect_script(trace(), at, {"R a0000 ?? 0"});
    at = expect_script(trace(), at, {"R a0000 ff 0"});
    EXPECT_EQ(at, trace().size());
    EXPECT_TRUE(board.interrupts_enabled());
    for (uint32_t a = 0xA0000; a < 0xB0000; ++a)
        ASSERT_EQ(board.flash.cells()[a - 0x80000], 0xFF) << std::hex << a;
    EXPECT_NE(board.flash.cells()[0x9FFFF - 0x80000], 0xFF) << "its neighbour is not erased";
}

TEST_F(FlashLayer, ProgramSectorRunsEveryCycleFromTheBankBase)
{
    erase_cells(0x80000);
    for (USHORT i = 0; i < 0x8000; ++i)
        SECTOR_DATA[i] = (BYTE)(i * 7);
    SECTOR_DATA[0] = 0x55;

    EXPECT_EQ(ProgramSector(0x88000), 1);
    size_t at = expect_script(trace(), 0, {"R 88000 ff 1"});
    for (uint32_t i = 0; i < 0x8000 && !HasFailure(); ++i)
        at = expect_script(trace(), at, program_cycle(0x80000, 0x88000 + i, SECTOR_DATA[i]));
    EXPECT_EQ(at, trace().size());
    EXPECT_TRUE(board.interrupts_enabled());
    EXPECT_EQ(board.flash.cells()[0x8FFFF - 0x80000], SECTOR_DATA[0x7FFF]);
}

TEST_F(FlashLayer, ProgramByteEndsWithAStatusReadUnmasked)
{
    erase_cells(0x90000);
    EXPECT_EQ(ProgramByte(0x90010, 0x55), 1);
    size_t at = expect_script(trace(), 0, {"R 90010 ff 1"});
    at = expect_script(trace(), at, program_cycle(0x90000, 0x90010, 0x55));
    at = expect_script(trace(), at, {"R 90010 55 1"});
    EXPECT_EQ(at, trace().size());
}

TEST_F(FlashLayer, RefusedAddressesMakeNoAccess)
{
    erase_cells(0x80000);
    struct Case {
        const char* operation;
        ULONG address;
    };
    const Case cases[] = {
        {"erase", 0x3FFFF},   {"erase", 0xF0000},   {"erase", 0x100000},
        {"program", 0x3FFFF}, {"program", 0xF0000}, {"program", 0xFFFF8000},
        {"program", 0x88001}, {"program", 0x8FFFF}, {"program", 0xE8001},
        {"byte", 0x3FFFF},    {"byte", 0xF0000},
    };
    for (const auto& c : cases) {
        std::string op = c.operation;
        BOOL result = op == "erase"     ? EraseSector(c.address)
                      : op == "program" ? ProgramSector(c.address)
                                        : ProgramByte(c.address, 0x55);
        EXPECT_EQ(result, 0) << op << " " << std::hex << c.address;
        EXPECT_TRUE(trace().empty()) << op << " " << std::hex << c.address;
        EXPECT_TRUE(board.interrupts_enabled());
        log.accesses.clear();
    }
    // The ends of the accepted range are worked on.
    for (ULONG address : {0x40000u, 0xEFFFFu}) {
        ProgramByte(address, 0x55);
        EXPECT_FALSE(trace().empty()) << std::hex << address;
        log.accesses.clear();
    }
}

TEST_F(FlashLayer, AProgramRunOnANonErasedByteWritesNothing)
{
    erase_cells(0x80000);
    board.flash.cells()[0] = 0xFE;
    EXPECT_EQ(ProgramSector(0x80000), 0);
    expect_script(trace(), 0, {"R 80000 fe 1"});
    EXPECT_EQ(trace().size(), 1u);
}

TEST_F(FlashLayer, AByteThatTimesOutIsResetAndTheRunGoesOnToFail)
{
    erase_cells(0x80000);
    std::fill(SECTOR_DATA, SECTOR_DATA + 0x8000, 0xAA);
    board.flash.faults.stuck_cells.push_back({0x0002, 0x00});
    board.flash.cells()[2] = 0x00;

    EXPECT_EQ(ProgramSector(0x80000), 0);
    size_t at = expect_script(trace(), 0, {"R 80000 ff 1"});
    at = expect_script(trace(), at, program_cycle(0x80000, 0x80000, 0xAA));
    at = expect_script(trace(), at, program_cycle(0x80000, 0x80001, 0xAA));
    at = expect_script(trace(), at, {"W 85555 aa 0", "W 82aaa 55 0", "W 85555 a0 0", "W 80002 aa 0"});
    // Status without DQ5 until the part gives up, then one read with DQ5
    // and one more to be sure, then the reset.
    at = testing_support::skip_polls(trace(), at, "R 80002 ?? 0");
    ASSERT_GE(at, 2u);
    EXPECT_EQ(trace()[at - 2].value & 0x20, 0x20);
    EXPECT_EQ(trace()[at - 1].value & 0xA0, 0x20);
    EXPECT_EQ(trace()[at - 3].value & 0x20, 0x00);
    at = expect_script(trace(), at, {"W 80000 f0 0"});
    at = expect_script(trace(), at, program_cycle(0x80000, 0x80003, 0xAA));
    EXPECT_TRUE(board.interrupts_enabled());
    EXPECT_EQ(board.flash.cells()[0x7FFF], 0xAA) << "every byte of the run is programmed";
}

// The board's clock times the waits: 250 ns an access without a CPU
// clock. A part that never finishes is given up once the timer, opened
// after the untimed polls, has counted past the bound, at the first check
// after it (a check every few polls), and not before.
TEST_F(FlashLayer, APartThatNeverFinishesIsGivenUpOnTheTimeBound)
{
    erase_cells(0xB0000);
    board.flash.faults.never_finishes = true;
    const uint64_t access_ps = board::NOMINAL_ACCESS_PS;
    auto ticks = [&](size_t accesses) { return board::pit_ticks(accesses * access_ps); };

    EXPECT_EQ(EraseSector(0xB0000), 0);
    size_t polls = trace().size() - 6 - 1;
    expect_script(trace(), trace().size() - 1, {"W b0000 f0 0"});
    ASSERT_GT(polls, ERASE_UNTIMED_POLLS);
    EXPECT_EQ((polls - ERASE_UNTIMED_POLLS) % ERASE_TIMER_EVERY, 0u);
    // Opened at the last untimed poll; past the bound at the last check,
    // within it at the check before.
    size_t opened = 6 + ERASE_UNTIMED_POLLS;
    EXPECT_GT(ticks(6 + polls) - ticks(opened), ERASE_TIME_LIMIT);
    EXPECT_LE(ticks(6 + polls - ERASE_TIMER_EVERY) - ticks(opened), ERASE_TIME_LIMIT);
    EXPECT_TRUE(board.interrupts_enabled());

    board.flash.power_on();
    log.accesses.clear();
    EXPECT_EQ(ProgramByte(0xB0001, 0x55), 0);
    // First-byte test, four cycles, two reads a pass, reset, final read.
    size_t passes = (trace().size() - 1 - 4 - 1 - 1) / 2;
    expect_script(trace(), trace().size() - 2, {"W b0000 f0 0", "R b0001 ?? 1"});
    ASSERT_GE(passes, 2u + PROGRAM_UNTIMED_PASSES + PROGRAM_TIMER_EVERY);
    size_t program_opened = 1 + 4 + 2 * (2 + PROGRAM_UNTIMED_PASSES);
    size_t last_check = 1 + 4 + 2 * passes;
    EXPECT_GT(ticks(last_check) - ticks(program_opened), PROGRAM_TIME_LIMIT);
    EXPECT_LE(ticks(last_check - 2 * PROGRAM_TIMER_EVERY) - ticks(program_opened), PROGRAM_TIME_LIMIT);
    EXPECT_TRUE(board.interrupts_enabled());
}

// The same bound on a scripted clock, as boards of different speeds would
// show it: the faster the polls against the timer, the more of them, and
// the wait ends at the first check whose count is past the bound. A
// count that only reaches the bound goes on; one that wrapped between
// checks still counts (the timer falls modulo 65536).
TEST(WaitBound, AnEraseThatToggleForeverEndsAtTheFirstCheckPastTheBound)
{
    struct Case {
        uint64_t ticks;
        uint64_t per_accesses;
        size_t checks;  // timer readings after it opened
    };
    // The tests' erase bound is 238 ticks (200 us); a check every 256 reads.
    ASSERT_EQ(ERASE_TIME_LIMIT, 238u);
    ASSERT_EQ(ERASE_TIMER_EVERY, 256u);
    const Case cases[] = {
        {1, 1, 1},      // 256 ticks between checks
        {1, 4, 4},      // 64 a check: 256 at the fourth
        {238, 256, 2},  // exactly the bound at the first check: one more
        {239, 256, 1},
        {1, 256, 239},  // a slow timer against fast polls
        {255, 1, 1},    // 65280 ticks between checks: short of a wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ticks) + " ticks every " + std::to_string(c.per_accesses) +
                     " accesses");
        ScriptedBus bus({});
        bus.toggling = true;
        bus.ticks_per_access = c.ticks;
        bus.accesses_per_step = c.per_accesses;
        attach_bus(&bus);
        BOOL result = EraseSector(0xB0000);
        attach_bus(nullptr);
        EXPECT_EQ(result, 0);
        size_t reads = ERASE_UNTIMED_POLLS + c.checks * ERASE_TIMER_EVERY;
        ASSERT_EQ(bus.accesses.size(), 6 + reads + 1);
        EXPECT_EQ(bus.accesses.back(), "W b0000 f0 0");
        EXPECT_EQ(bus.timer_reads, 1 + c.checks);
    }
}

TEST(WaitBound, AByteThatToggleForeverEndsAtTheFirstCheckPastTheBound)
{
    // The tests' byte bound is 23 ticks (20 us); a check every 8 passes,
    // the first after 16 passes past the first two.
    ASSERT_EQ(PROGRAM_TIME_LIMIT, 23u);
    ASSERT_EQ(PROGRAM_TIMER_EVERY, 8u);
    ASSERT_EQ(PROGRAM_UNTIMED_PASSES, 16u);
    struct Case {
        uint64_t ticks;
        uint64_t per_accesses;
        size_t checks;
    };
    const Case cases[] = {
        {1, 1, 2},   // 16 ticks a check
        {3, 2, 1},   // 24
        {23, 16, 2}, // exactly the bound
        {1, 16, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ticks) + " ticks every " + std::to_string(c.per_accesses) +
                     " accesses");
        // Erased; then busy on 55: DQ7 set, DQ6 toggling.
        ScriptedBus bus({0xFF});
        bus.toggling = true;
        bus.toggle_base = 0x80;
        bus.ticks_per_access = c.ticks;
        bus.accesses_per_step = c.per_accesses;
        attach_bus(&bus);
        BOOL result = ProgramByte(0x90010, 0x55);
        attach_bus(nullptr);
        EXPECT_EQ(result, 0);
        // The two passes of the cycle, then the untimed ones; the timer
        // opened after them, and checked after every few passes.
        size_t passes = 2 + PROGRAM_UNTIMED_PASSES + c.checks * PROGRAM_TIMER_EVERY;
        ASSERT_EQ(bus.accesses.size(), 1 + 4 + 2 * passes + 1 + 1);
        EXPECT_EQ(bus.accesses[bus.accesses.size() - 2], "W 90000 f0 0");
        EXPECT_EQ(bus.timer_reads, 1 + c.checks);
    }
}

// DQ5 and the data may change together: a real part that ends its erase
// on the read that shows DQ5 reads erased at the next. That erase is done;
// one whose next read is not erased is not.
TEST(EraseStatus, TheReadAfterDq5JudgesTheErase)
{
    struct Case {
        uint8_t after_dq5;
        BOOL result;
    };
    for (const Case& c : {Case{0xFF, 1}, Case{0x20, 0}, Case{0xFE, 0}}) {
        SCOPED_TRACE("after DQ5: " + hex2(c.after_dq5));
        // Busy (DQ7 0, DQ6 toggling), then DQ5 with DQ6 toggled again.
        ScriptedBus bus({0x08, 0x48, 0x28, c.after_dq5});
        attach_bus(&bus);
        BOOL result = EraseSector(0xA0000);
        attach_bus(nullptr);
        EXPECT_EQ(result, c.result);
        Script expected = {"W a5555 aa 0", "W a2aaa 55 0", "W a5555 80 0", "W a5555 aa 0",
                           "W a2aaa 55 0", "W a0000 30 0", "R a0000 08 0", "R a0000 48 0",
                           "R a0000 28 0", "R a0000 " + hex2(c.after_dq5) + " 0"};
        if (!c.result)
            expected.push_back("W a0000 f0 0");
        EXPECT_EQ(bus.accesses, expected);
        EXPECT_EQ(bus.timer_reads, 0u);
    }
}

// Status reads of a part at work, whose value depends on its history.
Script polls(uint32_t address, size_t count)
{
    return Script(count, access('R', address, "??", 0));
}

Script operator+(Script a, const Script& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Script erase_cycles(uint32_t sector)
{
    uint32_t bank = sector & 0xF0000;
    return {access('W', bank + 0x5555, "aa", 0), access('W', bank + 0x2AAA, "55", 0),
            access('W', bank + 0x5555, "80", 0), access('W', bank + 0x5555, "aa", 0),
            access('W', bank + 0x2AAA, "55", 0), access('W', sector, "30", 0)};
}

Script byte_cycles(uint32_t target, uint8_t data)
{
    uint32_t bank = target & 0xF0000;
    return {access('W', bank + 0x5555, "aa", 0), access('W', bank + 0x2AAA, "55", 0),
            access('W', bank + 0x5555, "a0", 0), access('W', target, hex2(data).c_str(), 0)};
}

// A working part of any speed: busy for `busy` status reads, then the data.
// The byte is done at the first pass whose second read shows the data,
// but only once a pass has shown the part busy; a part that is still busy
// after the last pass fails on the time bound, at as many status reads as
// a part that never finishes.
TEST_F(FlashLayer, APartOfAnySpeedIsPolledToTheFirstPassThatShowsTheData)
{
    erase_cells(0x90000);
    board.flash.faults.never_finishes = true;
    ProgramByte(0x90010, 0x55);
    // Status reads of a byte that never finishes: all but the first-byte
    // test, four cycles, the reset and the final read.
    const uint32_t bound = (uint32_t)trace().size() - 1 - 4 - 1 - 1;
    ASSERT_GT(bound, 2u * (2 + PROGRAM_UNTIMED_PASSES));
    struct Case {
        uint32_t busy;
        BOOL result;
        size_t reads;  // status reads until the cycle ends
    };
    const Case cases[] = {
        {1, 0, 2},  // the data in the first pass: never shown busy
        {2, 1, 4},
        {3, 1, 4},  // the default timing
        {4, 1, 6},
        {5, 1, 6},
        {6, 1, 8},
        {bound - 2, 1, bound},
        {bound - 1, 1, bound},  // the data at the last read of the last pass
        {bound, 0, bound},      // one read too slow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("busy for " + std::to_string(c.busy) + " reads");
        board::Board fresh(1);
        board = fresh;
        board.set_trace(&log);
        board.flash.timing.program_reads = c.busy;
        erase_cells(0x90000);
        log.accesses.clear();
        EXPECT_EQ(ProgramByte(0x90010, 0x55), c.result);
        Script expected = Script{"R 90010 ff 1"} + byte_cycles(0x90010, 0x55) +
                          polls(0x90010, c.reads) +
                          (c.result ? Script{} : Script{"W 90000 f0 0"});
        size_t at = expect_script(trace(), 0, expected);
        const size_t first_poll = 1 + 4;
        for (size_t i = 0; i < c.reads; ++i)
            EXPECT_EQ(trace()[first_poll + i].value == 0x55, i >= c.busy) << "status read " << i;
        EXPECT_EQ(expect_script(trace(), at, {"R 90010 ?? 1"}), trace().size());
        EXPECT_TRUE(board.interrupts_enabled());
    }
}

// The toggle rule on the part itself: busy, it toggles DQ6 on every read,
// also once it has timed out; in read mode it gives the same byte twice.
TEST_F(FlashLayer, ThePartTogglesDq6OnlyWhileBusy)
{
    board.flash.faults.stuck_cells.push_back({0x30000, 0x00});
    const std::pair<uint32_t, BYTE> erase[] = {{0xB5555, 0xAA}, {0xB2AAA, 0x55}, {0xB5555, 0x80},
                                               {0xB5555, 0xAA}, {0xB2AAA, 0x55}, {0xB0000, 0x30}};
    for (const auto& [address, value] : erase)
        board.write(address, value);
    BYTE previous = board.read(0xB0000);
    for (uint32_t i = 0; i < board.flash.timing.erase_reads + 4; ++i) {
        BYTE status = board.read(0xB0000);
        EXPECT_EQ((status ^ previous) & DQ6, DQ6) << "read " << i;
        previous = status;
    }
    EXPECT_EQ(previous & 0x20, 0x20) << "timed out by now";
    board.write(0xB0000, 0xF0);
    EXPECT_EQ(board.read(0xB0010), board.read(0xB0010)) << "read mode";
}

// Every way a part can fail to do its work, and what the layer then does:
// the exact accesses, the result, and interrupts enabled again. None but a
// part that toggles forever reaches the time bound.
TEST_F(FlashLayer, APartThatIsNotWorkingIsGivenUpWithinAFewReads)
{
    const uint32_t timeout = board.flash.timing.timeout_reads;
    // A part that toggles forever, on the board clock, 250 ns a read: the
    // status reads until the bound (APartThatNeverFinishesIsGivenUpOnTheTimeBound).
    size_t erase_bound = 0, byte_bound = 0;
    {
        board::Board b(1);
        b.flash.faults.never_finishes = true;
        board::TraceLog t;
        b.set_trace(&t);
        board::BoardBus on(b);
        attach_bus(&on);
        EraseSector(0xB0000);
        erase_bound = t.accesses.size() - 6 - 1;
        b.flash.power_on();
        for (uint32_t a = 0xB0000; a < 0xB0010; ++a)
            b.flash.cells()[a - 0x80000] = 0xFF;
        t.accesses.clear();
        ProgramByte(0xB0001, 0x55);
        byte_bound = t.accesses.size() - 1 - 4 - 1 - 1;
        attach_bus(&bus);
    }
    const uint32_t erase_busy = board.flash.timing.erase_reads;
    struct Case {
        const char* name;
        void (*fit)(board::Board&);
        char operation;  // 'e' EraseSector, 'b' ProgramByte(address, 0x55), 's' ProgramSector
        ULONG address;
        BOOL result;
        Script accesses;  // the first accesses: all of them, but for ProgramSector
        size_t total = 0;  // ProgramSector: how many accesses in all
    };
    const Case cases[] = {
        {"a stuck cell fails the erase on DQ5",
         [](board::Board& b) { b.flash.faults.stuck_cells.push_back({0x30010, 0x00}); }, 'e',
         0xB0000, 0,
         erase_cycles(0xB0000) + polls(0xB0000, erase_busy + 2) + Script{"W b0000 f0 0"}},
        {"a stuck cell fails the byte on DQ5",
         [](board::Board& b) { b.flash.faults.stuck_cells.push_back({0x30001, 0xFF}); }, 'b',
         0xB0001, 0,
         Script{"R b0001 ff 1"} + byte_cycles(0xB0001, 0x55) + polls(0xB0001, timeout + 2) +
             Script{"W b0000 f0 0", "R b0001 ?? 1"}},
        {"a sector that ignores commands, its first byte with DQ5 clear",
         [](board::Board& b) {
             b.flash.faults.ignores_commands[3] = true;
             b.flash.cells()[0x30000] = 0x12;
         },
         'e', 0xB0000, 0, erase_cycles(0xB0000) + Script{"R b0000 12 0", "R b0000 12 0", "W b0000 f0 0"}},
        {"a sector that ignores commands, its first byte with DQ5 set",
         [](board::Board& b) {
             b.flash.faults.ignores_commands[3] = true;
             b.flash.cells()[0x30000] = 0x32;
         },
         'e', 0xB0000, 0, erase_cycles(0xB0000) + Script{"R b0000 32 0", "R b0000 32 0", "W b0000 f0 0"}},
        {"a sector that ignores commands and reads erased",
         [](board::Board& b) {
             b.flash.faults.ignores_commands[3] = true;
             b.flash.cells()[0x30000] = 0xFF;
         },
         'e', 0xB0000, 0, erase_cycles(0xB0000) + Script{"R b0000 ff 0", "W b0000 f0 0"}},
        {"a sector that ignores the program command",
         [](board::Board& b) { b.flash.faults.ignores_commands[3] = true; }, 'b', 0xB0001, 0,
         Script{"R b0001 ff 1"} + byte_cycles(0xB0001, 0x55) +
             Script{"R b0001 ff 0", "R b0001 ff 0", "W b0000 f0 0", "R b0001 ff 1"}},
        {"a sector that ignores commands, a byte holding the complement of bit 7",
         [](board::Board& b) {
             b.flash.faults.ignores_commands[3] = true;
             b.flash.cells()[0x30001] = 0x12;
         },
         's', 0xB0000, 0,
         Script{"R b0000 ff 1"} + byte_cycles(0xB0000, 0xAA) +
             Script{"R b0000 ff 0", "R b0000 ff 0", "W b0000 f0 0"} + byte_cycles(0xB0001, 0xAA) +
             Script{"R b0001 12 0", "R b0001 12 0", "W b0000 f0 0"} + byte_cycles(0xB0002, 0xAA),
         1 + 0x8000 * (4 + 2 + 1)},
        {"a bad read at the sector address, low bit",
         [](board::Board& b) { b.bad_reads.push_back({0xB0000, 0x01}); }, 'e', 0xB0000, 0,
         erase_cycles(0xB0000) + polls(0xB0000, erase_busy) +
             Script{"R b0000 fe 0", "R b0000 fe 0", "W b0000 f0 0"}},
        {"a bad read at the sector address, DQ5",
         [](board::Board& b) { b.bad_reads.push_back({0xB0000, 0x20}); }, 'e', 0xB0000, 0,
         erase_cycles(0xB0000) + polls(0xB0000, 2) + Script{"W b0000 f0 0"}},
        {"no device: the erase", [](board::Board& b) { b.flash_fitted = false; }, 'e', 0xB0000, 0,
         erase_cycles(0xB0000) + Script{"R b0000 ff 0", "W b0000 f0 0"}},
        {"no device: a byte", [](board::Board& b) { b.flash_fitted = false; }, 'b', 0xB0001, 0,
         Script{"R b0001 ff 1"} + byte_cycles(0xB0001, 0x55) +
             Script{"R b0001 ff 0", "R b0001 ff 0", "W b0000 f0 0", "R b0001 ff 1"}},
        {"RAM in place of flash: the erase", [](board::Board&) {}, 'e', 0x40000, 0,
         erase_cycles(0x40000) + Script{"R 40000 30 0", "R 40000 30 0", "W 40000 f0 0"}},
        {"RAM in place of flash: a byte",
         [](board::Board& b) { b.write(0x40001, 0xFF); }, 'b', 0x40001, 0,
         Script{"R 40001 ff 1"} + byte_cycles(0x40001, 0x55) +
             Script{"R 40001 55 0", "R 40001 55 0", "W 40000 f0 0", "R 40001 55 1"}},
        {"a part that never finishes: the erase",
         [](board::Board& b) { b.flash.faults.never_finishes = true; }, 'e', 0xB0000, 0,
         erase_cycles(0xB0000) + polls(0xB0000, erase_bound) + Script{"W b0000 f0 0"}},
        {"a part that never finishes: a byte",
         [](board::Board& b) { b.flash.faults.never_finishes = true; }, 'b', 0xB0001, 0,
         Script{"R b0001 ff 1"} + byte_cycles(0xB0001, 0x55) +
             polls(0xB0001, byte_bound) + Script{"W b0000 f0 0", "R b0001 ?? 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board::Board fresh(1);
        board = fresh;
        board.set_trace(&log);
        erase_cells(0xB0000);
        std::fill(SECTOR_DATA, SECTOR_DATA + 0x8000, 0xAA);
        c.fit(board);
        log.accesses.clear();
        BOOL result = c.operation == 'e'   ? EraseSector(c.address)
                      : c.operation == 's' ? ProgramSector(c.address)
                                           : ProgramByte(c.address, 0x55);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(expect_script(trace(), 0, c.accesses), c.accesses.size());
        EXPECT_EQ(trace().size(), c.total ? c.total : c.accesses.size());
        EXPECT_TRUE(board.interrupts_enabled());
    }
}

TEST_F(FlashLayer, WhatAnswersAtOnceIsNotAFlashPart)
{
    // An empty socket reads 0xFF, RAM reads back what was written: neither
    // ever shows the part busy, so neither may pass for a finished erase
    // or program.
    board.flash_fitted = false;
    EXPECT_EQ(EraseSector(0x80000), 0);
    EXPECT_EQ(ProgramSector(0x80000), 0);
    EXPECT_EQ(ProgramByte(0x80000, 0xAA), 0);

    // 0x40000 is accepted and is plain RAM on this board.
    board.write(0x40000, 0xFF);
    EXPECT_EQ(ProgramByte(0x40000, 0x55), 0);
    EXPECT_EQ(EraseSector(0x40000), 0);
    EXPECT_TRUE(board.interrupts_enabled());
}

}  // namespace
