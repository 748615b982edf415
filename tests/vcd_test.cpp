// The bus as a waveform: the exact dump of a short window, and GTKWave's
// own converter reading what we write.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "board.h"
#include "part_profile.h"
#include "vcd.h"

namespace {

using board::VcdWindow;

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string temp_path(const std::string& name)
{
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/vcd_test_" + std::to_string(getpid()) + "_" +
           name;
}

// Drives a board one cycle a microsecond at 8 MHz with no wait states
// (strobe one clock after the address, two clocks a cycle) and dumps the
// cycles into a waveform.
class Bench {
public:
    Bench(const std::string& path, const VcdWindow& window) : vcd(path, window) {}

    void write(uint32_t address, uint8_t value) { cycle(address, value, true); }
    uint8_t read(uint32_t address) { return cycle(address, 0, false); }

    board::Board board;
    board::VcdWriter vcd;
    uint64_t now = 0;

private:
    uint8_t cycle(uint32_t address, uint8_t value, bool write)
    {
        const uint64_t clock = 125 * board::PS_PER_NS;
        board::BusCycle c;
        c.start_ps = now;
        c.strobe_ps = now + clock;
        c.end_ps = now + 2 * clock;
        c.before = board::part_pins(board.flash);
        if (write)
            board.write(address, value);
        else
            value = board.read(address);
        c.after = board::part_pins(board.flash);
        c.access = {address, value, write, board.interrupts_enabled()};
        vcd.cycle(c);
        now += board::PS_PER_US;
        return value;
    }
};

// One byte program of 0x5a at 0x80100 with interrupts masked: the four
// command cycles, then polls until the part reads back the data.
void program_cycle(Bench& bench)
{
    bench.board.flash.cells()[0x100] = 0xFF;
    bench.board.set_interrupts_enabled(false);
    bench.write(0x85555, 0xAA);
    bench.write(0x82AAA, 0x55);
    bench.write(0x85555, 0xA0);
    bench.write(0x80100, 0x5A);
    while (bench.read(0x80100) != 0x5A) {
    }
    bench.board.set_interrupts_enabled(true);
}

const char HEADER[] =
    "$version boardsim board bus $end\n"
    "$timescale 1ps $end\n"
    "$scope module board $end\n"
    "$var wire 20 ! A [19:0] $end\n"
    "$var wire 8 \" D [7:0] $end\n"
    "$var wire 1 # WE_n $end\n"
    "$var wire 1 $ OE_n $end\n"
    "$var wire 1 % IF $end\n"
    "$var wire 1 & RY_BY_n $end\n"
    "$var wire 1 ' DQ6 $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n";

// The status reads show DQ7 = 0 (the complement of 0x5a's bit 7) and DQ6
// toggling; RY/BY# is low from the data cycle's rising WE# to the read that
// finds the byte programmed.
const char PROGRAM_CYCLE[] =
    "#0\n$dumpvars\nb10000101010101010101 !\nbz \"\n1#\n1$\n0%\n1&\n0'\n$end\n"
    "#125000\n0#\nb10101010 \"\n#250000\n1#\nbz \"\n"
    "#1000000\nb10000010101010101010 !\n#1125000\n0#\nb01010101 \"\n#1250000\n1#\nbz \"\n"
    "#2000000\nb10000101010101010101 !\n#2125000\n0#\nb10100000 \"\n#2250000\n1#\nbz \"\n"
    "#3000000\nb10000000000100000000 !\n#3125000\n0#\nb01011010 \"\n#3250000\n1#\nbz \"\n0&\n"
    "#4125000\n0$\nb11000000 \"\n#4250000\n1$\nbz \"\n1'\n"
    "#5125000\n0$\nb10000000 \"\n#5250000\n1$\nbz \"\n0'\n"
    "#6125000\n0$\nb11000000 \"\n#6250000\n1$\nbz \"\n1'\n"
    "#7125000\n0$\nb01011010 \"\n#7250000\n1$\nbz \"\n1&\n";

TEST(Vcd, OneProgramCycleExactly)
{
    std::string path = temp_path("program.vcd");
    {
        Bench bench(path, VcdWindow{});
        program_cycle(bench);
        bench.vcd.close(bench.now);
    }
    EXPECT_EQ(read_text(path), std::string(HEADER) + PROGRAM_CYCLE + "#8000000\n");
    unlink(path.c_str());
}

TEST(Vcd, AWindowInAccessesOrInTimeShowsOnlyItsCycles)
{
    // Accesses 4 and 5 (the first two polls), by number and by time.
    const struct {
        const char* from;
        const char* to;
        const char* end;
    } windows[] = {{"4", "6", ""}, {"4us", "6us", "#6000000\n"},
                   {"3.5us", "5.9us", "#5900000\n"}};
    for (const auto& w : windows) {
        std::string path = temp_path("window.vcd");
        {
            Bench bench(path, VcdWindow::parse(w.from, w.to));
            program_cycle(bench);
            EXPECT_TRUE(bench.vcd.past_window());
            bench.vcd.close(bench.now);
        }
        std::string start = std::string(w.from) == "3.5us"
                                ? "#3500000\n$dumpvars\nbx !\n"
                                : "#4000000\n$dumpvars\nb10000000000100000000 !\n";
        if (std::string(w.from) == "3.5us")
            start += "bz \"\n1#\n1$\n0%\n0&\n0'\n$end\n#4000000\nb10000000000100000000 !\n";
        else
            start += "bz \"\n1#\n1$\n0%\n0&\n0'\n$end\n";
        EXPECT_EQ(read_text(path), std::string(HEADER) + start +
                                       "#4125000\n0$\nb11000000 \"\n#4250000\n1$\nbz \"\n1'\n"
                                       "#5125000\n0$\nb10000000 \"\n#5250000\n1$\nbz \"\n0'\n" +
                                       w.end)
            << w.from << ".." << w.to;
        unlink(path.c_str());
    }
}

TEST(Vcd, TheInterruptFlagChangesWhereTheCpuChangesIt)
{
    std::string path = temp_path("if.vcd");
    {
        Bench bench(path, VcdWindow::parse("0", "1"));
        bench.board.battery[0] = 0x00;
        bench.read(0x30000);  // IF set
        bench.vcd.interrupt_flag(400000, false);  // cli, after the cycle
        bench.vcd.close(500000);
    }
    EXPECT_EQ(read_text(path), std::string(HEADER) +
                                   "#0\n$dumpvars\nb00110000000000000000 !\nbz \"\n1#\n1$\n1%\n1&\n0'\n$end\n"
                                   "#125000\n0$\nb" +
                                   "00000000" + " \"\n#250000\n1$\nbz \"\n#400000\n0%\n#500000\n");
    unlink(path.c_str());
}

// The value changes of a dump, time by time, each time's changes sorted
// (a converter may write them in another order) and vectors written out to
// their full width ("bz" and "bzzzzzzzz" say the same).
std::vector<std::pair<std::string, std::vector<std::string>>> changes(const std::string& vcd)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> times;
    std::istringstream in(vcd.substr(vcd.find("$enddefinitions")));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '$')
            continue;
        if (line[0] == '#') {
            times.push_back({line, {}});
            continue;
        }
        if (line[0] == 'b') {
            std::string bits = line.substr(1, line.find(' ') - 1);
            std::string id = line.substr(line.find(' ') + 1);
            size_t full = id == "!" ? 20 : 8;
            if (bits.size() < full)
                bits = std::string(full - bits.size(), bits[0] == '1' ? '0' : bits[0]) + bits;
            line = "b" + bits + " " + id;
        }
        if (!times.empty())
            times.back().second.push_back(line);
    }
    for (auto& t : times)
        std::sort(t.second.begin(), t.second.end());
    return times;
}

