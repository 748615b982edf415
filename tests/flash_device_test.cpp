// The flash part on its own, driven with raw bus cycles at device offsets.
#include <gtest/gtest.h>

#include "board.h"
#include "flash_device.h"

namespace {

using board::FlashDevice;

// Bits of the status byte that a busy part gives in place of data: DQ7 is the complement of the
// data's bit 7, DQ6 toggles on each read, DQ5 reports a timeout, DQ3 an erase under way, and DQ2
// toggles for the sector being erased.
const uint8_t DQ7 = 0x80, DQ6 = 0x40, DQ5 = 0x20, DQ3 = 0x08, DQ2 = 0x04;

// The two cycles that must precede a command. The bank is simply added to the command addresses,
// so a test can send them through another part of the device.
void unlock(FlashDevice& part, uint32_t bank = 0)
{
    part.write(bank + 0x5555, 0xAA);
    part.write(bank + 0x2AAA, 0x55);
}

// Sends the four cycles of a byte program and returns with the part still busy; the caller must
// read, usually through wait, before the data shows.
void program(FlashDevice& part, uint32_t offset, uint8_t data)
{
    unlock(part);
    part.write(0x5555, 0xA0);
    part.write(offset, data);
}

// Sends the six cycles of a sector erase without waiting for the end. Only the last cycle goes to
// the sector itself; the bank shifts just the command cycles before it.
void erase(FlashDevice& part, uint32_t sector, uint32_t bank = 0)
{
    unlock(part, bank);
    part.write(bank + 0x5555, 0x80);
    unlock(part, bank);
    part.write(sector, 0x30);
}

// Reads until the part is back in read mode; gives how many reads it took.
int wait(FlashDevice& part, uint32_t offset, int limit = 1000)
{
    // The limit keeps a part that never returns to read mode from hanging the test, so a result
    // equal to the limit is how callers recognise one that is still busy. A result of 0 means that
    // it was not busy at all.
    int reads = 0;
    while (!part.in_read_mode() && reads < limit) {
        part.read(offset);
        ++reads;
    }
    return reads;
}

TEST(FlashDevice, ProgrammingOnlyPullsBitsToZero)
{
    // 0xA5 over 0x55 asks bits 7 and 5 to rise: the part cannot verify the
    // byte, times out, and after the reset holds 0x55 AND 0xA5.
    FlashDevice part;
    program(part, 0x100, 0x55);
    wait(part, 0x100);
    program(part, 0x100, 0xA5);
    EXPECT_EQ(wait(part, 0x100), 1000) << "still busy: timed out";
    EXPECT_EQ(part.read(0x100) & DQ5, DQ5);
    // Once timed out, the part does accept the reset, which here needs no unlock before it.
    // Without it the next read would still give status.
    part.write(0x5555, 0xF0);
    EXPECT_EQ(part.read(0x100), 0x05);
}

TEST(FlashDevice, TheDataCycleMayBeAnyByte)
{
    FlashDevice part;
    program(part, 0x200, 0xF0);  // data, not the reset command
    // Had F0 been taken as a reset, the part would already be in read mode and wait would give 0.
    EXPECT_GT(wait(part, 0x200), 0);
    EXPECT_EQ(part.read(0x200), 0xF0);
}

TEST(FlashDevice, ProgramShowsStatusForSeveralReadsThenData)
{
    FlashDevice part;
    program(part, 0x1234, 0x55);
    uint8_t first = part.read(0x1234);
    uint8_t second = part.read(0x1234);
    // Bit 7 of 0x55 is 0, so its complement reads 1 while the part is busy.
    EXPECT_EQ(first & DQ7, DQ7) << "DQ7 is the complement of the data's bit 7";
    EXPECT_EQ((first ^ second) & DQ6, DQ6) << "DQ6 toggles on every read";
    EXPECT_EQ(first & DQ5, 0);
    EXPECT_GT(wait(part, 0x1234), 0) << "still busy after two reads";
    EXPECT_EQ(part.read(0x1234), 0x55);
}

TEST(FlashDevice, EraseTouchesOnlyItsSectorAndOnlyWhenFinished)
{
    FlashDevice part;
    // Cells start at 00 so that erased bytes, which read FF, stand out from untouched ones.
    std::fill(part.cells().begin(), part.cells().end(), 0x00);
    erase(part, 0x20000);
    uint8_t busy = part.read(0x20000);
    // An erase works towards FF, whose bit 7 is 1, so DQ7 reads 0 until it ends.
    EXPECT_EQ(busy & (DQ7 | DQ3), DQ3) << "erasing: DQ7 0, DQ3 set";
    EXPECT_GT(wait(part, 0x20000), 3);
    EXPECT_EQ(part.erase_cycles[2], 1u);
    // Both edges of the sector and the byte beyond each: 1FFFF and 30000 must keep their 00.
    for (uint32_t offset : {0x1FFFFu, 0x20000u, 0x2FFFFu, 0x30000u}) {
        uint8_t expected = offset >= 0x20000 && offset <= 0x2FFFF ? 0xFF : 0x00;
        EXPECT_EQ(part.read(offset), expected) << std::hex << offset;
    }
}

TEST(FlashDevice, Dq2TogglesOnlyOnReadsInsideTheErasingSector)
{
    FlashDevice part;
    erase(part, 0x20000);
    // A braced list is evaluated from left to right, so these are three reads in that order. The
    // middle one is at the sector's far end, as DQ2 must toggle anywhere inside the sector.
    uint8_t inside[3] = {part.read(0x20000), part.read(0x2FFFF), part.read(0x20000)};
    EXPECT_NE(inside[0] & DQ2, inside[1] & DQ2);
    EXPECT_NE(inside[1] & DQ2, inside[2] & DQ2);
    uint8_t outside[2] = {part.read(0x10000), part.read(0x30000)};
    EXPECT_EQ(outside[0] & DQ2, 0);
    EXPECT_EQ(outside[1] & DQ2, 0);
    // Compared with the last read inside the sector: the two reads outside must not have advanced
    // DQ2, or an even number of extra toggles would spoil the sequence.
    EXPECT_NE(inside[2] & DQ2, part.read(0x20000) & DQ2) << "reads elsewhere leave the toggle";
    for (uint8_t s : {inside[0], inside[1], outside[0], outside[1]})
        EXPECT_EQ(s & DQ3, DQ3);
}

TEST(FlashDevice, CommandsDecodeOnA14ToA0Only)
{
    // 0x5555 and 0x2AAA seen through bank 3 and with A15 set still unlock.
    FlashDevice part;
    std::fill(part.cells().begin(), part.cells().end(), 0x00);
    // Through 0x38000 the command addresses become 3D555 and 3AAAA; their low 15 bits are still
    // 5555 and 2AAA. The sector comes from the last cycle alone, so sector 1 is erased although
    // the commands went through bank 3.
    erase(part, 0x10000, 0x38000);
    wait(part, 0x10000);
    EXPECT_EQ(part.read(0x10000), 0xFF);
    EXPECT_EQ(part.erase_cycles[1], 1u);
}

TEST(FlashDevice, AWrongCycleReturnsToReadMode)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint8_t>> cycles;
    };
    // Every sequence breaks off at a different step. The erase case puts its 30 where the second
    // unlock cycle belongs.
    const Case cases[] = {
        {"wrong first address", {{0x5554, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}}},
        {"wrong second byte", {{0x5555, 0xAA}, {0x2AAA, 0x56}, {0x5555, 0xA0}}},
        {"unknown command", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x77}}},
        {"erase without second unlock", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x1234, 0x30}}},
        {"reset in the middle", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xF0}}},
    };
    for (const auto& c : cases) {
        FlashDevice part;
        // An erased cell would show the closing 00 write if the part wrongly took it as program
        // data.
        part.cells()[0x1234] = 0xFF;
        for (auto [offset, value] : c.cycles)
            part.write(offset, value);
        // The data write that would program after a good sequence.
        part.write(0x1234, 0x00);
        EXPECT_TRUE(part.in_read_mode()) << c.name;
        EXPECT_EQ(part.read(0x1234), 0xFF) << c.name;
    }
}

