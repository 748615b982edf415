// The board image file: what it keeps, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "image.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using board::Board;

class BoardImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("board-image-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "board.img").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    void write_file(const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path dir;
    std::string path;
};

TEST_F(BoardImage, KeepsEverythingButPlainRam)
{
    Board b(42);
    b.flash.timing.erase_reads = 7;
    b.add_fault({board::Fault::Kind::StuckCell, 0x80123, 0x5A});
    b.add_fault({board::Fault::Kind::IgnoreCommands, 0xB0000});
    b.flash.erase_cycles[1] = 9;
    b.add_fault({board::Fault::Kind::BadRead, 0x303E8, 0x80});
    b.write(0x10000, 0x77);  // plain RAM
    // Leave the part mid-program, as a program that ends early would.
    b.write(0x85555, 0xAA);
    b.write(0x82AAA, 0x55);
    b.write(0x85555, 0xA0);
    b.write(0x80010, 0x00);

    board::save_image(b, path);
    Board loaded = board::load_image(path);

    EXPECT_EQ(loaded.flash.cells(), b.flash.cells());
    EXPECT_EQ(loaded.battery, b.battery);
    EXPECT_EQ(loaded.flash.timing.erase_reads, 7u);
    ASSERT_EQ(loaded.flash.faults.stuck_cells.size(), 1u);
    EXPECT_EQ(loaded.flash.faults.stuck_cells[0].value, 0x5A);
    EXPECT_TRUE(loaded.flash.faults.ignores_commands[3]);
    EXPECT_EQ(loaded.flash.erase_cycles[1], 9u);
    ASSERT_EQ(loaded.bad_reads.size(), 1u);
    EXPECT_EQ(loaded.bad_reads[0].flip, 0x80);
    EXPECT_FALSE(loaded.flash.in_read_mode()) << "the part is still programming";
    EXPECT_EQ(loaded.read(0x10000), 0x00) << "plain RAM is not kept";
    EXPECT_FALSE(fs::exists(path + ".new"));
}

TEST_F(BoardImage, RefusesWhatIsNotAGoodImageAndLeavesItAlone)
{
    board::save_image(Board(3), path);
    const std::string good = testing_support::read_file(path);
    auto flipped = [&](size_t at) {
        std::string bytes = good;
        bytes[at] ^= 0x04;
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    const Case cases[] = {
        {"empty", "", "not a board image"},
        {"unrelated text", "root:x:0:0:root:/root:/bin/bash\n", "not a board image"},
        {"cut after the magic", good.substr(0, 10), "truncated"},
        {"cut in the flash", good.substr(0, good.size() / 2), "checksum"},
        {"last byte missing", good.substr(0, good.size() - 1), "checksum"},
        {"a byte flipped in the flash", flipped(1000), "checksum"},
        {"a byte flipped in the checksum", flipped(good.size() - 2), "checksum"},
        {"another version", flipped(8), "version"},
        {"a byte too many", good + "x", "checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.bytes);
        try {
            board::HeldImage held(path);
            ADD_FAILURE() << "loaded";
        } catch (const board::ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(path, 0), 0u) << "names the file: " << e.what();
        }
        EXPECT_EQ(testing_support::read_file(path), c.bytes) << "left as it was";
        EXPECT_FALSE(fs::exists(path + ".lock")) << "nothing created beside it";
    }
}

TEST_F(BoardImage, RefusesADirectory)
{
    fs::create_directory(path);
    EXPECT_THROW(board::HeldImage{path}, board::ImageError);
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(BoardImage, ASecondRunOnTheSameImageIsRefused)
{
    board::save_image(Board(3), path);
    board::HeldImage first(path);
    try {
        board::HeldImage second(path);
        ADD_FAILURE() << "two runs hold one image";
    } catch (const board::ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
}

}  // namespace
