// A flash part with datasheet timings on the board clock: when it is ready,
// when it gives up, what it takes between, and what the board keeps of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "board.h"
#include "image.h"
#include "part_profile.h"
#include "vcd.h"

namespace {

using board::Corner;
using board::FlashDevice;
using board::PS_PER_US;

const uint8_t DQ7 = 0x80, DQ6 = 0x40, DQ5 = 0x20;

const board::PartProfile& part(const char* name)
{
    return *board::find_part_profile(name);
}

// A part of profile name, every operation at corner, driven with raw
// cycles at the times a test gives.
struct TimedPart {
    TimedPart(const char* name, Corner corner)
    {
        flash.timer = board::PartTimer(&part(name), corner, 1);
        flash.cells()[0x100] = 0xFF;
    }
    void write(uint64_t at_ps, uint32_t offset, uint8_t value)
    {
        flash.now_ps = at_ps;
        flash.write(offset, value);
    }
    uint8_t read(uint64_t at_ps, uint32_t offset)
    {
        flash.now_ps = at_ps;
        return flash.read(offset);
    }
    void program(uint64_t at_ps, uint32_t offset, uint8_t data)
    {
        write(at_ps, 0x5555, 0xAA);
        write(at_ps, 0x2AAA, 0x55);
        write(at_ps, 0x5555, 0xA0);
        write(at_ps, offset, data);
    }
    void erase(uint64_t at_ps, uint32_t sector)
    {
        for (uint8_t command : {0x80, 0x30}) {
            write(at_ps, 0x5555, 0xAA);
            write(at_ps, 0x2AAA, 0x55);
            write(at_ps, command == 0x30 ? sector : 0x5555, command);
        }
    }
    FlashDevice flash;
};

struct Case {
    const char* part;
    Corner corner;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.part << " " << board::corner_name(c.corner);
}

class TimedOperations : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(Parts, TimedOperations,
                         ::testing::Values(Case{"fast-5v", Corner::Typical},
                                           Case{"fast-5v", Corner::Maximum},
                                           Case{"slow-5v", Corner::Typical},
                                           Case{"slow-5v", Corner::Maximum}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.part) + "_" +
                                                board::corner_name(info.param.corner);
                             return name.replace(name.find('-'), 1, "_");
                         });

TEST_P(TimedOperations, AProgramEndsItsTimeAfterTheDataCycle)
{
    TimedPart p(GetParam().part, GetParam().corner);
    uint64_t takes = board::PartTimer(&part(GetParam().part), GetParam().corner, 1)
                         .duration_ps(board::Operation::Program, false);
    const uint64_t start = 3 * PS_PER_US;
    p.program(start, 0x100, 0x5A);
    // Busy to the last picosecond: DQ7 the complement of the data's, DQ6
    // toggling; then the data.
    uint8_t first = p.read(start, 0x100);
    uint8_t last = p.read(start + takes - 1, 0x100);
    EXPECT_EQ(first & DQ7, DQ7);
    EXPECT_EQ((first ^ last) & DQ6, DQ6);
    EXPECT_TRUE(p.flash.busy());
    EXPECT_EQ(p.read(start + takes, 0x100), 0x5A);
    EXPECT_TRUE(p.flash.in_read_mode());
}

TEST_P(TimedOperations, AnEraseEndsItsTimeAfterItsLastCycle)
{
    TimedPart p(GetParam().part, GetParam().corner);
    uint64_t takes = board::PartTimer(&part(GetParam().part), GetParam().corner, 1)
                         .duration_ps(board::Operation::Erase, false);
    p.erase(0, 0x10000);
    EXPECT_EQ(p.read(takes - 1, 0x10000) & DQ7, 0);
    EXPECT_EQ(p.read(takes, 0x10000), 0xFF);
    EXPECT_EQ(p.read(takes, 0x1FFFF), 0xFF);
}

