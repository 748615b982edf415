// The board image file: what it keeps, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "image.h"
#include "part_profile.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using board::Board;

// Gives a test its own scratch directory and an image path inside it. SetUp makes the directory
// but no image, so a test starts with nothing at the path until it saves a board or calls
// write_file.
class BoardImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name together keep tests run at the same time in separate
        // processes out of one another's files.
        dir = fs::temp_directory_path() /
              ("board-image-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a directory of the same name may be left from a run that
        // stopped before TearDown. It goes first, because a stale image or lock file would change
        // the results.
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "board.img").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Puts raw bytes at the image path, replacing what was there. Binary mode keeps line feeds as
    // they are, and the temporary stream closes at the end of the statement, so the bytes are in
    // the file before the caller opens it.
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
    // Faults are given by board address, but the flash keeps them by its own offset from 0x80000.
    // So 0x80123 is stored as cell 0x123, and 0xB0000 falls in 64 KB sector (0xB0000 - 0x80000) /
    // 0x10000 = 3, the index tested below.
    b.add_fault({board::Fault::Kind::StuckCell, 0x80123, 0x5A});
    b.add_fault({board::Fault::Kind::IgnoreCommands, 0xB0000});
    b.flash.erase_cycles[1] = 9;
    b.add_fault({board::Fault::Kind::BadRead, 0x303E8, 0x80});
    b.write(0x10000, 0x77);  // plain RAM
    // Leave the part mid-program, as a program that ends early would.
    b.write(0x85555, 0xAA);
    b.write(0x82AAA, 0x55);
    b.write(0x85555, 0xA0);
    // The fourth write of the program command: after AA, 55 and A0 it gives the address and the
    // data and starts the operation. No status read follows, so the program is still pending when
    // the image is saved.
    b.write(0x80010, 0x00);

    board::save_image(b, path);
    Board loaded = board::load_image(path);

    EXPECT_EQ(loaded.flash.cells(), b.flash.cells());
    EXPECT_EQ(loaded.battery, b.battery);
    EXPECT_EQ(loaded.flash.timing.erase_reads, 7u);
    // An ASSERT, because the next line indexes the list and an empty one would be read out of
    // bounds.
    ASSERT_EQ(loaded.flash.faults.stuck_cells.size(), 1u);
    EXPECT_EQ(loaded.flash.faults.stuck_cells[0].value, 0x5A);
    EXPECT_TRUE(loaded.flash.faults.ignores_commands[3]);
    EXPECT_EQ(loaded.flash.erase_cycles[1], 9u);
    ASSERT_EQ(loaded.bad_reads.size(), 1u);
    EXPECT_EQ(loaded.bad_reads[0].flip, 0x80);
    // Checked before the loaded board's flash is read, since status reads move a pending operation
    // on.
    EXPECT_FALSE(loaded.flash.in_read_mode()) << "the part is still programming";
    EXPECT_EQ(loaded.read(0x10000), 0x00) << "plain RAM is not kept";
    EXPECT_FALSE(fs::exists(path + ".new"));
}