TEST(FlashDevice, AStuckCellTimesOutAndHoldsStatusUntilReset)
{
    FlashDevice part;
    part.stick_cell(0x42, 0x00);
    program(part, 0x42, 0xAA);
    // Counts the reads without DQ5; the read that first shows it ends the loop uncounted.
    int reads = 0;
    while (!(part.read(0x42) & DQ5) && reads < 1000)
        ++reads;
    ASSERT_LT(reads, 1000) << "DQ5 rises";
    // AA has bit 7 set, so DQ7 stays 0 while DQ5 is 1.
    EXPECT_EQ(part.read(0x42) & (DQ7 | DQ5), DQ5) << "held: still the complement of bit 7";
    EXPECT_EQ(part.read(0x42) & DQ5, DQ5);
    part.write(0x42, 0xAA);  // not the reset command
    EXPECT_FALSE(part.in_read_mode());
    // The reset is sent to address 0, not to the failed byte, and still works: its address does
    // not matter here.
    part.write(0x0, 0xF0);
    EXPECT_TRUE(part.in_read_mode());
    EXPECT_EQ(part.read(0x42), 0x00);
}

TEST(FlashDevice, ProgrammingARaisedBitTimesOut)
{
    FlashDevice part;
    // Programming FF over 0F asks bits 4 to 7 to rise from 0 to 1, which only an erase can do, so
    // the verify never succeeds.
    part.cells()[0x7] = 0x0F;
    program(part, 0x7, 0xFF);
    int reads = 0;
    while (!(part.read(0x7) & DQ5) && reads < 1000)
        ++reads;
    EXPECT_LT(reads, 1000);
}

