// The memory window: address conversion, byte access, the verification pass.
#include <gtest/gtest.h>

#include "memory.h"
#include "support.h"

namespace {

using testing_support::BoardTest;
using testing_support::capture_stdout;

TEST(AddressConversion, FarPointersCarryTheBankAsSegment)
{
    struct Case {
        ULONG address;
        USHORT segment, offset;    // AbsToFP
        USHORT base_segment;       // GetDeviceBasePtr, offset 0
    };
    const Case cases[] = {
        {0x88000, 0x8000, 0x8000, 0x8000},
        {0xB0000, 0xB000, 0x0000, 0xB000},
        {0x90000, 0x9000, 0x0000, 0x9000},
        {0x9FFFF, 0x9000, 0xFFFF, 0x9000},
        {0x3EFFF, 0x3000, 0xEFFF, 0x3000},
        {0xFFF88000, 0x8000, 0x8000, 0x8000},  // bits 20 and up dropped
        {0x00188000, 0x8000, 0x8000, 0x8000},
    };
    for (const auto& c : cases) {
        FARPTR fp = AbsToFP(c.address);
        FARPTR base = GetDeviceBasePtr(c.address);
        EXPECT_EQ(fp.segment, c.segment) << std::hex << c.address;
        EXPECT_EQ(fp.offset, c.offset) << std::hex << c.address;
        EXPECT_EQ(base.segment, c.base_segment) << std::hex << c.address;
        EXPECT_EQ(base.offset, 0) << std::hex << c.address;
    }
}

TEST(AddressConversion, AdvancingChangesTheOffsetOnly)
{
    FARPTR fp = FPAdd(AbsToFP(0x8FFFF), 1);
    EXPECT_EQ(fp.segment, 0x8000);
    EXPECT_EQ(fp.offset, 0x0000);
}

// A host program started without its board stops with a message and the
// status of a program that could not run, instead of reading through
// nothing.
TEST(MemoryWindowDeathTest, AnAccessWithNoBoardAttachedStopsTheProgram)
{
    attach_bus(nullptr);
    EXPECT_EXIT(read_mem(0x8800, 0x7FFF), ::testing::ExitedWithCode(STATUS_NOT_RUN),
                "^memory window: read at 8800:7fff with no board attached to the bus\n$");
    EXPECT_EXIT(write_byte(AbsToFP(0x3EFFF), 0xAA), ::testing::ExitedWithCode(STATUS_NOT_RUN),
                "^memory window: write at 3000:efff with no board attached to the bus\n$");
    EXPECT_EXIT(mask_interrupts(), ::testing::ExitedWithCode(STATUS_NOT_RUN),
                "^memory window: cli with no board attached to the bus\n$");
}

class MemoryWindow : public BoardTest {};

TEST_F(MemoryWindow, EachAccessReachesTheBusOnceAtItsPhysicalAddress)
{
    write_byte(AbsToFP(0x3EFFF), 0x5A);
    EXPECT_EQ(read_mem(0x3000, 0xEFFF), 0x5A);
    EXPECT_EQ(read_mem(0x8800, 0x7FFF), read_byte(FPAdd(AbsToFP(0x88000), 0x7FFF)));
    mask_interrupts();
    read_mem(0x0040, 0x0002);
    unmask_interrupts();
    testing_support::expect_script(trace(), 0, {
        "W 3efff 5a 1",
        "R 3efff 5a 1",
        "R 8ffff ?? 1",
        "R 8ffff ?? 1",
        "R 00402 00 0",
    });
    EXPECT_EQ(trace().size(), 5u);
    EXPECT_TRUE(board.interrupts_enabled());
}

// The accesses in the selected segment: base + index with the count below
// 0, as a loop that rises to 0 has it, up to the last byte of the segment,
// and the write through a far pointer of that segment. One byte past the
// segment stops the program, as the board's CPU faults on it; so does a
// far pointer of another segment, which the board would not reach.
TEST_F(MemoryWindow, AccessesInTheSelectedSegmentReachTheirBytes)
{
    select_segment(0x3000);
    write_at(0x10000, -0x8000, 0x5A);
    EXPECT_EQ(read_at(0x10000, -1), read_at(0xFFFF));
    read_at(0x8000, 0);
    read_at(0, 0x1234);
    write_byte_selected(AbsToFP(0x3EFFF), 0xA5);
    testing_support::expect_script(trace(), 0, {
        "W 38000 5a 1",
        "R 3ffff ?? 1",
        "R 3ffff ?? 1",
        "R 38000 5a 1",
        "R 31234 ?? 1",
        "W 3efff a5 1",
    });
    EXPECT_EQ(trace().size(), 6u);
    EXPECT_DEATH(read_at(0x10000, 0), "^memory window: read at 3000:10000, past the end of the segment\n$");
    EXPECT_DEATH(write_at(0x8000, 0x8000, 0), "^memory window: write at 3000:10000, past the end of the segment\n$");
    EXPECT_DEATH(write_byte_selected(AbsToFP(0x4EFFF), 0), "^memory window: write at 4000:efff with segment 3000 selected\n$");
}

TEST_F(MemoryWindow, VerifyPrintsProgressErrorsAndTheClosingCount)
{
    // A window of 2001 bytes at segment 0x3000 holding 0x55, with
    // mismatches at offsets 5 and 2000 (a progress offset).
    for (uint32_t i = 0; i < 2001; ++i)
        board.battery[i] = 0x55;
    board.battery[5] = 0x54;
    board.battery[2000] = 0x00;
    ERROR_COUNT error = 7;
    std::string out = capture_stdout([&] {
        verify_mem(0x3000, 2001, 0x55, "0x3000:1000*", error);
    });
    EXPECT_EQ(out,
              "0x3000:1000*0=55\n"
              "error count=8\n"
              "0x3000:1000*1=55\n"
              "error count=9\n"
              "error count=9");
    EXPECT_EQ(error, 9);
    EXPECT_EQ(trace().size(), 2001u) << "each byte read exactly once";
}

// The pass reads runs of matching bytes with a scan; whatever the lengths
// and wherever the mismatches fall (first byte, either side of a progress
// offset, on one, the last byte), it prints what the byte-at-a-time pass
// prints and reads each byte once, in ascending order.
TEST_F(MemoryWindow, VerifyMatchesTheByteAtATimePass)
{
    struct Case {
        USHORT length;
        std::vector<USHORT> wrong;
    };
    const Case cases[] = {
        {0, {}},          {1, {}},          {1, {0}},           {1000, {999}},
        {1001, {1000}},   {1002, {1001}},   {2001, {0, 1, 2000}}, {3000, {998, 999, 1000, 1001}},
        {0xF000, {}},     {0xF000, {0xEFFF, 61000, 60999}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        for (auto& byte : board.battery)
            byte = 0x5A;
        for (USHORT at : c.wrong)
            board.battery[at] = 0xA5;
        ERROR_COUNT start = 3;
        std::string expected;
        ERROR_COUNT count = start;
        char line[40];
        for (uint32_t i = 0; i < c.length; ++i) {
            if (board.battery[i] != 0x5A)
                snprintf(line, sizeof line, "error count=%d\n", (int)++count);
            else if (i % 1000 == 0)
                snprintf(line, sizeof line, "0x3000:1000*%d=%x\n", (int)(i / 1000), 0x5A);
            else
                continue;
            expected += line;
        }
        expected += "error count=" + std::to_string(count);

        log.accesses.clear();
        ERROR_COUNT error = start;
        std::string out = capture_stdout([&] {
            verify_mem(0x3000, c.length, 0x5A, "0x3000:1000*", error);
        });
        EXPECT_EQ(out, expected);
        EXPECT_EQ(error, count);
        ASSERT_EQ(trace().size(), c.length);
        for (uint32_t i = 0; i < c.length; ++i)
            ASSERT_EQ(trace()[i].address, 0x30000 + i) << "read " << i;
    }
}

TEST_F(MemoryWindow, VerifyOverAWindowWithNoMatchCountsEveryByte)
{
    for (uint32_t i = 0; i < 3; ++i)
        board.battery[i] = 0x00;
    ERROR_COUNT error = 0;
    std::string out = capture_stdout([&] {
        verify_mem(0x3000, 3, 0xAA, "0x3000:1000*", error);
    });
    EXPECT_EQ(out, "error count=1\nerror count=2\nerror count=3\nerror count=3");
}

// A progress line shows the pattern in lower-case hexadecimal without a
// leading zero: one digit below 0x10, letters and digits either side.
TEST_F(MemoryWindow, TheProgressLineShowsThePatternInHex)
{
    const struct {
        BYTE pattern;
        const char* line;
    } cases[] = {
        {0x00, "0x3000:1000*0=0\n"}, {0x0c, "0x3000:1000*0=c\n"}, {0x09, "0x3000:1000*0=9\n"},
        {0xf0, "0x3000:1000*0=f0\n"}, {0x9a, "0x3000:1000*0=9a\n"}, {0xa9, "0x3000:1000*0=a9\n"},
    };
    for (const auto& c : cases) {
        board.battery[0] = c.pattern;
        ERROR_COUNT error = 0;
        std::string out = capture_stdout([&] {
            verify_mem(0x3000, 1, c.pattern, "0x3000:1000*", error);
        });
        EXPECT_EQ(out, std::string(c.line) + "error count=0") << "pattern " << (int)c.pattern;
    }
}

TEST_F(MemoryWindow, TheCountDoesNotWrapPast16Bits)
{
    for (auto& byte : board.battery)
        byte = 0x00;
    ERROR_COUNT error = 65530;
    std::string out = capture_stdout([&] {
        verify_mem(0x3000, 0xF000, 0xAA, "0x3000:1000*", error);
    });
    EXPECT_EQ(error, 65530 + 0xF000);
    EXPECT_NE(out.find("error count=65536\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 19), "\nerror count=126970");
}

}  // namespace