// A board whose every kept field differs from a new board's, and from the
// other fields of its size, so that a field read into the wrong place shows.
Board every_field_set()
{
    Board b(77);
    // In order: program, erase and timeout reads. They are three different numbers, so two of them
    // exchanged on loading would fail the comparisons.
    b.flash.timing = {5, 61, 17};
    b.flash.timer = board::PartTimer(board::find_part_profile("slow-5v"), board::Corner::Maximum,
                                     0x0123456789ABCDEFull);
    b.flash_fitted = false;
    b.flash.faults.never_finishes = true;
    b.flash.faults.ignores_commands = {true, true, true, true};
    b.flash.erase_cycles = {101, 202, 303, 404};
    // The command state is filled in by hand and put in place with restore, which allows a
    // combination that a few bus writes would not easily reach. It must still be one the loader
    // accepts: the target lies below 0x40000, for example.
    board::FlashDevice::CommandState m;
    m.state = board::FlashDevice::State::Programming;
    m.target = 0x2ABCD;
    m.data = 0x3C;
    m.will_fail = true;
    // Nine reads left is more than the 5 of the program timing, and is accepted because will_fail
    // is set: a failing program has a higher bound. With reads left, timed_out has to stay false,
    // or the loader would refuse the state.
    m.reads_left = 9;
    m.ends_at_ps = 0x1234567;
    m.timed_out = false;
    m.dq6 = true;
    m.dq2 = true;
    b.flash.restore(m);
    // Two faults of each kind, so that an exchange of entries within a list shows as well. The
    // stuck cells become flash offsets 0x1234 and 0x30001, and 0xFFFFF is the last address a bad
    // read may have.
    b.add_fault({board::Fault::Kind::StuckCell, 0x81234, 0x5A});
    b.add_fault({board::Fault::Kind::StuckCell, 0xB0001, 0xA5});
    b.add_fault({board::Fault::Kind::BadRead, 0x303E8, 0x80});
    b.add_fault({board::Fault::Kind::BadRead, 0xFFFFF, 0x11});
    return b;
}

// Reads the checksum from the last four bytes, lowest byte first. The cast to uint8_t matters
// where char is signed: a byte such as 0xC6 would otherwise be sign-extended and set the upper
// bits of the result. The input must hold at least four bytes.
uint32_t stored_crc(const std::string& bytes)
{
    uint32_t crc = 0;
    for (int k = 0; k < 4; ++k)
        crc |= (uint32_t)(uint8_t)bytes[bytes.size() - 4 + k] << (8 * k);
    return crc;
}

// Checks the layout in two ways. The size and checksum pin the bytes written, which a round trip
// alone would not do, since a writer and reader changed together would still agree. The field
// comparisons then show that the reader puts the values back in their places.
TEST_F(BoardImage, EveryFieldComesBackWhereItWas)
{
    const Board b = every_field_set();
    board::save_image(b, path);
    const std::string bytes = testing_support::read_file(path);
    // The bytes of this board as version 2 has always written them.
    EXPECT_EQ(bytes.size(), 0x40000u + 0xF000u + 98u + 2 * 2 * 5u);
    // The checksum stands for the whole content: a change to a field's order or width, or to what
    // a new board's memory holds, gives another value. The message prints the one found in hex.
    EXPECT_EQ(stored_crc(bytes), 0xC6227D02u) << std::hex << stored_crc(bytes);

    Board loaded = board::load_image(path);
    const auto& t = loaded.flash.timing;
    EXPECT_EQ(t.program_reads, 5u);
    EXPECT_EQ(t.erase_reads, 61u);
    EXPECT_EQ(t.timeout_reads, 17u);
    EXPECT_EQ(loaded.flash.timer.profile, board::find_part_profile("slow-5v"));
    EXPECT_EQ(loaded.flash.timer.corner, board::Corner::Maximum);
    EXPECT_EQ(loaded.flash.timer.random_state, 0x0123456789ABCDEFull);
    EXPECT_FALSE(loaded.flash_fitted);
    EXPECT_TRUE(loaded.flash.faults.never_finishes);
    EXPECT_EQ(loaded.flash.faults.ignores_commands, b.flash.faults.ignores_commands);
    EXPECT_EQ(loaded.flash.erase_cycles, b.flash.erase_cycles);
    const auto& m = loaded.flash.command_state();
    EXPECT_EQ(m.state, board::FlashDevice::State::Programming);
    EXPECT_EQ(m.target, 0x2ABCDu);
    EXPECT_EQ(m.data, 0x3C);
    EXPECT_TRUE(m.will_fail);
    EXPECT_EQ(m.reads_left, 9u);
    EXPECT_EQ(m.ends_at_ps, 0x1234567u);
    EXPECT_FALSE(m.timed_out);
    EXPECT_TRUE(m.dq6);
    EXPECT_TRUE(m.dq2);
    // The sizes must agree before the loop, which indexes both lists by the same k.
    ASSERT_EQ(loaded.faults().size(), b.faults().size());
    for (size_t k = 0; k < b.faults().size(); ++k) {
        EXPECT_EQ(loaded.faults()[k].address, b.faults()[k].address) << k;
        EXPECT_EQ(loaded.faults()[k].value, b.faults()[k].value) << k;
    }
    EXPECT_EQ(loaded.flash.cells(), b.flash.cells());
    EXPECT_EQ(loaded.battery, b.battery);

    board::save_image(loaded, path);
    EXPECT_TRUE(testing_support::read_file(path) == bytes) << "saved again, the same bytes";
}