// GTKWave's converter must read every dump we write, the empty one too:
// converted to FST and back, the same changes at the same times.
TEST(Vcd, GtkwaveReadsTheDump)
{
    std::string to_fst = VCD2FST, to_vcd = FST2VCD;
    ASSERT_FALSE(to_fst.empty() || to_vcd.empty()) << "vcd2fst/fst2vcd not found: install Debian's gtkwave";
    for (bool empty : {false, true}) {
        std::string path = temp_path("gtkwave.vcd");
        std::string fst = temp_path("gtkwave.fst");
        std::string back = temp_path("gtkwave_back.vcd");
        unlink(fst.c_str());
        {
            Bench bench(path, empty ? VcdWindow{VcdWindow::Unit::Time, 100, 200} : VcdWindow{});
            program_cycle(bench);
            bench.vcd.close(bench.now);
        }
        std::string command = to_fst + " " + path + " " + fst + " && " + to_vcd + " " + fst + " > " + back;
        ASSERT_EQ(system(command.c_str()), 0) << command;
        std::string ours = read_text(path);
        auto expected = changes(ours);
        EXPECT_EQ(changes(read_text(back)), expected) << ours;
        EXPECT_GE(expected.size(), empty ? 1u : 16u);
        unlink(path.c_str());
        unlink(fst.c_str());
        unlink(back.c_str());
    }
}

TEST(Vcd, WindowOptions)
{
    const struct {
        const char* from;
        const char* to;
        bool time;
        uint64_t first, last;
    } good[] = {
        {"1200", "", false, 1200, UINT64_MAX}, {"", "30", false, 0, 30},
        {"12us", "3.5ms", true, 12 * board::PS_PER_US, 3500 * board::PS_PER_US},
        {"800ns", "2s", true, 800 * board::PS_PER_NS, 2 * board::PS_PER_S},
        {"", "40ps", true, 0, 40},
    };
    for (const auto& g : good) {
        VcdWindow w = VcdWindow::parse(g.from, g.to);
        EXPECT_EQ(w.unit == VcdWindow::Unit::Time, g.time) << g.from << " " << g.to;
        EXPECT_EQ(w.from, g.first) << g.from;
        EXPECT_EQ(w.to, g.last) << g.to;
    }
    const struct {
        const char* from;
        const char* to;
    } bad[] = {{"5", "2us"}, {"abc", ""}, {"1.5", ""}, {"10", "5"}, {"3us", "3us"},
               {"2 us", ""}, {"-3", ""}, {"", "5min"}, {"1..2us", ""}, {"99999999999999999999", ""}};
    for (const auto& b : bad)
        EXPECT_THROW(VcdWindow::parse(b.from, b.to), std::invalid_argument) << b.from << " " << b.to;
}

TEST(Vcd, AFileThatCannotBeWrittenIsNamed)
{
    try {
        board::VcdWriter vcd("/nonexistent-folder/x.vcd", VcdWindow{});
        FAIL() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "/nonexistent-folder/x.vcd: cannot write the waveform: the folder /nonexistent-folder is not there");
    }
}

}  // namespace
