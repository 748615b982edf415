// The flash part on its own, driven with raw bus cycles at device offsets.
#include <gtest/gtest.h>

#include "flash_device.h"

namespace {

using board::FlashDevice;

const uint8_t DQ7 = 0x80, DQ6 = 0x40, DQ5 = 0x20, DQ3 = 0x08;

void unlock(FlashDevice& part, uint32_t bank = 0)
{
    part.write(bank + 0x5555, 0xAA);
    part.write(bank + 0x2AAA, 0x55);
}

void program(FlashDevice& part, uint32_t offset, uint8_t data)
{
    unlock(part);
    part.write(0x5555, 0xA0);
    part.write(offset, data);
}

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
    part.write(0x5555, 0xF0);
    EXPECT_EQ(part.read(0x100), 0x05);
}

TEST(FlashDevice, TheDataCycleMayBeAnyByte)
{
    FlashDevice part;
    program(part, 0x200, 0xF0);  // data, not the reset command
    EXPECT_GT(wait(part, 0x200), 0);
    EXPECT_EQ(part.read(0x200), 0xF0);
}

TEST(FlashDevice, ProgramShowsStatusForSeveralReadsThenData)
{
    FlashDevice part;
    program(part, 0x1234, 0x55);
    uint8_t first = part.read(0x1234);
    uint8_t second = part.read(0x1234);
    EXPECT_EQ(first & DQ7, DQ7) << "DQ7 is the complement of the data's bit 7";
    EXPECT_EQ((first ^ second) & DQ6, DQ6) << "DQ6 toggles on every read";
    EXPECT_EQ(first & DQ5, 0);
    EXPECT_GT(wait(part, 0x1234), 0) << "still busy after two reads";
    EXPECT_EQ(part.read(0x1234), 0x55);
}

TEST(FlashDevice, EraseTouchesOnlyItsSectorAndOnlyWhenFinished)
{
    FlashDevice part;
    std::fill(part.cells().begin(), part.cells().end(), 0x00);
    erase(part, 0x20000);
    uint8_t busy = part.read(0x20000);
    EXPECT_EQ(busy & (DQ7 | DQ3), DQ3) << "erasing: DQ7 0, DQ3 set";
    EXPECT_GT(wait(part, 0x20000), 3);
    EXPECT_EQ(part.erase_cycles[2], 1u);
    for (uint32_t offset : {0x1FFFFu, 0x20000u, 0x2FFFFu, 0x30000u}) {
        uint8_t expected = offset >= 0x20000 && offset <= 0x2FFFF ? 0xFF : 0x00;
        EXPECT_EQ(part.read(offset), expected) << std::hex << offset;
    }
}

TEST(FlashDevice, CommandsDecodeOnA14ToA0Only)
{
    // 0x5555 and 0x2AAA seen through bank 3 and with A15 set still unlock.
    FlashDevice part;
    std::fill(part.cells().begin(), part.cells().end(), 0x00);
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
    const Case cases[] = {
        {"wrong first address", {{0x5554, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}}},
        {"wrong second byte", {{0x5555, 0xAA}, {0x2AAA, 0x56}, {0x5555, 0xA0}}},
        {"unknown command", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x77}}},
        {"erase without second unlock", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x1234, 0x30}}},
        {"reset in the middle", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xF0}}},
    };
    for (const auto& c : cases) {
        FlashDevice part;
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
    part.faults.stuck_cells.push_back({0x42, 0x00});
    part.cells()[0x42] = 0x00;
    program(part, 0x42, 0xAA);
    int reads = 0;
    while (!(part.read(0x42) & DQ5) && reads < 1000)
        ++reads;
    ASSERT_LT(reads, 1000) << "DQ5 rises";
    EXPECT_EQ(part.read(0x42) & (DQ7 | DQ5), DQ5) << "held: still the complement of bit 7";
    EXPECT_EQ(part.read(0x42) & DQ5, DQ5);
    part.write(0x42, 0xAA);  // not the reset command
    EXPECT_FALSE(part.in_read_mode());
    part.write(0x0, 0xF0);
    EXPECT_TRUE(part.in_read_mode());
    EXPECT_EQ(part.read(0x42), 0x00);
}

TEST(FlashDevice, ProgrammingARaisedBitTimesOut)
{
    FlashDevice part;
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
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(part.read(0x10) & (DQ7 | DQ5), DQ7) << "read " << i;
    part.write(0, 0xF0);
    EXPECT_FALSE(part.in_read_mode()) << "a running algorithm ignores reset";
}

}  // namespace