// A board on the status-read model is written as version 1 always wrote
// it, so its images, and those of older builds, stay as they were.
TEST_F(BoardImage, AnUntimedBoardKeepsTheFirstLayoutByteForByte)
{
    // The same board as in the test above, less its part timing, so the two sizes can be compared:
    // 98 fixed bytes become 80. The 18 saved are the part profile and its times (one byte each),
    // the random state and the end time (eight each).
    Board b = every_field_set();
    b.flash.timer = board::PartTimer();
    board::FlashDevice::CommandState m = b.flash.command_state();
    // The end time belongs to a timed part. It is cleared along with the timer, so the board holds
    // no value that the shorter layout has no room for.
    m.ends_at_ps = 0;
    b.flash.restore(m);
    board::save_image(b, path);
    const std::string bytes = testing_support::read_file(path);
    // The version is a little-endian 32-bit number after the eight-byte magic, so its low byte is
    // at offset 8.
    EXPECT_EQ(bytes[8], 1) << "version 1";
    EXPECT_EQ(bytes.size(), 0x40000u + 0xF000u + 80u + 2 * 2 * 5u);
    EXPECT_EQ(stored_crc(bytes), 0xF54E1E4Bu) << std::hex << stored_crc(bytes);

    Board loaded = board::load_image(path);
    EXPECT_FALSE(loaded.flash.timer.timed());
    EXPECT_EQ(loaded.flash.timing.timeout_reads, 17u);
    board::save_image(loaded, path);
    EXPECT_TRUE(testing_support::read_file(path) == bytes) << "saved again, the same bytes";
}

// Ties largest_image_size to what the encoder really writes. If a section grew and that function
// did not follow, a full board would save but be refused on loading, and the first half of this
// test would fail.
TEST_F(BoardImage, TheLargestImageLoadsAndOneByteMoreIsRefusedUnread)
{
    Board b(5);
    // The largest layout is a wired board's (a timed part's, with the
    // wiring faults, their buses and the battery chip's top): a fault on
    // every line.
    b.flash.timer = board::PartTimer(board::find_part_profile("fast-5v"), board::Corner::Typical, 1);
    for (board::Chip chip : {board::Chip::Flash, board::Chip::Battery})
        for (board::Bus bus : {board::Bus::Address, board::Bus::Data, board::Bus::Control})
            for (unsigned line = 0; line < board::chip_lines(chip, bus); ++line)
                b.wiring.add({chip, bus, (uint8_t)line, board::LineFault::Mode::Stuck1});
    // Shows that MAX_WIRING_FAULTS is exactly the number of lines on both chips. If a chip gained
    // a line and the constant stayed, the image built here would no longer be the largest.
    ASSERT_EQ(b.wiring.faults.size(), board::MAX_WIRING_FAULTS);
    // The lists are filled directly, with k as the address, so no two entries collide: the loader
    // refuses duplicates. A bad read must flip at least one bit, hence the 0x01, and each stuck
    // cell holds the value its cell already has.
    for (uint32_t k = 0; k < board::MAX_FAULTS; ++k) {
        b.bad_reads.push_back({k, 0x01});
        b.flash.faults.stuck_cells.push_back({k, b.flash.cells()[k]});
    }
    // And the battery cells' section, full.
    for (uint32_t k = 0; k < board::MAX_CELL_FAULTS; ++k)
        b.cells.add({board::CellFault::Kind::NoRise, k, 1}, b.battery);
    board::save_image(b, path);
    EXPECT_EQ(fs::file_size(path), board::largest_image_size());
    EXPECT_EQ(board::load_image(path).faults().size(),
              2 * board::MAX_FAULTS + board::MAX_WIRING_FAULTS + board::MAX_CELL_FAULTS);

    // Appending leaves the full image in place and adds one byte past the limit. The expected
    // message is about size, while a small image with a byte too many fails on its checksum in the
    // test below.
    std::ofstream(path, std::ios::binary | std::ios::app) << 'x';
    try {
        board::load_image(path);
        ADD_FAILURE() << "loaded";
    } catch (const board::ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
}

TEST_F(BoardImage, RefusesWhatIsNotAGoodImageAndLeavesItAlone)
{
    board::save_image(Board(3), path);
    const std::string good = testing_support::read_file(path);
    // Copies the good image and inverts bit 2 of one byte. At offset 8 this turns version 1 into 1
    // ^ 4 = 5, which is not a known version.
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
    // The messages also fix the order of the checks. A changed version makes the checksum wrong
    // too, yet the version must be what is reported. Ten bytes hold the magic but not a whole
    // header, so that is "truncated", while a longer cut gets as far as the checksum.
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
            // rfind with position 0 matches at the very start or not at all, so this requires the
            // message to begin with the path.
            EXPECT_EQ(std::string(e.what()).rfind(path, 0), 0u) << "names the file: " << e.what();
        }
        EXPECT_EQ(testing_support::read_file(path), c.bytes) << "left as it was";
        EXPECT_FALSE(fs::exists(path + ".lock")) << "nothing created beside it";
    }
}

