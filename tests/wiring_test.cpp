// Wiring faults on the simulated board: what each does to the cycles that
// reach a chip, the battery chip's cells above the window, autoselect, and
// how the image keeps them.
#include <gtest/gtest.h>

#include "board.h"
#include "fault_text.h"
#include "image.h"

namespace {

using board::Board;

Board wired(const char* words)
{
    Board b(1);
    b.add_fault(board::parse_fault(std::string(words)));
    return b;
}

// A write at the CPU's address lands in a cell of the chip, with the data
// the chip sees; the read back through the same wiring.
TEST(Wiring, EachFaultMovesTheCycleOrChangesItsData)
{
    struct Case {
        const char* fault;
        uint32_t address;
        uint8_t written;
        uint32_t cell;   // the chip offset that takes it
        uint8_t stored;  // what the chip holds there
        uint8_t read;    // what the CPU reads back at address
    } const cases[] = {
        {"line battery A3 stuck-0", 0x30008, 0x5A, 0x0000, 0x5A, 0x5A},
        {"line battery A3 stuck-1", 0x30000, 0x5A, 0x0008, 0x5A, 0x5A},
        {"line battery A14 short-and A15", 0x34000, 0x5A, 0x0000, 0x5A, 0x5A},
        {"line battery A14 short-or A15", 0x34000, 0x5A, 0xC000, 0x5A, 0x5A},
        {"line battery D3 stuck-1", 0x30000, 0x00, 0x0000, 0x08, 0x08},
        {"line battery D0 short-and D1", 0x30000, 0x01, 0x0000, 0x00, 0x00},
        {"line battery D0 short-or D1", 0x30000, 0x02, 0x0000, 0x03, 0x03},
        {"line battery A12 stuck-1", 0x3E000, 0x5A, 0xF000, 0x5A, 0x5A},  // above the window
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Board b = wired(c.fault);
        b.write(c.address, c.written);
        uint8_t held = c.cell < board::BATTERY_TOP ? b.battery[c.cell]
                                                   : b.wiring.battery_top[c.cell - board::BATTERY_TOP];
        EXPECT_EQ(held, c.stored);
        EXPECT_EQ(b.read(c.address), c.read);
    }
    // The flash: reads come from another cell, command cycles too.
    Board b = wired("line flash A16 stuck-1");
    b.flash.cells()[0x10000] = 0x3C;
    EXPECT_EQ(b.read(0x80000), 0x3C);
    Board c = wired("line flash A0 stuck-0");
    c.write(0x85555, 0xAA);
    c.write(0x82AAA, 0x55);
    EXPECT_TRUE(c.flash.in_read_mode()) << "5555 reaches the part as 5554: no unlock";
    Board d = wired("line flash D0 stuck-1");
    d.write(0x85555, 0xAA);
    EXPECT_TRUE(d.flash.in_read_mode()) << "aa reaches the part as ab";
}

// Lines of two buses shorted, the control lines, open lines: each cycle as
// the chip's pins take it (wiring.h).
TEST(Wiring, ControlLinesShortsAcrossBusesAndOpenLinesActAsTheChipsPinsSay)
{
    struct Case {
        const char* fault;
        uint32_t address;
        uint8_t written;
        uint32_t cell;  // the cell that takes the write; NONE where none does
        uint8_t stored;
        int read;       // read back at address; WAS: cell 0 as it was before
    };
    const uint32_t NONE = 0xFFFFFFFF;
    const int WAS = -1;
    const Case cases[] = {
        // In a write the CPU drives both lines; in a read the data line
        // takes the address line's level, the address stays as driven.
        {"line battery A0 short-and D0", 0x30000, 0x01, 0x0000, 0x00, 0x00},
        {"line battery A0 short-or D0", 0x30001, 0x00, 0x0001, 0x01, 0x01},
        {"line battery D7 short-or CE#", 0x30000, 0x80, NONE, 0, WAS},  // deselected by its own D7
        {"line battery D7 short-or CE#", 0x30000, 0x7F, 0x0000, 0x7F, 0x7F},
        {"line battery CE# stuck-1", 0x30000, 0x5A, NONE, 0, 0xFF},
        {"line battery OE# stuck-1", 0x30000, 0x5A, 0x0000, 0x5A, 0xFF},
        {"line battery WE# stuck-1", 0x30000, 0x5A, NONE, 0, WAS},
        {"line battery A5 open", 0x30000, 0x5A, 0x0020, 0x5A, 0x5A},  // an input floats high
        // A write has OE# high, so A5 keeps its level; a read has it low,
        // which pulls A5 low: the read is of cell 0.
        {"line battery OE# short-and A5", 0x30020, 0x5A, 0x0020, 0x5A, WAS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Board b = wired(c.fault);
        const std::vector<uint8_t> before = b.battery;
        b.write(c.address, c.written);
        std::vector<uint8_t> expected = before;
        if (c.cell != NONE)
            expected[c.cell] = c.stored;
        EXPECT_TRUE(b.battery == expected) << "the write lands as the pins say";
        EXPECT_EQ(b.read(c.address), c.read == WAS ? before[0] : c.read);
    }

    // WE# held low by a short makes a read of the RAM a write of its
    // floating pins: the cell reads ff after, and the CPU reads open bus.
    Board r = wired("line battery WE# short-and A4");
    r.battery[0x0000] = 0x12;
    EXPECT_EQ(r.read(0x30000), 0xFF);
    EXPECT_EQ(r.battery[0x0000], 0xFF);

    // An open data line: the chip latches what it last drove there, the CPU
    // reads what was last on its side of the bus.
    Board o = wired("line battery D4 open");
    o.battery[0x0001] = 0x00;
    o.read(0x30001);           // the chip drives D4 low
    o.write(0x30000, 0x10);    // and latches that, not the CPU's 1
    EXPECT_EQ(o.battery[0x0000], 0x00);
    o.battery[0x0002] = 0x10;
    o.write(0x30003, 0x00);    // the CPU's side of D4 now holds 0
    EXPECT_EQ(o.read(0x30002), 0x00) << "the 1 the chip drives does not reach the CPU";

    // The flash's OE# held high: it takes commands but never drives the bus.
    Board f = wired("line flash OE# stuck-1");
    f.write(0x85555, 0xAA);
    f.write(0x82AAA, 0x55);
    f.write(0x85555, 0x90);
    EXPECT_FALSE(f.flash.in_read_mode());
    EXPECT_EQ(f.read(0x80000), 0xFF);
    // OE# low inhibits its writes: no command reaches it.
    Board g = wired("line flash OE# stuck-0");
    g.write(0x85555, 0xAA);
    g.write(0x82AAA, 0x55);
    g.write(0x85555, 0x90);
    EXPECT_TRUE(g.flash.in_read_mode());
}

TEST(Wiring, TheBatteryChipsTopKeepsItsCellsWhileTheBatteryIsGood)
{
    Board b = wired("line battery A12 stuck-1");
    b.write(0x3E005, 0x77);
    b.power_cycle({}, 1);
    EXPECT_EQ(b.read(0x3E005), 0x77);
    b.power_cycle({{board::BATTERY_BASE, board::BATTERY_BASE + board::BATTERY_SIZE - 1}}, 1);
    EXPECT_EQ(b.wiring.battery_top[5], board::BATTERY_TOP_FILL) << "a dead battery loses them too";
}

TEST(Wiring, AutoselectGivesEachPartsCodesUntilReset)
{
    std::vector<const board::PartProfile*> parts = {nullptr};
    for (const auto& profile : board::part_profiles())
        parts.push_back(&profile);
    for (const board::PartProfile* part : parts) {
        Board b(1);
        b.flash.timer.profile = part;
        b.add_fault({board::Fault::Kind::IgnoreCommands, 0xA0000});
        uint8_t array0 = b.read(0x80000);
        b.write(0x85555, 0xAA);
        b.write(0x82AAA, 0x55);
        b.write(0x85555, 0x90);
        EXPECT_EQ(b.read(0x80000), part ? part->manufacturer_code : board::MODEL_MANUFACTURER_CODE);
        EXPECT_EQ(b.read(0x80001), part ? part->device_code : board::MODEL_DEVICE_CODE);
        EXPECT_EQ(b.read(0x90002), 0x00) << "not protected";
        EXPECT_EQ(b.read(0xA0002), 0x01) << "a sector that ignores commands reads protected";
        b.write(0x80000, 0x12);  // ignored: only the reset ends it
        EXPECT_FALSE(b.flash.in_read_mode());
        b.write(0x80000, 0xF0);
        EXPECT_EQ(b.read(0x80000), array0);
    }
}

TEST(Wiring, TheImageKeepsWiringFaultsAndOnlyWhereThereAreAny)
{
    Board b = wired("line battery A12 stuck-1");
    b.add_fault(board::parse_fault(std::string("line flash D0 short-or D1")));
    b.write(0x3E001, 0x42);
    std::vector<uint8_t> bytes = board::encode_image(b);
    EXPECT_EQ(bytes[8], 3);
    Board loaded = board::decode_image(bytes, "x.img");
    // A fault version 3 cannot hold: version 4, with each line's bus.
    Board p = wired("line flash D7 short-or CE#");
    p.add_fault(board::parse_fault(std::string("line battery D4 open")));
    std::vector<uint8_t> pins = board::encode_image(p);
    EXPECT_EQ(pins[8], 4);
    Board back = board::decode_image(pins, "x.img");
    ASSERT_EQ(back.faults().size(), 2u);
    EXPECT_EQ(board::fault_words(back.faults()[0]), "line flash D7 short-or CE#");
    EXPECT_EQ(board::fault_words(back.faults()[1]), "line battery D4 open");
    ASSERT_EQ(loaded.faults().size(), 2u);
    EXPECT_EQ(board::fault_words(loaded.faults()[0]), "line battery A12 stuck-1");
    EXPECT_EQ(board::fault_words(loaded.faults()[1]), "line flash D0 short-or D1");
    EXPECT_EQ(loaded.wiring.battery_top, b.wiring.battery_top);

    // Faults cleared, the top as new: the board's image is as if it never had them.
    Board c = wired("line flash A16 stuck-0");
    c.clear_faults();
    EXPECT_EQ(board::encode_image(c), board::encode_image(Board(1)));
    // Cleared, but the top holds what a fault let in: it is kept.
    b.clear_faults();
    EXPECT_EQ(board::decode_image(board::encode_image(b), "x.img").wiring.battery_top[1], 0x42);
}

// The layout of a wired board with nothing of its wiring left in it (no
// fault, the battery chip's top as new) is no image the board writes:
// the loader refuses it, as it refuses any field out of what is written.
TEST(Wiring, AWiredLayoutWithNoWiringLeftIsRefused)
{
    Board b(3);
    b.wiring.battery_top[1] = 0x42;  // the top in use: the wired layout
    std::vector<uint8_t> bytes = board::encode_image(b);
    ASSERT_EQ(bytes[8], 3);
    uint8_t& top = bytes[bytes.size() - 4 - b.wiring.battery_top.size() + 1];
    ASSERT_EQ(top, 0x42) << "the top's bytes are not last in the layout";
    top = board::BATTERY_TOP_FILL;
    uint32_t crc = board::image_checksum(bytes.data(), bytes.size() - 4);
    for (int k = 0; k < 4; ++k)
        bytes[bytes.size() - 4 + k] = (uint8_t)(crc >> (8 * k));
    try {
        board::decode_image(bytes, "crafted.img");
        ADD_FAILURE() << "loaded";
    } catch (const board::ImageError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "crafted.img: damaged board image: no wiring faults and the battery chip's top as new, "
                  "in the layout of a wired board");
    }
}

TEST(Wiring, WordsOfEveryFormReadBackAndBadOnesAreRefusedListingTheForms)
{
    for (const char* words :
         {"line flash A16 stuck-0", "line battery D3 stuck-1", "line flash A14 short-and A15",
          "line battery D0 short-or D1", "line flash A17 stuck-1", "line battery A0 short-or A15",
          "line flash A0 short-and D0", "line flash D7 short-or CE#", "line flash WE# stuck-1",
          "line battery CE# stuck-1", "line battery D4 open", "line flash OE# short-or WE#"})
        EXPECT_EQ(board::fault_words(board::parse_fault(std::string(words))), words);
    for (const char* bad : {"line battery A16 stuck-0", "line flash A18 stuck-1", "line flash D8 stuck-0",
                            "line flash A3 short-and A3", "line flash A3 short-or", "line flash A3 stuck-0 A4",
                            "line ram A3 stuck-0", "line flash A3 broken", "line flash A03 stuck-0",
                            "line flash", "line flash CE# short-or CE#", "line flash RE# stuck-0"}) {
        try {
            board::parse_fault(std::string(bad));
            ADD_FAILURE() << bad << " was taken";
        } catch (const board::FaultWordsError& e) {
            EXPECT_NE(std::string(e.what()).find("line <flash|battery> <A0..A17|D0..D7|CE#|OE#|WE#>"),
                      std::string::npos)
                << bad << ": " << e.what();
        }
    }
    // What no cycle can show is refused, saying why.
    for (const char* unseen : {"line flash CE# stuck-0", "line battery CE# stuck-0", "line battery OE# stuck-0",
                               "line flash WE# stuck-0", "line battery CE# short-and OE#",
                               "line flash WE# short-and CE#"}) {
        try {
            board::parse_fault(std::string(unseen));
            ADD_FAILURE() << unseen << " was taken";
        } catch (const board::FaultWordsError& e) {
            EXPECT_NE(std::string(e.what()).find("changes no cycle the CPU can make"), std::string::npos)
                << unseen << ": " << e.what();
        }
    }
}

}  // namespace