TEST(FlashDevice, ASectorThatIgnoresCommandsKeepsItsData)
{
    FlashDevice part;
    // The index is the 64 KB sector number: offset 0x10000 lies in sector 1. The part must not
    // even go busy, and the erase count must stay at 0.
    part.faults.ignores_commands[1] = true;
    part.cells()[0x10000] = 0x12;
    erase(part, 0x10000);
    EXPECT_TRUE(part.in_read_mode());
    EXPECT_EQ(part.read(0x10000), 0x12);
    EXPECT_EQ(part.erase_cycles[1], 0u);
}

TEST(FlashDevice, APartThatNeverFinishesNeverRaisesDq5)
{
    FlashDevice part;
    part.faults.never_finishes = true;
    program(part, 0x10, 0x00);
    // The data is 00, so DQ7 reads 1 while busy; masking with DQ5 as well checks in one comparison
    // that no timeout is ever reported. ASSERT stops at the first wrong read instead of reporting
    // thousands.
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(part.read(0x10) & (DQ7 | DQ5), DQ7) << "read " << i;
    part.write(0, 0xF0);
    // Unlike a part that has timed out, one whose algorithm still runs stays busy through the
    // reset.
    EXPECT_FALSE(part.in_read_mode()) << "a running algorithm ignores reset";
}

// The board's fault rules, as boardsim and the scenarios use them.
using board::Board;
using board::Fault;
using Kind = board::Fault::Kind;

// Reduces the fault list to kind and address, in list order, so that one comparison checks both
// order and the addresses kept.
std::vector<std::pair<Kind, uint32_t>> kinds_and_addresses(const Board& b)
{
    std::vector<std::pair<Kind, uint32_t>> list;
    for (const auto& fault : b.faults())
        list.push_back({fault.kind, fault.address});
    return list;
}

TEST(BoardFaults, AStuckCellHoldsItsValueAtOnceAndReplacesAnEarlierOne)
{
    Board b;
    b.add_fault({Kind::StuckCell, 0x80100, 0x12});
    b.add_fault({Kind::StuckCell, 0x90010, 0x00});
    b.add_fault({Kind::StuckCell, 0x80100, 0x34});
    // The cell reads its stuck value without any program or erase having run.
    EXPECT_EQ(b.read(0x80100), 0x34);
    EXPECT_EQ(b.read(0x90010), 0x00);
    ASSERT_EQ(b.faults().size(), 2u);
    EXPECT_EQ(b.faults()[0].address, 0x90010u);
    EXPECT_EQ(b.faults()[1].address, 0x80100u) << "the later one last";
    EXPECT_EQ(b.faults()[1].value, 0x34);
}

TEST(BoardFaults, ABadReadReplacesAnEarlierOneAndFlipsOnlyTheBus)
{
    Board b;
    b.battery[0x3E8] = 0x0F;
    b.add_fault({Kind::BadRead, 0x303E8, 0x01});
    b.add_fault({Kind::BadRead, 0x303E8, 0x80});
    // The stored 0F with bit 7 flipped reads 8F. Had the earlier flip stayed too, the read would
    // give 8E.
    EXPECT_EQ(b.read(0x303E8), 0x8F);
    EXPECT_EQ(b.battery[0x3E8], 0x0F);
    ASSERT_EQ(b.faults().size(), 1u);
    EXPECT_EQ(b.faults()[0].value, 0x80);
}