TEST_P(TimedOperations, AFailingProgramRaisesDq5AtTheLimitAndHoldsItUntilReset)
{
    TimedPart p(GetParam().part, GetParam().corner);
    uint64_t limit = part(GetParam().part).program.limit_ps;
    p.flash.cells()[0x100] = 0x00;  // 0x5a asks bits to rise
    p.program(0, 0x100, 0x5A);
    EXPECT_EQ(p.read(limit - 1, 0x100) & DQ5, 0);
    EXPECT_EQ(p.read(limit, 0x100) & DQ5, DQ5);
    EXPECT_EQ(p.read(limit * 10, 0x100) & DQ5, DQ5);
    p.write(limit * 10, 0, 0xF0);
    EXPECT_EQ(p.read(limit * 10, 0x100), 0x00);
}

TEST(TimedPart, OnceItsTimeIsUpItTakesTheNextCommandUnpolled)
{
    TimedPart p("fast-5v", Corner::Typical);
    p.flash.cells()[0x101] = 0xFF;
    p.program(0, 0x100, 0x12);
    p.program(13 * PS_PER_US, 0x101, 0x34);  // still busy: ignored
    p.program(14 * PS_PER_US, 0x101, 0x56);  // done: the next byte starts
    EXPECT_TRUE(p.flash.busy());
    EXPECT_EQ(p.read(28 * PS_PER_US, 0x101), 0x56);
    EXPECT_EQ(p.read(28 * PS_PER_US, 0x100), 0x12);
}

TEST(TimedPart, NeverFinishingIsNotCuredByTime)
{
    TimedPart p("fast-5v", Corner::Typical);
    p.flash.faults.never_finishes = true;
    p.program(0, 0x100, 0x12);
    EXPECT_EQ(p.read(1000 * PS_PER_US, 0x100) & (DQ7 | DQ5), DQ7);
    p.program(2000 * PS_PER_US, 0x100, 0x12);
    EXPECT_TRUE(p.flash.busy());
}

// On a board without a CPU clock each access takes the nominal time, so a
// byte program is a number of status reads set by the part's time.
TEST(TimedBoard, WithoutACpuClockEachAccessTakesTheNominalTime)
{
    board::Board b;
    b.flash.timer = board::PartTimer(&part("fast-5v"), Corner::Typical, 1);
    b.flash.cells()[0x100] = 0xFF;
    b.write(0x85555, 0xAA);
    b.write(0x82AAA, 0x55);
    b.write(0x85555, 0xA0);
    b.write(0x80100, 0x5A);
    uint64_t status_reads = 0;
    while (b.read(0x80100) != 0x5A && status_reads < 1000)
        ++status_reads;
    uint64_t program_ps = part("fast-5v").program.typical_ps;
    EXPECT_EQ(status_reads, program_ps / board::NOMINAL_ACCESS_PS - 1);
    EXPECT_EQ(b.clock.now_ps(), (4 + status_reads + 1) * board::NOMINAL_ACCESS_PS);
    // Busy from the end of the data cycle to the end of the read that found
    // the byte programmed.
    EXPECT_EQ(b.flash_busy_ps(), program_ps);
}

