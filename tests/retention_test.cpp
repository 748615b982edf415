// nvfill and nvcheck on a simulated board, across simulated power cycles.
#include <gtest/gtest.h>

#include "support.h"

int nvfill_main();
int nvcheck_main();

namespace {

using testing_support::BoardTest;
using testing_support::capture_stdout;
using testing_support::expect_same_text;

const std::string KEPT = testing_support::read_file(GOLDEN_DIR "/nvcheck_kept.txt");

class Retention : public BoardTest {
protected:
    // Runs nvcheck and returns its report, checking on the way that it read each of the window's
    // 0xF000 bytes once, in rising order, with interrupts enabled and without a write.
    std::string check()
    {
        log.accesses.clear();
        std::string report = capture_stdout([] { nvcheck_main(); });
        EXPECT_EQ(trace().size(), 0xF000u);
        for (uint32_t i = 0; i < trace().size(); ++i) {
            const auto& access = trace()[i];
            EXPECT_TRUE(!access.write && access.address == 0x30000 + i && access.interrupts_enabled)
                << "access " << i << ": " << board::format_access(access);
            // Stops at the first failure, since one shifted access would otherwise print up to
            // 61440 messages.
            if (HasFailure())
                break;
        }
        return report;
    }
};

TEST_F(Retention, NvfillWritesThePatternOnceAscendingAndPrintsNothing)
{
    // Marks the first byte past the window, 0x30000 + 0xF000. The log is cleared afterwards so
    // that this write does not count as nvfill's.
    board.write(0x3F000, 0x5C);
    log.accesses.clear();
    EXPECT_EQ(capture_stdout([] { nvfill_main(); }), "");
    ASSERT_EQ(trace().size(), 0xF000u);
    for (uint32_t i = 0; i < 0xF000; ++i) {
        ASSERT_EQ(board::format_access(trace()[i]), board::format_access({0x30000 + i, 0xAA, true, true}));
    }
    EXPECT_EQ(board.read(0x3F000), 0x5C) << "offset 0xF000 is not touched";
}

TEST_F(Retention, AWindowThatKeptItsContentsGivesTheCleanReport)
{
    nvfill_main();
    board.power_cycle({}, 1);
    expect_same_text(check(), KEPT);
    expect_same_text(check(), KEPT);  // nvcheck writes nothing: again the same
}

TEST_F(Retention, APowerCycleLosesPlainRamAndKeepsTheBattery)
{
    // The plain addresses include both neighbours of the battery window, 0x2FFFF and 0x3F000; the
    // two bytes written after them are its first and last.
    const uint32_t plain[] = {0x00000, 0x10000, 0x2FFFF, 0x3F000, 0x7FFFF};
    for (uint32_t address : plain)
        board.write(address, 0x5A);
    board.write(0x30000, 0x5A);
    board.write(0x3EFFF, 0xA5);
    board.power_cycle({}, 1);
    for (uint32_t address : plain)
        EXPECT_EQ(board.read(address), 0x00) << std::hex << address;
    EXPECT_EQ(board.read(0x30000), 0x5A);
    EXPECT_EQ(board.read(0x3EFFF), 0xA5);
}

TEST_F(Retention, LostBytesAreCountedTruly)
{
    struct Case {
        const char* name;
        std::vector<board::Board::Range> lost;
        std::string expected;
    };
    std::string one_on_progress = KEPT;
    // Offset 7000 is a multiple of 1000, so its error line takes the place of the 17-character
    // progress line. The closing count's last digit then turns into 1.
    one_on_progress.replace(one_on_progress.find("0x3000:1000*7=aa\n"), 17, "error count=1\n");
    one_on_progress.replace(one_on_progress.size() - 1, 1, "1");
    std::string dead;
    // Every byte is expected to differ from aa, so there are 61440 error lines and no progress
    // line, then the closing count without a line end.
    for (int n = 1; n <= 0xF000; ++n)
        dead += "error count=" + std::to_string(n) + "\n";
    dead += "error count=61440";
    const Case cases[] = {
        {"one byte on a progress offset", {{0x30000 + 7000, 0x30000 + 7000}}, one_on_progress},
        {"the whole window (dead battery)", {{0x30000, 0x3EFFF}}, dead},
        {"one byte named twice", {{0x30000 + 7000, 0x30000 + 7000}, {0x30000 + 7000, 0x30000 + 7000}},
         one_on_progress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fills the window anew for each case, so bytes lost in one case are not counted in the
        // next.
        nvfill_main();
        board.power_cycle(c.lost, 7);
        expect_same_text(check(), c.expected);
    }
}

TEST_F(Retention, WithoutNvfillEveryByteThatIsNotAaIsReported)
{
    int32_t differ = 0;
    for (uint8_t byte : board.battery)
        differ += byte != 0xAA;
    // Evenly spread bytes would hold about 61440 / 256 = 240 of aa, leaving some 61200 that
    // differ, well above this bound.
    ASSERT_GT(differ, 60000);
    ASSERT_LT(differ, 0xF000) << "the seeded window holds some aa";
    std::string report = check();
    // The report ends without a line end, so what follows the last one is the closing count.
    EXPECT_EQ(report.substr(report.rfind('\n') + 1), "error count=" + std::to_string(differ));
}

}  // namespace
