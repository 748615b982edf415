// The flash command layer against the simulated part: the bus cycles of
// each operation in order, with the interrupt flag at each one.
#include <gtest/gtest.h>

#include "flash.h"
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

TEST_F(FlashLayer, APartThatNeverFinishesEndsOnTheBackstop)
{
    erase_cells(0xB0000);
    board.flash.faults.never_finishes = true;

    EXPECT_EQ(EraseSector(0xB0000), 0);
    EXPECT_EQ(trace().size(), 6 + ERASE_POLL_LIMIT + 1);
    expect_script(trace(), trace().size() - 1, {"W b0000 f0 0"});
    EXPECT_TRUE(board.interrupts_enabled());

    board.flash.power_on();
    log.accesses.clear();
    EXPECT_EQ(ProgramByte(0xB0001, 0x55), 0);
    // First-byte test, four cycles, two reads a poll, reset, final read.
    EXPECT_EQ(trace().size(), 1 + 4 + 2 * PROGRAM_POLL_LIMIT + 1 + 1);
    expect_script(trace(), trace().size() - 2, {"W b0000 f0 0", "R b0001 ?? 1"});
    EXPECT_TRUE(board.interrupts_enabled());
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
