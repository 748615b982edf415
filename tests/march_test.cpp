// The battery RAM's cell faults on the simulated board, and nvmarch, the
// device test that finds them: what each kind does to the cycles that
// reach a cell, how the image and a power cycle keep them, the march's
// elements on a trace, and its reports.
#include <gtest/gtest.h>

#include <sstream>

#include "board.h"
#include "fault_text.h"
#include "hosted/march_bus.h"
#include "image.h"
#include "support.h"

// Checks the simulated board's battery RAM faults at three levels: single bus cycles, the fault
// words and board image, and the device test run whole. The first tests need no device code: they
// parse fault words, add them to a Board, then drive it through read and write or look into its
// battery array. DeviceTest runs nvmarch_main against a board held by its fixture, and judges it
// by captured output, exit status and the logged accesses. Array indexes are offsets from 30000,
// so bus address 3a5a5 is battery[0xA5A5].
int nvmarch_main();

namespace {

using board::Board;
using testing_support::BoardTest;
using testing_support::capture_stdout;
using testing_support::expect_same_text;

// Each kind as the bus sees it: after the faults, writes and reads at CPU
// addresses ("W 3a5a5 ff", "R 3a5a5 f7": the read must give that value).
TEST(CellFaults, EachKindDoesWhatItSaysToTheCyclesThatReachTheCell)
{
    // Each script first writes the cells it will read, so no expected value rests on what the
    // board held at the start. In the inverting case, 00 to 01 raises bit 0 and turns the other
    // cell's bit 5 on (20); 01 to 03 leaves bit 0 alone, so 20 stays; 03 to 02 drops bit 0 and
    // turns bit 5 off again. In the one-byte case, writing 02 lands first and then bit 6 flips,
    // giving 42.
    struct Case {
        std::vector<const char*> faults;
        std::vector<const char*> script;
    } const cases[] = {
        {{"cell 3a5a5 bit 3 stuck-0"}, {"W 3a5a5 ff", "R 3a5a5 f7", "W 3a5a5 00", "R 3a5a5 00"}},
        {{"cell 3a5a5 bit 3 stuck-1"}, {"W 3a5a5 00", "R 3a5a5 08", "W 3a5a5 ff", "R 3a5a5 ff"}},
        {{"cell 3a5a5 bit 3 no-rise"}, {"W 3a5a5 00", "W 3a5a5 ff", "R 3a5a5 f7", "W 3a5a5 00", "R 3a5a5 00"}},
        {{"cell 3a5a5 bit 3 no-fall"}, {"W 3a5a5 ff", "W 3a5a5 00", "R 3a5a5 08", "W 3a5a5 ff", "R 3a5a5 ff"}},
        // A change of the aggressor's bit, either way, and only a change.
        {{"coupling 3a5a5 bit 0 inverts 3a6a6 bit 5"},
         {"W 3a5a5 00", "W 3a6a6 00", "W 3a5a5 01", "R 3a6a6 20", "W 3a5a5 03", "R 3a6a6 20",
          "W 3a5a5 02", "R 3a6a6 00", "R 3a5a5 02"}},
        {{"coupling 3a5a5 bit 0 sets 3a6a6 bit 5"},
         {"W 3a5a5 00", "W 3a6a6 00", "W 3a5a5 01", "R 3a6a6 20", "W 3a6a6 00", "W 3a5a5 00", "R 3a6a6 20"}},
        {{"coupling 3a5a5 bit 0 clears 3a6a6 bit 5"},
         {"W 3a5a5 00", "W 3a6a6 ff", "W 3a5a5 01", "R 3a6a6 df", "W 3a6a6 ff", "W 3a5a5 00", "R 3a6a6 df"}},
        // Within one byte: after the written byte has landed.
        {{"coupling 3a5a5 bit 1 inverts 3a5a5 bit 6"}, {"W 3a5a5 00", "W 3a5a5 02", "R 3a5a5 42", "W 3a5a5 40", "R 3a5a5 00"}},
        // Two addresses, one cell.
        {{"decoder 3a5a5 reaches 3a6a6"}, {"W 3a6a6 11", "R 3a5a5 11", "W 3a5a5 22", "R 3a6a6 22"}},
        // No cell drives the bus.
        {{"decoder 3a5a5 reaches none"}, {"W 3a5a5 00", "R 3a5a5 ff", "W 3a5a4 00", "R 3a5a4 00"}},
        {{"flaky 3a5a5 bit 2 --rate 1"}, {"W 3a5a5 00", "R 3a5a5 04", "R 3a5a5 04", "W 3a5a5 04", "R 3a5a5 00"}},
        // Behind the wiring: the cell the chip's pins reach.
        {{"line battery A0 stuck-1", "cell 3a5a5 bit 3 stuck-0"}, {"W 3a5a4 ff", "R 3a5a4 f7", "R 3a5a5 f7"}},
    };
    for (const Case& c : cases) {
        // A new board for each case keeps one case's faults from acting on the next.
        Board b(1);
        for (const char* words : c.faults)
            b.add_fault(board::parse_fault(std::string(words)));
        for (const char* step : c.script) {
            // std::hex stays in force on the stream, so both the address and the value are read as
            // hex.
            std::istringstream in(step);
            char op;
            unsigned address, value;
            in >> op >> std::hex >> address >> value;
            // A W step checks nothing by itself; a later R step shows its effect, perhaps at
            // another address. A failed R names the case's last fault, which in the wiring case is
            // the cell fault and not the line fault.
            if (op == 'W')
                b.write(address, (uint8_t)value);
            else
                EXPECT_EQ(b.read(address), value) << c.faults.back() << ": " << step;
        }
    }
}

// Looks straight into the battery array, because a bus read of 3a5a5 would be sent to the other
// cell and could not show what its own cell holds.
TEST(CellFaults, AnAddressThatReachesAnothersCellLeavesItsOwnAsItWas)
{
    Board b(1);
    uint8_t own = b.battery[0xA5A5];
    b.add_fault(board::parse_fault(std::string("decoder 3a5a5 reaches 3a6a6")));
    // The complement differs from the old byte whatever that was, so a write that wrongly landed
    // in the address's own cell would be seen.
    b.write(0x3A5A5, (uint8_t)~own);
    EXPECT_EQ(b.battery[0xA5A5], own);
    EXPECT_EQ(b.battery[0xA6A6], (uint8_t)~own);
}

// A tenth of the reads, from a seed: the same seed the same reads.
TEST(CellFaults, AFlakyBitReadsWrongOnItsFractionOfReadsFromItsSeed)
{
    // Builds a board for each call, so the generator starts from its seed every time. The cell
    // holds 00, hence a wrong read of bit 2 gives 04. The pattern of wrong reads, not just their
    // number, goes into which for the seeds to be compared.
    auto wrong_reads = [](const char* words, std::vector<bool>* which) {
        Board b(1);
        b.add_fault(board::parse_fault(std::string(words)));
        b.write(0x3A5A5, 0x00);
        int wrong = 0;
        for (int k = 0; k < 100000; ++k) {
            bool bad = b.read(0x3A5A5) == 0x04;
            wrong += bad;
            if (which)
                which->push_back(bad);
        }
        return wrong;
    };
    std::vector<bool> first, again, other;
    int wrong = wrong_reads("flaky 3a5a5 bit 2 --rate 0.1 --seed 4", &first);
    // At rate 0.1, 100000 reads should give about 10000 wrong ones with a standard deviation near
    // 95, so the limits lie about five deviations either side. The seed is fixed, which makes the
    // count the same on each run.
    EXPECT_GT(wrong, 9500);
    EXPECT_LT(wrong, 10500);
    wrong_reads("flaky 3a5a5 bit 2 --rate 0.1 --seed 4", &again);
    wrong_reads("flaky 3a5a5 bit 2 --rate 0.1 --seed 5", &other);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
}

TEST(CellFaults, WordsReadBackAsWrittenAndWrongOnesAreRefusedSayingWhy)
{
    // The words must come back letter for letter, so they are written here in full, with rate and
    // seed spelled out. The list takes in the ends of the range (30000 and 3efff, bits 0 and 7), a
    // coupling between two bits of one byte, the smallest rate of six decimals and the largest
    // 32-bit seed.
    for (const char* words :
         {"cell 30000 bit 0 stuck-0", "cell 3efff bit 7 stuck-1", "cell 3a5a5 bit 3 no-rise",
          "cell 3a5a5 bit 3 no-fall", "coupling 3a5a5 bit 0 inverts 3a6a6 bit 5",
          "coupling 3a5a5 bit 0 sets 3a5a5 bit 5", "coupling 3efff bit 7 clears 30000 bit 0",
          "decoder 3a5a5 reaches 3a6a6", "decoder 3a5a5 reaches none",
          "flaky 3a5a5 bit 2 --rate 0.1 --seed 4", "flaky 3a5a5 bit 2 --rate 1 --seed 0",
          "flaky 3a5a5 bit 2 --rate 0.000001 --seed 4294967295"})
        EXPECT_EQ(board::fault_words(board::parse_fault(std::string(words))), words);
    // Options left out come back as their defaults, so words given in short form do not read back
    // as typed.
    EXPECT_EQ(board::fault_words(board::parse_fault(std::string("flaky 3a5a5 bit 2"))),
              "flaky 3a5a5 bit 2 --rate 0.1 --seed 1");
    // Each message need only occur somewhere in the error's text. Several rows sit just past a
    // limit: 2ffff and 3f000 are the addresses next to the range, bit 8 follows the last bit, and
    // 0.0000001 has a seventh decimal.
    const std::pair<const char*, const char*> refused[] = {
        {"cell 2ffff bit 1 stuck-0", "ADDR: 2ffff is outside the battery RAM, 30000-3efff"},
        {"cell 3f000 bit 1 stuck-0", "ADDR: 3f000 is outside the battery RAM"},
        {"cell 3a5a5 bit 8 stuck-0", "bit 8 is not a bit of a byte (0 to 7)"},
        {"cell 3a5a5 stuck-0", "'stuck-0' is not understood here: 'bit N' follows the address"},
        {"cell 3a5a5 bit 3", "cell needs stuck-0, stuck-1, no-rise or no-fall"},
        {"cell 3a5a5 bit 3 stuck", "'stuck' is not stuck-0, stuck-1, no-rise or no-fall"},
        {"cell 3a5a5 bit 3 stuck-0 now", "'now' is not understood here"},
        {"coupling 3a5a5 bit 0 flips 3a6a6 bit 5", "'flips' is not inverts, sets or clears"},
        {"coupling 3a5a5 bit 0 inverts 3a5a5 bit 0", "the fault couples a bit to itself"},
        {"coupling 3a5a5 bit 0 inverts", "coupling needs the disturbed cell's ADDR"},
        {"decoder 3a5a5 reaches 3a5a5", "the fault has an address reach its own cell"},
        {"decoder 3a5a5 to 3a6a6", "'to' is not 'reaches'"},
        {"flaky 3a5a5 bit 2 --rate 0", "--rate: 0 is not above 0 and at most 1"},
        {"flaky 3a5a5 bit 2 --rate 1.5", "--rate: 1.5 is not above 0 and at most 1"},
        {"flaky 3a5a5 bit 2 --rate 0.0000001", "at most six decimals"},
        {"flaky 3a5a5 bit 2 --seed -1", "--seed: '-1' is not a number from 0 to 4294967295"},
        {"flaky 3a5a5 bit 2 --rate", "flaky needs a value after --rate"},
    };
    for (const auto& [words, message] : refused) {
        try {
            board::parse_fault(std::string(words));
            // Reached only if the parser returned without throwing. An exception of another type
            // is not caught here and fails the test as well.
            ADD_FAILURE() << "taken: " << words;
        } catch (const board::FaultWordsError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << words << ": " << e.what();
        }
    }
}

// One of each kind, as fault list gives them back.
std::vector<std::string> listed(const Board& b)
{
    // Keeps the order of b.faults(), which the comparisons below rely on: they expect the faults
    // in the order they were added.
    std::vector<std::string> words;
    for (const auto& fault : b.faults())
        words.push_back(board::fault_words(fault));
    return words;
}

TEST(CellFaults, TheImageAndAPowerCycleKeepThemAndABoardWithoutThemIsAsBefore)
{
    Board b(3);
    // Taken before any fault is added, as the layout that a board with its faults cleared must
    // give again.
    std::vector<uint8_t> before = board::encode_image(b);
    const std::vector<std::string> faults = {
        "cell 3a5a5 bit 3 stuck-0", "coupling 3a5a5 bit 0 inverts 3a6a6 bit 5",
        "decoder 31000 reaches none", "flaky 3a5a5 bit 2 --rate 0.1 --seed 4"};
    for (const auto& words : faults)
        b.add_fault(board::parse_fault(words));
    b.read(0x3A5A5);  // a flaky read: its generator moves on
    std::vector<uint8_t> bytes = board::encode_image(b);
    EXPECT_EQ(bytes[9], 0x01) << "the cells' flag in the version word";
    Board kept = board::decode_image(bytes, "kept.img");
    EXPECT_EQ(listed(kept), faults);
    // The listed words show a flaky bit's rate and seed but not how far its generator has run, so
    // only the encoded bytes can show that the state after the read was kept.
    EXPECT_EQ(board::encode_image(kept), bytes) << "every field, the generator's state among them";

    // A power cycle that loses the stuck cell's byte: the bit holds its value.
    kept.power_cycle({{0x3A5A5, 0x3A5A5}}, 9);
    EXPECT_EQ(listed(kept), faults);
    // Bit 3 has the mask 08. The stored byte is examined, not a bus read, which would go through
    // the flaky bit 2 as well.
    EXPECT_EQ(kept.battery[0xA5A5] & 0x08, 0);

    // Cleared, the board's image is the layout it had before.
    Board cleared(3);
    cleared.add_fault(board::parse_fault(std::string("cell 3a5a5 bit 3 stuck-1")));
    cleared.clear_faults();
    // The contents of a fresh board are put in place so that only the faults are compared,
    // whatever the stuck bit did to its byte while it was present.
    cleared.battery = Board(3).battery;
    EXPECT_EQ(board::encode_image(cleared), before);

    // A section that says it holds none, or a fault the chip cannot have.
    auto damaged = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> copy = bytes;
        copy[at] = value;
        // The last four bytes are the checksum of all before them, low byte first. It is made anew
        // after the change, so that decoding gets as far as the fault section and does not stop at
        // a checksum mismatch.
        uint32_t crc = board::image_checksum(copy.data(), copy.size() - 4);
        for (int k = 0; k < 4; ++k)
            copy[copy.size() - 4 + k] = (uint8_t)(crc >> (8 * k));
        try {
            board::decode_image(copy, "bad.img");
            return std::string("loaded");
        } catch (const board::ImageError& e) {
            return std::string(e.what());
        }
    };
    // Counted back from the end: 4 bytes of checksum, four fault records of 27 bytes each (108),
    // and 4 bytes of count, so the section begins 116 bytes before the end. A change to the
    // record's fields must be made in this sum too.
    size_t section = bytes.size() - 4 - 4 * (1 + 4 + 1 + 4 + 1 + 4 + 4 + 8) - 4;
    EXPECT_EQ(bytes[section], 4) << "the count of four faults";
    // The first record follows the count, and its first byte is the kind; 0B is the 11 in the
    // message.
    EXPECT_NE(damaged(section + 4, 0x0B).find("unknown battery cell fault 11"), std::string::npos);
    // The address follows the kind byte, low byte first: 3a5a5 is a5 a5 03 00. Offset 3 in the
    // record is therefore the 03, and changing it to 01 gives 1a5a5, below the battery RAM.
    EXPECT_NE(damaged(section + 4 + 3, 0x01).find("is outside the battery RAM"), std::string::npos);
    std::vector<uint8_t> none(bytes.begin(), bytes.begin() + (long)section);
    // Four zero bytes are a count of no faults; the other four are room for the checksum that is
    // filled in below.
    none.insert(none.end(), {0, 0, 0, 0, 0, 0, 0, 0});
    uint32_t crc = board::image_checksum(none.data(), none.size() - 4);
    for (int k = 0; k < 4; ++k)
        none[none.size() - 4 + k] = (uint8_t)(crc >> (8 * k));
    try {
        board::decode_image(none, "none.img");
        ADD_FAILURE() << "loaded";
    } catch (const board::ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("a section of battery cell faults that holds none"),
                  std::string::npos)
            << e.what();
    }
}

