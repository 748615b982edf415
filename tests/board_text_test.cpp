// What `boardsim show` and `boardsim fault list` say of a board.
#include <gtest/gtest.h>

#include "board_text.h"
#include "support.h"

// Runs two of the programs on a simulated board, marks that board by hand with odd bytes and
// faults, and compares the whole text describe_board gives with what is expected. A second test
// looks for three phrases in the text of a board nothing has run on. The programs' own output is
// captured so that it stays out of the test log.
int secttest_main();
int nvfill_main();

namespace {

class BoardText : public testing_support::BoardTest {};

TEST_F(BoardText, AfterSecttestAndNvfillWithFaults)
{
    testing_support::capture_stdout([] {
        secttest_main();
        nvfill_main();
    });
    board.battery[0x3E8] = 0x12;
    board.flash.cells()[0x30000] = 0xFF;  // one byte of the last sector erased again
    using Kind = board::Fault::Kind;
    // The cell is stuck at the value it holds already: 90010 lies in 90000-97fff, all aa, so the
    // sector's line stays the same.
    board.add_fault({Kind::StuckCell, 0x90010, 0xAA});
    board.add_fault({Kind::IgnoreCommands, 0xA1234});
    board.add_fault({Kind::BadRead, 0x303E8, 0x80});

    testing_support::expect_same_text(
        boardsim::describe_board(board),
        "flash 80000-bffff: read mode; an operation takes 3 (program), 40 (erase) status reads, "
        "12 before a failing program times out\n"
        "  sector 80000-8ffff: mixed: 80000-87fff all aa, 88000-8ffff all 55 (erase cycles: 1)\n"
        "  sector 90000-9ffff: mixed: 90000-97fff all aa, 98000-9ffff all 55 (erase cycles: 1)\n"
        "  sector a0000-affff: mixed: a0000-a7fff all aa, a8000-affff all 55 (erase cycles: 1)\n"
        "  sector b0000-bffff: mixed: 1 of 65536 bytes erased (erase cycles: 1)\n"
        "battery RAM 30000-3efff: aa in 61439 of 61440 bytes; first other byte at 303e8\n"
        "faults:\n"
        "  ignore-commands a0000\n"
        "  stuck-cell 90010 --value aa\n"
        "  bad-read 303e8 --flip 80\n");

    // Added last but listed first: the list is ordered by kind, not by when a fault was added.
    board.add_fault({Kind::NoDevice});
    EXPECT_EQ(boardsim::describe_faults(board).front(), "no-device");
}

TEST_F(BoardText, ANewBoard)
{
    std::string text = boardsim::describe_board(board);
    EXPECT_NE(text.find("sector 80000-8ffff: mixed: 0 of 65536 bytes erased (erase cycles: 0)"),
              std::string::npos) << text;
    EXPECT_NE(text.find("battery RAM 30000-3efff: mixed: no byte value in more than half of it"),
              std::string::npos) << text;
    EXPECT_NE(text.find("faults: none\n"), std::string::npos) << text;
}

}  // namespace