// Images with a good checksum that no run could have left: each names the
// field. A pending erase off a sector's start would erase past the cells.
TEST_F(BoardImage, RefusesAFieldTheModelCannotBeIn)
{
    using State = board::FlashDevice::State;
    // Makes a damage function that leaves the flash in the given command state. Fields it does not
    // name keep their defaults, so a case differs from a sound state in what its arguments say.
    auto pending = [](State state, uint32_t target, bool will_fail = false, uint32_t reads_left = 0,
                      bool timed_out = false) {
        // Captures by value, because the function runs long after the parameters of pending are
        // gone.
        return [=](Board& b) {
            board::FlashDevice::CommandState m;
            m.state = state;
            m.target = target;
            m.will_fail = will_fail;
            m.reads_left = reads_left;
            m.timed_out = timed_out;
            b.flash.restore(m);
        };
    };
    struct Case {
        const char* name;
        std::function<void(Board&)> damage;
        const char* says;
    };
    // Sectors are 0x10000 bytes. An erase from 0x38000 would run to 0x47FFF, past the last cell at
    // 0x3FFFF; one from 0x8000 would stay inside the flash but reach 0x17FFF, in the next sector.
    // The limits of 40 and 12 reads come from a new board's timing, so changing those defaults
    // means changing the 41 and 13 here.
    const Case cases[] = {
        {"an erase off a sector start", pending(State::Erasing, 0x38000), "target 38000: an erase runs from a sector's start"},
        {"an erase across two sectors", pending(State::Erasing, 0x8000), "target 08000: an erase runs"},
        {"a program past the flash", pending(State::Programming, 0x40000), "target 40000 is outside the flash"},
        {"a target past the flash in read mode", pending(State::Read, 0xFFFFFFFF), "is outside the flash"},
        {"an unknown state", pending((State)10, 0), "unknown flash command state 10"},
        {"more reads left than the timing gives", pending(State::Erasing, 0x10000, false, 41), "reads left 41 is more than the 40"},
        {"more reads left than a failing program takes", pending(State::Programming, 0x10, true, 13), "reads left 13 is more than the 12"},
        {"timed out in read mode", pending(State::Read, 0, true, 0, true), "timed out, but no operation is running"},
        {"timed out on a program that succeeds", pending(State::Programming, 0, false, 0, true), "timed out, but the operation was to succeed"},
        {"timed out with reads left", pending(State::Programming, 0, true, 1, true), "has reads left"},
        {"program timing 0", [](Board& b) { b.flash.timing.program_reads = 0; }, "program timing is 0"},
        {"erase timing 0", [](Board& b) { b.flash.timing.erase_reads = 0; }, "erase timing is 0"},
        {"timeout timing 0", [](Board& b) { b.flash.timing.timeout_reads = 0; }, "timeout timing is 0"},
        {"a stuck cell twice", [](Board& b) { b.flash.faults.stuck_cells = {{0x100, 0x12}, {0x7, 0}, {0x100, 0x34}}; }, "two stuck cells at 80100"},
        {"a stuck cell past the flash", [](Board& b) { b.flash.faults.stuck_cells = {{0x40000, 0}}; }, "stuck cell at offset 40000 is outside the flash"},
        {"a bad read twice", [](Board& b) { b.bad_reads = {{0x303E8, 1}, {0x303E8, 1}}; }, "two bad reads at 303e8"},
        {"a bad read above 1 MB", [](Board& b) { b.bad_reads = {{0x100000, 1}}; }, "bad read at 100000 is outside the address space"},
        {"a bad read that flips nothing", [](Board& b) { b.bad_reads = {{0x30000, 0}}; }, "bad read at 30000 flips no bit"},
        {"too many stuck cells", [](Board& b) {
             // The <= gives 65537 entries, one over the limit. Their offsets all differ and lie
             // inside the flash, so the count is the one thing wrong and the message cannot be
             // about a duplicate.
             for (uint32_t k = 0; k <= board::MAX_FAULTS; ++k)
                 b.flash.faults.stuck_cells.push_back({k, 0});
         }, "too many stuck cells (65537, at most 65536)"},
        {"too many bad reads", [](Board& b) {
             for (uint32_t k = 0; k <= board::MAX_FAULTS; ++k)
                 b.bad_reads.push_back({k, 1});
         }, "too many bad reads (65537"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b(3);
        c.damage(b);
        // encode_image writes the damaged board without complaint and gives it a matching
        // checksum. The loader therefore gets past the checksum and has to find the bad field
        // itself.
        std::vector<uint8_t> bytes = board::encode_image(b);
        write_file(std::string(bytes.begin(), bytes.end()));
        try {
            board::HeldImage held(path);
            ADD_FAILURE() << "loaded";
        } catch (const board::ImageError& e) {
            std::string what = e.what();
            EXPECT_EQ(what.rfind(path + ": damaged board image: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
        EXPECT_FALSE(fs::exists(path + ".lock")) << "nothing created beside it";
    }
}

// Each field of the layout, in the bytes, just past what it may hold
// (the checksum made good again): a flag of 2, an enumeration one past its
// last, a list one past its limit, a size or version one off. Each is
// refused, naming the field. The offsets are the layout's, version 1 for
// a board on the status-read model and 2 for a timed part.
TEST(ImageFields, EachFieldJustPastItsLimitIsRefused)
{
    Board untimed(3);
    Board timed(3);
    // Setting the profile is enough to make the board a timed one, which is encoded in the version
    // 2 layout. Ten bytes then come before the fitted flag, moving it from offset 32 to 42; the
    // end time adds eight more before dq2, which goes from 67 to 85.
    timed.flash.timer.profile = &board::part_profiles().front();
    const std::vector<uint8_t> v1 = board::encode_image(untimed);
    const std::vector<uint8_t> v2 = board::encode_image(timed);
    // The highest id in the table, whatever order the profiles are in, so that one more is sure to
    // be unknown.
    uint8_t last_part_id = 0;
    for (const auto& profile : board::part_profiles())
        last_part_id = std::max(last_part_id, profile.id);

    struct Case {
        const char* field;
        bool timed;
        size_t at;
        int width;        // bytes, little-endian
        // Guards the offsets: the loop compares this with the bytes found there before it trusts
        // the case. Without it, a moved field would leave the test damaging some other one.
        uint64_t holds;   // what a new board has there
        uint64_t value;   // just past the limit
        std::string says;
    };
    const uint32_t too_many = board::MAX_FAULTS + 1;
    const Case cases[] = {
        {"version", false, 8, 4, 1, 5, "board image version 5"},
        {"version", false, 8, 4, 1, 0, "board image version 0"},
        {"flash size", false, 12, 4, board::FLASH_SIZE, board::FLASH_SIZE + 1, "flash size 262145 differs"},
        {"battery size", false, 16, 4, board::BATTERY_SIZE, board::BATTERY_SIZE - 1, "battery size 61439 differs"},
        {"flash fitted", false, 32, 1, 1, 2, "a flag holds 2"},
        {"never finishes", false, 33, 1, 0, 2, "a flag holds 2"},
        {"first sector ignores commands", false, 34, 1, 0, 2, "a flag holds 2"},
        {"last sector ignores commands", false, 37, 1, 0, 2, "a flag holds 2"},
        {"command state", false, 54, 1, 0, (uint64_t)board::FlashDevice::State::Last + 1,
         "unknown flash command state " + std::to_string((int)board::FlashDevice::State::Last + 1)},
        {"will fail", false, 60, 1, 0, 2, "a flag holds 2"},
        {"timed out", false, 65, 1, 0, 2, "a flag holds 2"},
        {"dq6", false, 66, 1, 0, 2, "a flag holds 2"},
        {"dq2", false, 67, 1, 0, 2, "a flag holds 2"},
        {"stuck cells", false, 68, 4, 0, too_many, "too many stuck cells (65537, at most 65536)"},
        {"bad reads", false, 72, 4, 0, too_many, "too many bad reads (65537, at most 65536)"},
        {"part profile", true, 32, 1, timed.flash.timer.profile->id, last_part_id + 1u, "unknown flash part profile"},
        {"part times", true, 33, 1, 0, (uint64_t)board::Corner::Last + 1, "unknown part times"},
        {"flash fitted, timed", true, 42, 1, 1, 2, "a flag holds 2"},
        {"dq2, timed", true, 85, 1, 0, 2, "a flag holds 2"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = c.timed ? v2 : v1;
        uint64_t held = 0;
        // Collects the old value and writes the new one in the same pass, lowest byte first. For
        // the flash size, the bytes 00 00 04 00 are read as 0x40000 and become 01 00 04 00, which
        // is 262145.
        for (int k = 0; k < c.width; ++k) {
            held |= (uint64_t)bytes[c.at + k] << (8 * k);
            bytes[c.at + k] = (uint8_t)(c.value >> (8 * k));
        }
        ASSERT_EQ(held, c.holds) << c.field << ": not where the layout has it";
        // The checksum covers all but its own four bytes. It is computed after the change,
        // otherwise the cases would end in a checksum error and not reach the field checks.
        uint32_t crc = board::image_checksum(bytes.data(), bytes.size() - 4);
        for (int k = 0; k < 4; ++k)
            bytes[bytes.size() - 4 + k] = (uint8_t)(crc >> (8 * k));
        try {
            // The name is used for messages; the bytes come from memory and no file is needed,
            // which is why this test does without the fixture.
            board::decode_image(bytes, "crafted.img");
            ADD_FAILURE() << c.field << " " << c.value << ": loaded";
        } catch (const board::ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.field << ": " << e.what();
        }
    }
}

// A part switched off in the middle of an operation, or timed out in a
// failed one, comes back in read mode: its cells read as cells, a new
// command works, and the board still saves and loads (a timed part keeps
// no time left).
TEST(PowerCycle, APartLeftBusyComesBackReadyAndTheImageStillLoads)
{
    struct Case {
        const char* name;
        std::function<void(Board&)> fit;
        int reads;  // status reads made before the power cycle
    };
    // The stuck cell at 0x90010 lies in the sector being erased and holds 0x00, so it cannot reach
    // the erased value 0xFF and the erase fails. Two reads stop well inside the 40 an erase takes
    // on a new board; 100 go well past them.
    const Case cases[] = {
        {"a failed erase, timed out", [](Board& b) { b.add_fault({board::Fault::Kind::StuckCell, 0x90010, 0x00}); }, 100},
        {"a failed erase, still running", [](Board& b) { b.add_fault({board::Fault::Kind::StuckCell, 0x90010, 0x00}); }, 2},
        {"an erase that never finishes", [](Board& b) { b.add_fault({board::Fault::Kind::NeverFinishes}); }, 100},
        {"a timed part mid-erase", [](Board& b) { b.flash.timer.profile = &board::part_profiles().back(); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b(3);
        c.fit(b);
        // The six-write sector erase: AA, 55, 80, AA, 55, then 30 at an address in the sector,
        // here the second one.
        for (auto [address, value] : std::vector<std::pair<uint32_t, uint8_t>>{
                 {0x85555, 0xAA}, {0x82AAA, 0x55}, {0x85555, 0x80}, {0x85555, 0xAA}, {0x82AAA, 0x55}, {0x90000, 0x30}})
            b.write(address, value);
        for (int k = 0; k < c.reads; ++k)
            b.read(0x90000);
        // A part that has timed out still counts as busy. If it were already ready, the power
        // cycle below would have nothing to clear and the case would prove nothing.
        ASSERT_TRUE(b.flash.busy());
        // Saved busy, as a run stopped there leaves it; loaded, power cycled.
        Board loaded = board::decode_image(board::encode_image(b), "busy.img");
        loaded.power_cycle({}, 1);
        EXPECT_FALSE(loaded.flash_in_command());
        EXPECT_EQ(loaded.read(0x90010), loaded.flash.cells()[0x10010]) << "a cell, not status";
        // The second trip through the image is a check in itself: the loader refuses a part in
        // read mode that is still marked as timed out, so the power cycle must have cleared that
        // mark along with the state.
        Board again = board::decode_image(board::encode_image(loaded), "cycled.img");
        EXPECT_FALSE(again.flash_in_command());
        // The fault is part of the board and outlives both the power cycle and the image. It is
        // lifted here, or the new program could not finish in the case that has it.
        again.flash.faults.never_finishes = false;
        // Programs a cell in the third sector, away from the stuck cell. Programming can clear
        // bits but not set them, so 0x00 can be reached whatever the cell held before.
        for (auto [address, value] : std::vector<std::pair<uint32_t, uint8_t>>{
                 {0x85555, 0xAA}, {0x82AAA, 0x55}, {0x85555, 0xA0}, {0xA0000, 0x00}})
            again.write(address, value);
        // The reads move the operation on. The limit of 1000 turns a part that stays busy into a
        // failed test instead of one that hangs.
        for (int k = 0; k < 1000 && again.flash_in_command(); ++k)
            again.read(0xA0000);
        EXPECT_FALSE(again.flash_in_command()) << "a new program finishes";
        EXPECT_EQ(again.read(0xA0000), 0x00);
    }
}

TEST_F(BoardImage, AnEraseCounterAtItsTopStaysThere)
{
    Board b(3);
    // One more erase would wrap a plain 32-bit counter to 0, making the most worn sector look new.
    // The value also passes through the image first, so the top of the range has to survive
    // saving.
    b.flash.erase_cycles[1] = UINT32_MAX;
    board::save_image(b, path);
    Board loaded = board::load_image(path);
    loaded.flash_fitted = true;
    for (auto [address, value] : std::vector<std::pair<uint32_t, uint8_t>>{
             {0x85555, 0xAA}, {0x82AAA, 0x55}, {0x85555, 0x80}, {0x85555, 0xAA}, {0x82AAA, 0x55}, {0x90000, 0x30}})
        loaded.write(address, value);
    // Status reads are what bring the erase to its end, so the loop has to read and not just wait.
    while (loaded.flash_in_command())
        loaded.read(0x90000);
    EXPECT_EQ(loaded.read(0x90000), 0xFF) << "erased";
    EXPECT_EQ(loaded.flash.erase_cycles[1], UINT32_MAX);
}

TEST_F(BoardImage, RefusesADirectory)
{
    fs::create_directory(path);
    // The braces are needed: with parentheses the statement would declare a variable called path,
    // and the constructor taking the path would not be the one tried.
    EXPECT_THROW(board::HeldImage{path}, board::ImageError);
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(BoardImage, ASecondRunOnTheSameImageIsRefused)
{
    board::save_image(Board(3), path);
    // Stays alive to the end of the test, so its hold on the image is still in force when the
    // second one is made. Both are in one process, so the lock must also work between two objects
    // of the same program.
    board::HeldImage first(path);
    try {
        board::HeldImage second(path);
        ADD_FAILURE() << "two runs hold one image";
    } catch (const board::ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
}

// The new file is made before the run and renamed over the image after
// it: what stands at its name by then must be that very file. A link or
// another file put there meanwhile is refused, the image and the file it
// points at left as they were.
TEST_F(BoardImage, ANewFileSwappedDuringTheRunIsNotRenamedOverTheImage)
{
    const std::string victim = (dir / "victim.txt").string(), fresh = path + ".new";
    // The three ways the new file can differ by the time of the save: a link to another file, an
    // ordinary file with other content, and no file at all.
    const std::function<void()> swaps[] = {
        [&] { fs::remove(fresh); fs::create_symlink(victim, fresh); },
        [&] { fs::remove(fresh); std::ofstream(fresh) << "another file"; },
        [&] { fs::remove(fresh); },
    };
    for (const auto& swap : swaps) {
        // Image and victim are written afresh for each swap, so a failure in one round does not
        // carry over into the next.
        board::save_image(Board(3), path);
        std::ofstream(victim) << "victim";
        std::string before = testing_support::read_file(path);
        {
            board::HeldImage held(path);
            // Changes the board, so that if the save did go through, the image would differ from
            // the bytes kept in before.
            held.board->write(0x30000, 0x42);
            // Has to come between the constructor, which makes the new file, and save, which
            // renames it.
            swap();
            try {
                held.save();
                ADD_FAILURE() << "saved through a swapped new file";
            } catch (const board::ImageError& e) {
                EXPECT_NE(std::string(e.what()).find("not the one this run made"), std::string::npos) << e.what();
            }
        }
        // Renaming a link moves the link itself, so a save that went through would leave the image
        // path as a link to the victim.
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(testing_support::read_file(path), before);
        EXPECT_EQ(testing_support::read_file(victim), "victim");
        // Clears what the swap left, so the next round can make its new file. Where nothing is
        // there, remove just returns false.
        fs::remove(fresh);
    }
}

// new --force replaces a board image (a damaged one too) or an empty file,
// never another file.
TEST_F(BoardImage, ReplacingTakesOnlyABoardImageOrAnEmptyFile)
{
    // "MEMBOAR" is one byte short of the eight-byte magic, so a partial match does not count. With
    // the full magic the rest may be anything: replacing asks whether the file is a board image,
    // not whether it would load.
    const struct {
        std::string bytes;
        bool replaced;
    } cases[] = {
        {"notes of the day\n", false},
        {"MEMBOAR", false},
        {"", true},
        {"MEMBOARD and then nothing good", true},
    };
    for (const auto& c : cases) {
        write_file(c.bytes);
        try {
            board::HeldImage held(path, board::HeldImage::Use::Replace);
            held.save(Board(5));
            // Reached when neither the constructor nor save threw, so the refusal may come from
            // either of them and the case still holds.
            EXPECT_TRUE(c.replaced) << c.bytes;
        } catch (const board::ImageError& e) {
            EXPECT_FALSE(c.replaced) << c.bytes << ": " << e.what();
            EXPECT_EQ(testing_support::read_file(path), c.bytes);
            EXPECT_NE(std::string(e.what()).find("not a board image"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(path + ".new"));
    }
}

}  // namespace