// Runs the device test as a command would: run() sets the command tail, empties the access log so
// that the trace begins with the program's own first access, and returns what was printed. The
// exit status is left in status, and the tail is emptied again for whatever runs next.
class DeviceTest : public BoardTest {
protected:
    std::string run(const std::string& tail)
    {
        attach_command_tail(tail);
        log.accesses.clear();
        std::string report = capture_stdout([this] { status = nvmarch_main(); });
        attach_command_tail("");
        return report;
    }
    // Not one of the exit statuses the program's usage text names, so a status that was never set
    // cannot pass for a result.
    int status = -1;
};

// The run's accesses, cycle for cycle: the copy read with interrupts on;
// for each background its six elements and the copy put back, masked from
// the first write to the last; the window read against the copy.
TEST_F(DeviceTest, TheMarchsElementsOnATrace)
{
    std::vector<uint8_t> found = board.battery;
    run("");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(board.battery, found) << "the battery RAM byte for byte as it was";

    // The whole trace is built beforehand: one sweep for the copy, eleven for each background (M0
    // and M5 one each, M1 to M4 two each, one to put back) and one for the last check. That makes
    // 24 sweeps of 61440, or 1474560 accesses.
    std::vector<board::Access> expected;
    const uint32_t base = 0x30000, size = 0xF000;
    auto read = [&](uint32_t a, uint8_t v, bool on) { expected.push_back({base + a, v, false, on}); };
    auto write = [&](uint32_t a, uint8_t v, bool on) { expected.push_back({base + a, v, true, on}); };
    for (uint32_t a = 0; a < size; ++a)
        read(a, found[a], true);
    // With 00 and ff all bits of a byte are alike; 55 and its complement aa give neighbouring bits
    // opposite values, so a fault between bits of one byte has a chance to show.
    for (uint8_t b : {0x00, 0x55}) {
        uint8_t c = (uint8_t)~b;
        for (uint32_t a = 0; a < size; ++a)  // M0 up: w b
            write(a, b, false);
        // The comma keeps the read and the write of one cell together before the next address; two
        // separate loops would be a different march.
        for (uint32_t a = 0; a < size; ++a)  // M1 up: r b, w c
            read(a, b, false), write(a, c, false);
        for (uint32_t a = 0; a < size; ++a)  // M2 up: r c, w b
            read(a, c, false), write(a, b, false);
        // The test comes before the decrement takes effect in the body, so an unsigned index runs
        // from size - 1 down to 0 without wrapping.
        for (uint32_t a = size; a-- > 0;)  // M3 down: r b, w c
            read(a, b, false), write(a, c, false);
        for (uint32_t a = size; a-- > 0;)  // M4 down: r c, w b
            read(a, c, false), write(a, b, false);
        for (uint32_t a = 0; a < size; ++a)  // M5 up: r b
            read(a, b, false);
        for (uint32_t a = 0; a < size; ++a)  // the copy put back
            write(a, found[a], false);
    }
    for (uint32_t a = 0; a < size; ++a)
        read(a, found[a], true);
    // An assertion that ends the test, since the loop below indexes the trace by the expected
    // length.
    ASSERT_EQ(trace().size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        if (!(trace()[k] == expected[k])) {
            ADD_FAILURE() << "access " << k << ": " << board::format_access(trace()[k]) << ", expected "
                          << board::format_access(expected[k]);
            // One shifted access would make all later ones differ, so only the first difference is
            // reported.
            break;
        }
    // Where each element starts, as its trace lines read (access 61440:
    // M0 of 00/ff; 122880: M1; 368640: M3, from the top down).
    EXPECT_TRUE(trace()[0xF000 - 1].interrupts_enabled) << "the copy is made with interrupts on";
    testing_support::expect_script(trace(), 0xF000, {"W 30000 00 0", "W 30001 00 0"});
    testing_support::expect_script(trace(), 2 * 0xF000, {"R 30000 00 0", "W 30000 ff 0", "R 30001 00 0", "W 30001 ff 0"});
    // Six sweeps come before M3: one for the copy, one for M0 and two each for M1 and M2.
    testing_support::expect_script(trace(), 6 * 0xF000, {"R 3efff 00 0", "W 3efff ff 0", "R 3effe 00 0", "W 3effe ff 0"});
}

// One run and what it must give. A null fault means a board without faults; tail is the command
// tail as typed, blanks included.
struct Report {
    const char* fault;
    const char* tail;
    int status;
    const char* text;
};

// The failure counts follow from the march. For the coupling, 3a5a5 lies below 3a6a6: going up in
// M1 and M2 its write disturbs the other cell just before that is read, and going down in M3 and
// M4 just after, so the errors show in M4 and M5. Four wrong reads for each background make 8 a
// pass.
TEST_F(DeviceTest, ExactReports)
{
    // Stuck at 0, bit 3 fails where a 1 is expected: ff in M2 and M4, then aa in M2 and M4, so 4
    // reads. The decoder fault spoils whole bytes but still counts reads, not bits, hence 8. With
    // no-rise the bit held 1 before the test and cannot get it back, which is why that report
    // alone has a byte that differs.
    const Report reports[] = {
        {nullptr, "", 0,
         "March C- on the battery RAM 30000-3efff, backgrounds 00 and 55, 1 pass\n"
         "pass 1: ok; 0 failures so far\n"
         "battery RAM as found: put back and checked\n"
         "1 pass, no failure\n"},
        {"cell 3a5a5 bit 3 stuck-0", "", 1,
         "March C- on the battery RAM 30000-3efff, backgrounds 00 and 55, 1 pass\n"
         "3a5a5 bit 3: stuck at 0, or cannot rise\n"
         "pass 1: 4 reads wrong; 4 failures so far\n"
         "battery RAM as found: put back and checked\n"
         "1 pass, 4 failures; the first: 3a5a5 bit 3 in pass 1\n"},
        {"coupling 3a5a5 bit 0 inverts 3a6a6 bit 5", "2", 1,
         "March C- on the battery RAM 30000-3efff, backgrounds 00 and 55, 2 passes (a key ends them sooner)\n"
         "3a6a6 bit 5: a write that changes 3a5a5 bit 0 inverts it (a coupling fault)\n"
         "pass 1: 8 reads wrong; 8 failures so far\n"
         "pass 2: 8 reads wrong; 16 failures so far\n"
         "battery RAM as found: put back and checked\n"
         "2 passes, 16 failures; the first: 3a6a6 bit 5 in pass 1\n"},
        {"decoder 3a5a5 reaches 3a6a6", " 1 ", 1,
         "March C- on the battery RAM 30000-3efff, backgrounds 00 and 55, 1 pass\n"
         "3a6a6 and 3a5a5 reach one cell (an address decoder fault)\n"
         "pass 1: 8 reads wrong; 8 failures so far\n"
         "battery RAM as found: put back and checked\n"
         "1 pass, 8 failures; the first: 3a6a6 bit 0 in pass 1\n"},
        {"cell 3a5a5 bit 3 no-rise", "", 1,
         "March C- on the battery RAM 30000-3efff, backgrounds 00 and 55, 1 pass\n"
         "3a5a5 bit 3: cannot rise (it read 1 before the test)\n"
         "pass 1: 4 reads wrong; 4 failures so far\n"
         "battery RAM not as found: 1 byte differs from what it held, the first at 3a5a5\n"
         "1 pass, 4 failures; the first: 3a5a5 bit 3 in pass 1\n"},
        {nullptr, "65536", 3,
         "NVMARCH: not a number of passes\n"
         "usage: NVMARCH [PASSES]\n"
         "March C- over the battery RAM 30000-3efff, with backgrounds 00 and 55; the RAM\n"
         "is put back as it was found. PASSES: 1 to 65535 passes (1 if left out; a key\n"
         "ends them sooner), or 0: until a key is pressed.\n"
         "Exit status: 0 passed, 1 a fault found, 3 could not run.\n"},
    };
    for (const Report& r : reports) {
        // The board is replaced for each row, which drops the last fault and any byte it left
        // changed.
        board = Board(1);
        if (r.fault)
            board.add_fault(board::parse_fault(std::string(r.fault)));
        std::string text = run(r.tail);
        SCOPED_TRACE(r.fault ? r.fault : r.tail);
        expect_same_text(text, r.text);
        EXPECT_EQ(status, r.status);
    }
}

}  // namespace