TEST(TimedBoard, ThePartsTimeLeftIsKeptInTheImage)
{
    std::string path = "/tmp/timed_flash_test_" + std::to_string(getpid()) + ".img";
    {
        board::Board b;
        b.flash.timer = board::PartTimer(&part("slow-5v"), Corner::Spread, 99);
        b.clock.catch_up(5 * PS_PER_US);
        b.write(0x85555, 0xAA);
        b.write(0x82AAA, 0x55);
        b.write(0x85555, 0x80);
        b.write(0x85555, 0xAA);
        b.write(0x82AAA, 0x55);
        b.write(0x90000, 0x30);
        b.clock.catch_up(b.clock.now_ps() + 700 * board::PS_PER_MS);
        board::save_image(b, path);
    }
    board::Board loaded = board::load_image(path);
    unlink(path.c_str());
    // Where the spread's sequence stood, and the erase's time less what the
    // saved run had seen of it.
    board::PartTimer spread(&part("slow-5v"), Corner::Spread, 99);
    uint64_t erase_ps = spread.duration_ps(board::Operation::Erase, false);
    EXPECT_EQ(loaded.flash.timer.profile, &part("slow-5v"));
    EXPECT_EQ(loaded.flash.timer.corner, Corner::Spread);
    EXPECT_EQ(loaded.flash.timer.random_state, spread.random_state);
    EXPECT_EQ(loaded.flash.command_state().ends_at_ps, erase_ps - 700 * board::PS_PER_MS);
    EXPECT_TRUE(loaded.flash.busy());
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// RY/BY# rises at the part's own time, between two polls, though the board
// sees it only at the next access.
TEST(TimedBoard, TheWaveformShowsRyByRisingAtThePartsTime)
{
    std::string path = "/tmp/timed_flash_test_" + std::to_string(getpid()) + ".vcd";
    {
        board::Board b;
        b.flash.timer = board::PartTimer(&part("fast-5v"), Corner::Typical, 1);
        b.flash.cells()[0x100] = 0xFF;
        b.clock.set_cpu_clock(125 * board::PS_PER_NS, 0);  // 8 MHz, 250 ns a cycle
        board::VcdWriter vcd(path, board::VcdWindow::parse("3", ""));
        b.set_waveform(&vcd);
        b.write(0x85555, 0xAA);
        b.write(0x82AAA, 0x55);
        b.write(0x85555, 0xA0);
        b.write(0x80100, 0x5A);  // ends at 1 us: done at 15 us
        b.clock.catch_up(10 * PS_PER_US);
        b.read(0x80100);
        b.clock.catch_up(20 * PS_PER_US);
        EXPECT_EQ(b.read(0x80100), 0x5A);
        b.set_waveform(nullptr);
        vcd.close(b.clock.now_ps());
    }
    std::string text = read_text(path);
    unlink(path.c_str());
    unlink(board::VcdWriter::save_file_path(path).c_str());
    unlink(board::VcdWriter::sigrok_file_path(path).c_str());
    // RY/BY# (&) falls at the data cycle's rising WE# (#), the data bus
    // (a-h) floats a quarter clock later, and RY/BY# rises at 15 us; the
    // poll at 20 us reads 5a.
    EXPECT_NE(text.find("#1000\n1#\n0&\n#1031\nza\nzb\nzc\nzd\nze\nzf\nzg\nzh\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#15000\n1&\n#20125\n0$\n0a\n1b\n0c\n1d\n1e\n0f\n1g\n0h\n"), std::string::npos)
        << text;
}

}  // namespace

namespace {

// An image of the layout before the part's fields says what to do with it.
TEST(TimedBoard, EachLayoutIsItsOwnBoards)
{
    // A timed part's board in the version 2 layout; an untimed one in 1.
    board::Board timed;
    timed.flash.timer = board::PartTimer(board::find_part_profile("fast-5v"), board::Corner::Typical, 1);
    EXPECT_EQ(board::encode_image(timed)[8], 2);
    EXPECT_EQ(board::encode_image(board::Board())[8], 1);

    auto refused = [](std::vector<uint8_t> bytes, uint8_t version) {
        bytes[8] = version;  // after the magic
        uint32_t crc = board::image_checksum(bytes.data(), bytes.size() - 4);
        for (int k = 0; k < 4; ++k)
            bytes[bytes.size() - 4 + k] = (uint8_t)(crc >> (8 * k));
        try {
            board::decode_image(bytes, "x.img");
        } catch (const board::ImageError& e) {
            return std::string(e.what());
        }
        return std::string("loaded");
    };
    EXPECT_EQ(refused(board::encode_image(timed), 5),
              "x.img: board image version 5, this build reads versions 1 to 4 (a newer boardsim made it)");
    // The version 2 layout holding no part is no layout this build writes.
    std::vector<uint8_t> untimed = board::encode_image(timed);
    untimed[9 + 3 + 4 + 4 + 12] = 0;  // the part's id, after the timing
    EXPECT_NE(refused(untimed, 2).find("damaged board image: flash part profile: none"), std::string::npos)
        << refused(untimed, 2);
}

}  // namespace