TEST(BoardFaults, ListedInTheOrderOfFaultList)
{
    Board b;
    b.add_fault({Kind::BadRead, 0x80005, 0x01});
    b.add_fault({Kind::StuckCell, 0xB0000, 0x00});
    b.add_fault({Kind::IgnoreCommands, 0xA1234});
    b.add_fault({Kind::IgnoreCommands, 0x8FFFF});
    b.add_fault({Kind::NeverFinishes});
    b.add_fault({Kind::NoDevice});
    // The list is grouped by kind, whatever the order of adding. Faults of the whole part have
    // address 0, and ignore-commands shows the start of its sector: A1234 becomes A0000 and 8FFFF
    // becomes 80000, listed in ascending order.
    const std::vector<std::pair<Kind, uint32_t>> expected = {
        {Kind::NoDevice, 0},        {Kind::NeverFinishes, 0},   {Kind::IgnoreCommands, 0x80000},
        {Kind::IgnoreCommands, 0xA0000}, {Kind::StuckCell, 0xB0000}, {Kind::BadRead, 0x80005}};
    EXPECT_EQ(kinds_and_addresses(b), expected);
}

TEST(BoardFaults, RefusedWhereTheKindCannotBeAndLeftUnchanged)
{
    struct Case {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {
        {"stuck cell below the flash", {Kind::StuckCell, 0x7FFFF, 0}},
        {"stuck cell above the flash", {Kind::StuckCell, 0xC0000, 0}},
        {"ignore-commands outside the flash", {Kind::IgnoreCommands, 0x30000, 0}},
        {"bad read above 1 MB", {Kind::BadRead, 0x100000, 1}},
        {"bad read flipping no bit", {Kind::BadRead, 0x30000, 0}},
    };
    for (const auto& c : cases) {
        Board b;
        // A copy taken beforehand, since a refused stuck cell must not have changed the flash on
        // its way to the exception.
        auto cells = b.flash.cells();
        EXPECT_THROW(b.add_fault(c.fault), board::FaultError) << c.name;
        EXPECT_TRUE(b.faults().empty()) << c.name;
        EXPECT_EQ(b.flash.cells(), cells) << c.name;
    }
}

TEST(BoardFaults, AFullListTakesNoMoreButStillReplaces)
{
    Board b;
    // Bad reads hold bus addresses but stuck cells hold offsets into the flash, so k = 0 means
    // 00000 in one list and 80000 in the other. The refusals below need 90000 to be in neither
    // list, which holds while MAX_FAULTS is at most 0x10000.
    for (uint32_t k = 0; k < board::MAX_FAULTS; ++k) {  // filled directly: quicker
        b.bad_reads.push_back({k, 0x01});
        b.flash.faults.stuck_cells.push_back({k, 0x00});
    }
    uint8_t before = b.read(0x90000);
    EXPECT_THROW(b.add_fault({Kind::StuckCell, 0x90000, 0x00}), board::FaultError);
    EXPECT_THROW(b.add_fault({Kind::BadRead, 0x90000, 0x01}), board::FaultError);
    EXPECT_EQ(b.read(0x90000), before) << "a refused stuck cell sets nothing";
    EXPECT_EQ(b.faults().size(), 2 * board::MAX_FAULTS);
    // Both addresses are already listed (k = 0), so these replace entries and the lists keep their
    // length. The limit applies to each list by itself, hence the total of twice MAX_FAULTS.
    b.add_fault({Kind::StuckCell, 0x80000, 0x55});
    b.add_fault({Kind::BadRead, 0, 0x02});
    EXPECT_EQ(b.faults().size(), 2 * board::MAX_FAULTS);
}

// A bad read is looked up by its address: each change of the list shows
// at the next read, however it was made (a flip replaced in place, the
// list cleared, filled directly, a copy of the board changed).
TEST(BoardFaults, EachChangeOfTheBadReadsShowsAtTheNextRead)
{
    Board b;
    b.write(0x30010, 0x0F);
    const uint32_t at = 0x30010;
    EXPECT_EQ(b.read(at), 0x0F);
    b.add_fault({Kind::BadRead, at, 0x01});
    // The flips apply to the stored 0F: 01 gives 0E, 80 gives 8F, 02 in the copy gives 0D, and 10
    // with 20 gives 3F.
    EXPECT_EQ(b.read(at), 0x0E);
    b.add_fault({Kind::BadRead, at, 0x80});  // replaced: the same length
    EXPECT_EQ(b.read(at), 0x8F);
    EXPECT_EQ(b.read(at + 1), b.battery[0x11]);
    // The copy must look up its own list: a lookup shared with the original would make one of the
    // two reads below wrong.
    Board copy = b;
    copy.add_fault({Kind::BadRead, at, 0x02});
    EXPECT_EQ(copy.read(at), 0x0D);
    EXPECT_EQ(b.read(at), 0x8F);
    b.clear_faults();
    EXPECT_EQ(b.read(at), 0x0F);
    b.bad_reads.push_back({at, 0x10});
    b.bad_reads.push_back({at, 0x20});  // twice: both flip, as a list would
    EXPECT_EQ(b.read(at), 0x3F);
}

TEST(BoardFaults, ClearRefitsThePartAndKeepsTheCells)
{
    Board b;
    b.add_fault({Kind::StuckCell, 0x80100, 0x12});
    b.add_fault({Kind::NoDevice});
    b.add_fault({Kind::NeverFinishes});
    b.add_fault({Kind::IgnoreCommands, 0x90000});
    b.add_fault({Kind::BadRead, 0x30000, 0x01});
    b.clear_faults();
    EXPECT_TRUE(b.faults().empty());
    EXPECT_TRUE(b.flash_fitted);
    // Clearing removes the fault but not its effect on the cell, which keeps the 12 that the stuck
    // cell put there.
    EXPECT_EQ(b.read(0x80100), 0x12);
}

// Flash accesses with interrupts enabled while the part is in a command
// sequence or busy, counted by the board.
TEST(BoardFaults, UnmaskedCommandAccessesAreCountedByTheBoard)
{
    using Cycles = std::vector<std::pair<uint32_t, int>>;  // address, value (-1: a read)
    const Cycles program = {{0x85555, 0xAA}, {0x82AAA, 0x55}, {0x85555, 0xA0}, {0x80010, 0x00}};
    const uint32_t reads = board::DeviceTiming{}.program_reads + 1;  // status reads, then data
    Cycles program_and_wait = program;
    // Two reads more than the program needs: they fall in read mode and must not be counted.
    for (uint32_t k = 0; k < reads + 2; ++k)
        program_and_wait.push_back({0x80010, -1});
    // A part that never finishes: the wait ends at the reset the driver
    // gives it, and what it reads afterwards is no command's.
    Cycles given_up = program;
    for (int k = 0; k < 3; ++k)
        given_up.push_back({0x80010, -1});
    given_up.push_back({0x80000, 0xF0});
    for (int k = 0; k < 5; ++k)
        given_up.push_back({0x80010, -1});
    struct Case {
        const char* name;
        bool enabled;
        bool fitted;
        Cycles cycles;
        uint64_t expected;
        bool never_finishes = false;
    };
    // Only accesses to the flash count, and only from the first valid unlock cycle on. The cycle
    // that breaks or resets a sequence still counts, as the part was in it: AA then 12 gives 2. In
    // the RAM case just the first and last of the four accesses reach the flash. F0 as program
    // data is the fourth cycle and no reset, so the read after it makes 5.
    const Case cases[] = {
        {"a program with interrupts on", true, true, program_and_wait, 4 + reads},
        {"the same masked", false, true, program_and_wait, 0},
        {"no part fitted", true, false, program_and_wait, 0},
        {"reads in read mode", true, true, {{0x80000, -1}, {0xBFFFF, -1}}, 0},
        {"a cycle that does not unlock", true, true, {{0x85554, 0xAA}, {0x80000, -1}}, 0},
        {"an unlock then a wrong cycle", true, true, {{0x85555, 0xAA}, {0x80000, 0x12}}, 2},
        {"RAM between command cycles", true, true,
         {{0x85555, 0xAA}, {0x10000, 0x12}, {0x30000, -1}, {0x80000, 0xF0}}, 2},
        {"a program given up with a reset", true, true, given_up, 4 + 3 + 1, true},
        {"0xF0 as the data of a program", true, true,
         {{0x85555, 0xAA}, {0x82AAA, 0x55}, {0x85555, 0xA0}, {0x80010, 0xF0}, {0x80010, -1}}, 5, true},
    };
    for (const auto& c : cases) {
        Board b;
        b.flash_fitted = c.fitted;
        b.flash.faults.never_finishes = c.never_finishes;
        b.set_interrupts_enabled(c.enabled);
        for (auto [address, value] : c.cycles) {
            if (value < 0)
                b.read(address);
            else
                b.write(address, (uint8_t)value);
        }
        EXPECT_EQ(b.unmasked_command_accesses(), c.expected) << c.name;
        // A part that never finishes ignores the reset, so it is still in a command at the end
        // even though the count stopped at the reset.
        EXPECT_EQ(b.flash_in_command(), c.never_finishes) << c.name << ": back in read mode";
    }
    Board b;
    // The four cycles without any read leave the part busy, so that taking it off the board in the
    // middle of a command can be tested.
    for (auto [address, value] : program)
        b.write(address, (uint8_t)value);
    EXPECT_TRUE(b.flash_in_command()) << "busy programming";
    b.flash_fitted = false;
    EXPECT_FALSE(b.flash_in_command()) << "no part: open bus";
}

}  // namespace
