// The bus as a waveform: the dump of a short window read back wire by
// wire, the windows by number, time and program step, the timescale, the
// save file, and the readers the dump is for (GTKWave's own converter,
// sigrok's VCD reader) reading what we write.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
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

void remove_dump(const std::string& path)
{
    unlink(path.c_str());
    unlink(board::VcdWriter::save_file_path(path).c_str());
    unlink(board::VcdWriter::sigrok_file_path(path).c_str());
}

// Drives a board one cycle a microsecond, by default at 8 MHz with no wait
// states (strobe one clock after the address, two clocks a cycle), and
// dumps the cycles into a waveform.
class Bench {
public:
    Bench(const std::string& path, const VcdWindow& window, uint64_t clock_ps = 125 * board::PS_PER_NS)
        : vcd(path, window), clock(clock_ps)
    {
    }

    void write(uint32_t address, uint8_t value) { cycle(address, value, true); }
    uint8_t read(uint32_t address) { return cycle(address, 0, false); }

    board::Board board;
    board::VcdWriter vcd;
    uint64_t now = 0;
    uint64_t clock;

private:
    uint8_t cycle(uint32_t address, uint8_t value, bool write)
    {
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
        now += std::max<uint64_t>(board::PS_PER_US, 2 * clock);
        return value;
    }
};

// One byte program of 0x5a at 0x80100 with interrupts masked: the four
// command cycles, then polls until the part reads back the data.
void program_cycle(Bench& bench, uint32_t address = 0x80100)
{
    bench.board.flash.cells()[address - board::FLASH_BASE] = 0xFF;
    bench.board.set_interrupts_enabled(false);
    bench.write(0x85555, 0xAA);
    bench.write(0x82AAA, 0x55);
    bench.write(0x85555, 0xA0);
    bench.write(address, 0x5A);
    while (bench.read(address) != 0x5A) {
    }
    bench.board.set_interrupts_enabled(true);
}

// A dump read back: the name of each wire by its identifier, and every
// value change in order (the $dumpvars values first) with its time.
struct Change {
    uint64_t time;
    std::string name;
    char value;
};
struct Dump {
    std::string timescale;
    std::vector<std::string> names;  // in the order declared
    std::vector<Change> changes;
    uint64_t end = 0;  // the last time in the dump
};

Dump read_dump(const std::string& vcd)
{
    Dump dump;
    std::map<std::string, std::string> by_id;
    std::istringstream in(vcd);
    std::string word;
    bool body = false;
    while (in >> word) {
        if (!body) {
            if (word == "$timescale") {
                std::string unit;
                while (in >> unit && unit != "$end")
                    dump.timescale += unit;  // sigrok writes "1 ns"
            } else if (word == "$var") {
                std::string type, width, id, name;
                in >> type >> width >> id >> name;
                EXPECT_EQ(width, "1") << name << ": every wire one bit wide";
                by_id[id] = name;
                dump.names.push_back(name);
            } else if (word == "$enddefinitions") {
                body = true;
            }
            continue;
        }
        if (word[0] == '#') {
            dump.end = std::stoull(word.substr(1));
        } else if (word.size() > 1 && strchr("01xz", word[0])) {
            auto id = by_id.find(word.substr(1));
            EXPECT_NE(id, by_id.end()) << word;
            if (id != by_id.end())
                dump.changes.push_back({dump.end, id->second, word[0]});
        }
    }
    return dump;
}

// The dump as a reader sees it, time by time: the address and data buses
// in hex made of their wires (x: not driven, z: floating), the other wires
// by name; at each time the signals that changed. A last time with no
// change, where the dump ends, stands alone.
std::string timeline(const Dump& dump)
{
    std::map<std::string, char> now;
    auto bus = [&](const char* prefix, int width) {
        std::string bits;
        for (int k = width - 1; k >= 0; --k)
            bits += now[prefix + std::to_string(k)];
        if (bits.find_first_not_of('z') == std::string::npos)
            return std::string("z");
        if (bits.find_first_of("xz") != std::string::npos)
            return std::string("x");
        char hex[8];
        snprintf(hex, sizeof hex, "%0*lx", (width + 3) / 4, strtoul(bits.c_str(), nullptr, 2));
        return std::string(hex);
    };
    std::string text;
    size_t k = 0;
    while (k < dump.changes.size()) {
        uint64_t time = dump.changes[k].time;
        std::set<std::string> changed;
        for (; k < dump.changes.size() && dump.changes[k].time == time; ++k) {
            const Change& c = dump.changes[k];
            now[c.name] = c.value;
            bool bit = isdigit((unsigned char)c.name[1]);
            changed.insert(bit ? c.name.substr(0, 1) : c.name);
        }
        text += "#" + std::to_string(time);
        for (std::string name : {"A", "D", "FLASH_CE_n", "BRAM_CE_n", "WE_n", "OE_n", "RY_BY_n", "DQ6", "IF"})
            if (changed.count(name))
                text += " " + name + "=" +
                        (name == "A" ? bus("A", 20) : name == "D" ? bus("D", 8) : std::string(1, now[name]));
        text += "\n";
    }
    if (dump.changes.empty() || dump.end > dump.changes.back().time)
        text += "#" + std::to_string(dump.end) + "\n";
    return text;
}

std::string timeline_of(const std::string& path)
{
    return timeline(read_dump(read_text(path)));
}

// The status reads show DQ7 = 0 (the complement of 0x5a's bit 7) and DQ6
// toggling; RY/BY# is low from the data cycle's rising WE# to the read that
// finds the byte programmed. The flash stays selected: the address stays.
// The data is held a quarter clock (31 ns at 8 MHz) past each strobe's rise.
const char PROGRAM_CYCLE[] =
    "#0 A=85555 D=z FLASH_CE_n=0 BRAM_CE_n=1 WE_n=1 OE_n=1 RY_BY_n=1 DQ6=0 IF=0\n"
    "#125 D=aa WE_n=0\n#250 WE_n=1\n#281 D=z\n"
    "#1000 A=82aaa\n#1125 D=55 WE_n=0\n#1250 WE_n=1\n#1281 D=z\n"
    "#2000 A=85555\n#2125 D=a0 WE_n=0\n#2250 WE_n=1\n#2281 D=z\n"
    "#3000 A=80100\n#3125 D=5a WE_n=0\n#3250 WE_n=1 RY_BY_n=0\n#3281 D=z\n"
    "#4125 D=c0 OE_n=0\n#4250 OE_n=1 DQ6=1\n#4281 D=z\n"
    "#5125 D=80 OE_n=0\n#5250 OE_n=1 DQ6=0\n#5281 D=z\n"
    "#6125 D=c0 OE_n=0\n#6250 OE_n=1 DQ6=1\n#6281 D=z\n"
    "#7125 D=5a OE_n=0\n#7250 OE_n=1 RY_BY_n=1\n#7281 D=z\n";

TEST(Vcd, OneProgramCycleWireByWire)
{
    std::string path = temp_path("program.vcd");
    {
        Bench bench(path, VcdWindow{});
        program_cycle(bench);
        bench.vcd.close(bench.now);
    }
    std::string text = read_text(path);
    Dump dump = read_dump(text);
    EXPECT_EQ(dump.timescale, "1ns");
    std::vector<std::string> names;
    for (int k = 0; k < 20; ++k)
        names.push_back("A" + std::to_string(k));
    for (int k = 0; k < 8; ++k)
        names.push_back("D" + std::to_string(k));
    for (const char* n : {"FLASH_CE_n", "BRAM_CE_n", "WE_n", "OE_n", "RY_BY_n", "DQ6", "IF"})
        names.push_back(n);
    EXPECT_EQ(dump.names, names);
    EXPECT_EQ(timeline(dump), std::string(PROGRAM_CYCLE) + "#8000\n") << text;
    // Each wire changes only where its value does: the data cycle 0x5a after
    // the a0 command writes the eight data wires, the first poll (c0) four.
    size_t at = text.find("#3125\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at, text.find("#3250") - at), "#3125\n0#\n0a\n1b\n0c\n1d\n1e\n0f\n1g\n0h\n");
    // Back to back, the next cycle drives its address only once the hold
    // is over, so that the address too stands past the strobe's rise.
    std::string back = temp_path("back.vcd");
    {
        Bench bench(back, VcdWindow{});
        board::BusCycle c;
        c.before = c.after = board::part_pins(bench.board.flash);
        c.access = {0x85555, 0xAA, true, false};
        c.start_ps = 0, c.strobe_ps = 125000, c.end_ps = 250000;
        bench.vcd.cycle(c);
        c.access = {0x82AAA, 0x55, true, false};
        c.start_ps = 250000, c.strobe_ps = 375000, c.end_ps = 500000;
        bench.vcd.cycle(c);
        bench.vcd.close(500000);
    }
    EXPECT_EQ(timeline_of(back),
              "#0 A=85555 D=z FLASH_CE_n=0 BRAM_CE_n=1 WE_n=1 OE_n=1 RY_BY_n=1 DQ6=0 IF=0\n"
              "#125 D=aa WE_n=0\n#250 WE_n=1\n#281 A=82aaa D=z\n#375 D=55 WE_n=0\n#500 WE_n=1\n#531 D=z\n");
    remove_dump(back);
    remove_dump(path);
}

TEST(Vcd, AWindowInAccessesOrInTimeShowsOnlyItsCycles)
{
    // Accesses 4 and 5 (the first two polls), by number and by time; a
    // window that starts between cycles shows the address left on the bus.
    const struct {
        const char* from;
        const char* to;
        const char* start;
        const char* end;
    } windows[] = {
        {"4", "6", "#4000 A=80100 D=z FLASH_CE_n=0 BRAM_CE_n=1 WE_n=1 OE_n=1 RY_BY_n=0 DQ6=0 IF=0\n", ""},
        {"4us", "6us", "#4000 A=80100 D=z FLASH_CE_n=0 BRAM_CE_n=1 WE_n=1 OE_n=1 RY_BY_n=0 DQ6=0 IF=0\n",
         "#6000\n"},
        {"3.5us", "5.9us", "#3500 A=80100 D=z FLASH_CE_n=0 BRAM_CE_n=1 WE_n=1 OE_n=1 RY_BY_n=0 DQ6=0 IF=0\n",
         "#5900\n"},
    };
    for (const auto& w : windows) {
        std::string path = temp_path("window.vcd");
        {
            Bench bench(path, VcdWindow::parse(w.from, w.to));
            program_cycle(bench);
            EXPECT_TRUE(bench.vcd.past_window());
            bench.vcd.close(bench.now);
        }
        EXPECT_EQ(timeline_of(path), std::string(w.start) +
                                         "#4125 D=c0 OE_n=0\n#4250 OE_n=1 DQ6=1\n#4281 D=z\n"
                                         "#5125 D=80 OE_n=0\n#5250 OE_n=1 DQ6=0\n#5281 D=z\n" +
                                         w.end)
            << w.from << ".." << w.to;
        remove_dump(path);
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
    // The battery RAM is selected, not the flash.
    EXPECT_EQ(timeline_of(path),
              "#0 A=30000 D=z FLASH_CE_n=1 BRAM_CE_n=0 WE_n=1 OE_n=1 RY_BY_n=1 DQ6=0 IF=1\n"
              "#125 D=00 OE_n=0\n#250 OE_n=1\n#281 D=z\n#400 IF=0\n#500\n");
    remove_dump(path);
}

// A program of two steps: the erase of sector 90000 (its six command
// writes, then polls), then a run of three byte programs 90010-90012, each
// operation with interrupts masked and a read with them enabled between.
struct Steps {
    uint64_t erase_first, erase_last, run_first, byte_first[3], byte_last[3];
};
Steps two_steps(Bench& b)
{
    Steps s{};
    uint64_t n = 0;
    auto w = [&](uint32_t a, uint8_t v) { b.write(a, v); ++n; };
    auto r = [&](uint32_t a) { ++n; return b.read(a); };
    r(0x90000);  // interrupts enabled
    b.board.set_interrupts_enabled(false);
    s.erase_first = n;
    for (uint8_t command : {0x80, 0x30}) {
        w(0x95555, 0xAA);
        w(0x92AAA, 0x55);
        w(command == 0x30 ? 0x90000 : 0x95555, command);
    }
    while (r(0x90000) != 0xFF) {
    }
    s.erase_last = n - 1;
    b.board.set_interrupts_enabled(true);
    r(0x90010);
    b.board.set_interrupts_enabled(false);
    s.run_first = n;
    for (int k = 0; k < 3; ++k) {
        s.byte_first[k] = n;
        w(0x95555, 0xAA);
        w(0x92AAA, 0x55);
        w(0x95555, 0xA0);
        w(0x90010 + k, 0x5A);
        while (r(0x90010 + k) != 0x5A) {
        }
        s.byte_last[k] = n - 1;
    }
    b.board.set_interrupts_enabled(true);
    r(0x90010);
    return s;
}

// What a save file says the window holds, "accesses N-M".
std::string window_accesses(const std::string& path)
{
    std::string save = read_text(board::VcdWriter::save_file_path(path));
    size_t at = save.find("\n-accesses ");
    if (at == std::string::npos)
        return save;
    return save.substr(at + 11, save.find(' ', at + 11) - at - 11);
}

TEST(Vcd, AStepWindowHoldsItsOperationFromTheFirstCommandWrite)
{
    const char* names[] = {"first-erase", "erase:90000", "erase:9ffff", "program:90010",
                           "program:90011", "byte:90011", "byte:90012"};
    for (const char* name : names) {
        std::string path = temp_path("step.vcd");
        Steps s;
        {
            Bench bench(path, VcdWindow::parse_step(name));
            s = two_steps(bench);
            bench.vcd.close(bench.now);
        }
        std::string n = name;
        std::string first, last;
        if (n.rfind("erase", 0) == 0 || n == "first-erase") {
            first = std::to_string(s.erase_first), last = std::to_string(s.erase_last);
        } else if (n.rfind("program", 0) == 0) {
            int k = n.back() - '0';
            first = std::to_string(s.byte_first[k]), last = std::to_string(s.byte_last[2]);
        } else {
            int k = n.back() - '0';
            first = std::to_string(s.byte_first[k]), last = std::to_string(s.byte_last[k]);
        }
        EXPECT_EQ(window_accesses(path), first + "-" + last) << name;
        // It starts at the first command write, with interrupts masked.
        std::string line = timeline_of(path);
        line = line.substr(0, line.find('\n'));
        EXPECT_NE(line.find(" A=95555 "), std::string::npos) << name << ": " << line;
        EXPECT_NE(line.find(" IF=0"), std::string::npos) << name << ": " << line;
        remove_dump(path);
    }
    // A step the program never takes leaves an empty dump that still opens.
    std::string path = temp_path("step.vcd");
    {
        Bench bench(path, VcdWindow::parse_step("erase:a0000"));
        two_steps(bench);
        bench.vcd.close(bench.now);
    }
    EXPECT_EQ(timeline_of(path),
              "#0 A=x D=z FLASH_CE_n=x BRAM_CE_n=x WE_n=1 OE_n=1 RY_BY_n=1 DQ6=0 IF=1\n");
    EXPECT_NE(read_text(board::VcdWriter::save_file_path(path)).find("-nothing: no cycle falls inside the window\n"),
              std::string::npos);
    remove_dump(path);
}

// The timescale follows the bus clock, so that a reader sampling at it
// samples near the clock's rate; a time between steps is rounded.
TEST(Vcd, TheTimescaleFollowsTheClock)
{
    const struct {
        uint64_t clock_ps;
        const char* timescale;
        const char* first_strobe;
    } clocks[] = {
        {125000, "1ns", "#125 "},     // 8 MHz, and the nominal 250 ns access
        {40000, "10ns", "#4 "},       // 25 MHz
        {100000, "10ns", "#10 "},     // 10 MHz: four steps a clock at least
        {1000000, "100ns", "#10 "},   // 1 MHz
        {30303, "1ns", "#30 "},       // 33 MHz: no whole number of ns
    };
    for (const auto& c : clocks) {
        std::string path = temp_path("scale.vcd");
        {
            Bench bench(path, VcdWindow{}, c.clock_ps);
            program_cycle(bench);
            bench.vcd.close(bench.now);
        }
        std::string line = timeline_of(path);
        EXPECT_EQ(read_dump(read_text(path)).timescale, c.timescale) << c.clock_ps;
        line = line.substr(line.find('\n') + 1);
        EXPECT_EQ(line.substr(0, line.find(' ') + 1), c.first_strobe) << c.clock_ps;
        remove_dump(path);
    }
}

// The save file: the dump, the buses in hex made of their wires, the other
// signals in the order of a cycle, the view from the window's start zoomed
// to hold all of it, and what the window holds, at the top.
TEST(Vcd, TheSaveFileShowsTheWindow)
{
    std::string path = temp_path("save.vcd");
    EXPECT_EQ(board::VcdWriter::save_file_path(path), temp_path("save.gtkw"));
    EXPECT_EQ(board::VcdWriter::save_file_path("run.dump"), "run.dump.gtkw");
    EXPECT_EQ(board::VcdWriter::save_file_path("dir/.vcd"), "dir/.vcd.gtkw");
    {
        Bench bench(path, VcdWindow::parse("4", "8"));
        program_cycle(bench);
        bench.vcd.close(bench.now);
    }
    char* real = realpath(path.c_str(), nullptr);
    ASSERT_TRUE(real);
    std::string dumpfile = real;
    free(real);
    // The window runs to the end of the run, 8 us, and has no write: the
    // view holds all of it, 4 us and a tenth over 1050 pixels at 200
    // pixels a 2^-zoom, zoom -9.711.
    const std::string signals =
        "@22\n#{board.A[19:0]} board.A19 board.A18 board.A17 board.A16 board.A15 board.A14 board.A13 "
        "board.A12 board.A11 board.A10 board.A9 board.A8 board.A7 board.A6 board.A5 board.A4 board.A3 "
        "board.A2 board.A1 board.A0\n"
        "#{board.flash_A[17:0]} board.A17 board.A16 board.A15 board.A14 board.A13 "
        "board.A12 board.A11 board.A10 board.A9 board.A8 board.A7 board.A6 board.A5 board.A4 board.A3 "
        "board.A2 board.A1 board.A0\n"
        "#{board.bram_A[15:0]} board.A15 board.A14 board.A13 "
        "board.A12 board.A11 board.A10 board.A9 board.A8 board.A7 board.A6 board.A5 board.A4 board.A3 "
        "board.A2 board.A1 board.A0\n"
        "@28\nboard.FLASH_CE_n\nboard.BRAM_CE_n\nboard.WE_n\nboard.OE_n\n"
        "@22\n#{board.D[7:0]} board.D7 board.D6 board.D5 board.D4 board.D3 board.D2 board.D1 board.D0\n"
        "@28\nboard.RY_BY_n\nboard.DQ6\nboard.IF\n[pattern_trace] 1\n[pattern_trace] 0\n";
    EXPECT_EQ(read_text(board::VcdWriter::save_file_path(path)),
              "[*] boardsim: the board's bus, accesses 4-7 (trace lines), board time 4 us - 8 us\n"
              "[dumpfile] \"" + dumpfile + "\"\n"
              "[timestart] 4000\n[size] 1600 640\n[pos] -1 -1\n"
              "*-9.710970 4000 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1\n"
              "[treeopen] board.\n[sst_width] 1\n[signals_width] 330\n[sst_expanded] 0\n[sst_vpaned_height] 160\n"
              "@200\n-accesses 4-7 (trace lines)\n-4 us - 8 us\n-the whole window: Zoom Best Fit\n" +
                  signals);
    remove_dump(path);

    // A window with command writes opens on them: the view from the
    // window's start to the hold after the last write before a read (3.281
    // us), the primary marker at the first write's strobe, a named marker
    // at each write, named by what the part makes of it.
    {
        Bench bench(path, VcdWindow::parse("0", ""));
        program_cycle(bench);
        bench.vcd.close(bench.now);
    }
    std::string save = read_text(board::VcdWriter::save_file_path(path));
    EXPECT_EQ(save.substr(0, save.find("[treeopen]")),
              "[*] boardsim: the board's bus, accesses 0-7 (trace lines), board time 0 ns - 8 us\n"
              "[dumpfile] \"" + dumpfile + "\"\n"
              "[timestart] 0\n[size] 1600 640\n[pos] -1 -1\n"
              "*-9.425106 125 125 1125 2125 3125 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1\n"
              "[markername_long] A unlock\n"
              "[markername_long] B unlock\n"
              "[markername_long] C program\n"
              "[markername_long] D program data\n");
    remove_dump(path);
}

// Each wire's edges, from the dump's first time on, as a logic analyser
// samples them: floating and unknown read as 0, and only the changes of
// what it reads count. An edge at the dump's last time has no sample
// after it, so sigrok cannot show it; it is left out.
std::vector<std::string> edges(const Dump& dump)
{
    std::vector<std::string> out;
    if (dump.changes.empty())
        return out;
    uint64_t start = dump.changes.front().time;
    std::map<std::string, char> level;
    for (const Change& c : dump.changes) {
        char v = c.value == '1' ? '1' : '0';
        auto seen = level.find(c.name);
        if ((seen != level.end() && seen->second == v) || (c.time >= dump.end && c.time > start))
            continue;
        level[c.name] = v;
        out.push_back(std::to_string(c.time - start) + " " + c.name + "=" + v);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// GTKWave's converter must read every dump we write, the empty one too:
// converted to FST and back, the same changes at the same times; and
// sigrok's VCD reader, a logic analyser's, the same edges on every wire.
TEST(Vcd, GtkwaveAndSigrokReadTheDump)
{
    std::string to_fst = VCD2FST, to_vcd = FST2VCD, sigrok = SIGROK_CLI;
    ASSERT_FALSE(to_fst.empty() || to_vcd.empty()) << "vcd2fst/fst2vcd not found: install Debian's gtkwave";
    ASSERT_FALSE(sigrok.empty()) << "sigrok-cli not found: install Debian's sigrok-cli";
    for (bool empty : {false, true}) {
        std::string path = temp_path("readers.vcd");
        std::string fst = temp_path("readers.fst");
        std::string back = temp_path("readers_back.vcd");
        std::string sampled = temp_path("readers_sigrok.vcd");
        unlink(fst.c_str());
        {
            Bench bench(path, empty ? VcdWindow{VcdWindow::Unit::Time, 100, 200} : VcdWindow::parse("1", ""),
                        40000);
            program_cycle(bench);
            bench.vcd.close(bench.now);
        }
        std::string command = to_fst + " " + path + " " + fst + " > /dev/null && " + to_vcd + " " + fst + " > " +
                              back;
        ASSERT_EQ(system(command.c_str()), 0) << command;
        std::string ours = read_text(path);
        Dump dump = read_dump(ours), converted = read_dump(read_text(back));
        EXPECT_EQ(timeline(converted), timeline(dump)) << ours;
        EXPECT_EQ(converted.names.size(), 35u);
        if (!empty) {
            command = sigrok + " -I vcd -i " + path + " -O vcd -o " + sampled + " > /dev/null 2>&1";
            ASSERT_EQ(system(command.c_str()), 0) << command;
            Dump read = read_dump(read_text(sampled));
            EXPECT_EQ(read.names, dump.names) << "sigrok reads every wire";
            EXPECT_EQ(read.timescale, "10ns") << "sampled at the timescale, 100 MHz";
            auto expected = edges(converted);
            EXPECT_EQ(edges(read), expected);
            EXPECT_GE(expected.size(), 60u);
        }
        remove_dump(path);
        unlink(fst.c_str());
        unlink(back.c_str());
        unlink(sampled.c_str());
    }
}

// The sigrok file beside the dump: the same wires, a sample each bus
// clock from the window's start, read back by sigrok itself; and sigrok's
// parallel decoder, clocked as the part latches (WE#'s rising edge), reads
// the data written. (The decoder shows a word at the next clock edge: the
// last write of a window stays unshown.)
TEST(Vcd, TheSigrokFileHoldsTheBusAClockASample)
{
    std::string sigrok = SIGROK_CLI;
    ASSERT_FALSE(sigrok.empty()) << "sigrok-cli not found: install Debian's sigrok-cli";
    std::string path = temp_path("sampled.vcd");
    std::string sr = board::VcdWriter::sigrok_file_path(path);
    EXPECT_EQ(sr, temp_path("sampled.sr"));
    EXPECT_EQ(board::VcdWriter::sigrok_file_path("run.dump"), "run.dump.sr");
    {
        Bench bench(path, VcdWindow{});
        program_cycle(bench);
        bench.write(0x30000, 0x3c);  // the battery RAM: its chip select
        bench.vcd.close(bench.now);
    }
    Dump dump = read_dump(read_text(path));
    std::string csv = temp_path("sampled.csv");
    std::string command = sigrok + " -i " + sr + " -O csv -o " + csv + " > /dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << command;
    std::istringstream in(read_text(csv));
    std::string line, rows, expected;
    while (std::getline(in, line))
        if (!line.empty() && (line[0] == '0' || line[0] == '1'))
            rows += line + "\n";
    EXPECT_NE(read_text(csv).find("; Samplerate: 8 MHz"), std::string::npos) << read_text(csv).substr(0, 300);
    std::map<std::string, char> now;
    size_t k = 0;
    for (uint64_t t = 0; t <= dump.end; t += 125) {
        for (; k < dump.changes.size() && dump.changes[k].time <= t; ++k)
            now[dump.changes[k].name] = dump.changes[k].value;
        std::string row;
        for (const std::string& name : dump.names)
            row += std::string(row.empty() ? "" : ",") + (now[name] == '1' ? "1" : "0");
        expected += row + "\n";
    }
    EXPECT_EQ(rows, expected);

    std::string items = temp_path("items.txt");
    command = "stdbuf -oL " + sigrok + " -i " + sr +
              " -P parallel:clk=WE_n:clock_edge=rising:d0=D0:d1=D1:d2=D2:d3=D3:d4=D4:d5=D5:d6=D6:d7=D7"
              " -A parallel=items > " + items + " 2> /dev/null";
    (void)!system(command.c_str());  // sigrok-cli 0.7.2 aborts as it ends, after its output
    EXPECT_EQ(read_text(items), "parallel-1: aa\nparallel-1: 55\nparallel-1: a0\nparallel-1: 5a\n");
    remove_dump(path);
    unlink(sr.c_str());
    unlink(csv.c_str());
    unlink(items.c_str());
}

// A window open at its end holds OPEN_WINDOW_ACCESSES accesses at most and
// says so; one with an end says nothing.
TEST(Vcd, AWindowLeftOpenIsBounded)
{
    std::string path = temp_path("open.vcd");
    const uint64_t cap = board::VcdWriter::OPEN_WINDOW_ACCESSES;
    {
        Bench bench(path, VcdWindow::parse("3", ""));
        for (uint64_t k = 0; k < cap + 10; ++k)
            bench.read(0x30000);
        EXPECT_TRUE(bench.vcd.past_window());
        bench.vcd.close(bench.now);
        EXPECT_EQ(bench.vcd.note(), path + ": accesses 3-" + std::to_string(cap + 2) + " of the run's " +
                                        std::to_string(cap + 10) +
                                        " (trace lines); no --vcd-to or --vcd-step was given, so the first " +
                                        std::to_string(cap) + " only");
    }
    EXPECT_EQ(window_accesses(path), "3-" + std::to_string(cap + 2));
    {
        Bench bench(path, VcdWindow{});
        program_cycle(bench);
        bench.vcd.close(bench.now);
        EXPECT_EQ(bench.vcd.note(), path + ": accesses 0-7 of the run's 8 (trace lines); with no --vcd-to or "
                                           "--vcd-step, at most " + std::to_string(cap) + " are written");
    }
    {
        Bench bench(path, VcdWindow::parse("0", "5"));
        program_cycle(bench);
        bench.vcd.close(bench.now);
        EXPECT_EQ(bench.vcd.note(), "");
    }
    remove_dump(path);
    unlink(board::VcdWriter::sigrok_file_path(path).c_str());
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
        {"", "18446744073709551614", false, 0, UINT64_MAX - 1},
    };
    for (const auto& g : good) {
        VcdWindow w = VcdWindow::parse(g.from, g.to);
        EXPECT_EQ(w.unit == VcdWindow::Unit::Time, g.time) << g.from << " " << g.to;
        EXPECT_EQ(w.from, g.first) << g.from;
        EXPECT_EQ(w.to, g.last) << g.to;
    }
    // Leading zeros and digits below the picosecond change nothing.
    VcdWindow w = VcdWindow::parse("0000000000000000000000000012us", "1.0000000000000000000000001s");
    EXPECT_EQ(w.from, 12 * board::PS_PER_US);
    EXPECT_EQ(w.to, board::PS_PER_S);

    // Every bad bound is a message, never another exception: a number
    // too large for any type says so.
    std::string huge = "1" + std::string(400, '0');
    const struct {
        std::string from;
        std::string to;
        const char* message;
    } bad[] = {
        {"5", "2us", "--vcd-from and --vcd-to: both access numbers or both board times"},
        {"abc", "", "--vcd-from abc: give an access number (1200) or a board time (800ns, 12us, 3.5ms, 2s)"},
        {"1.5", "", nullptr}, {"10", "5", "--vcd-to 5 is not after --vcd-from 10"}, {"3us", "3us", nullptr},
        {"2 us", "", nullptr}, {"-3", "", nullptr}, {"", "5min", nullptr}, {"1..2us", "", nullptr},
        {"18446744073709551615", "", nullptr}, {"20000000s", "", nullptr},
        {"", huge + "us",
         "--vcd-to 1000000000000000000000000000000000000000...: too large; give an access number (1200) "
         "or a board time (800ns, 12us, 3.5ms, 2s)"},
        {huge, "", nullptr},
    };
    for (const auto& b : bad) {
        try {
            VcdWindow::parse(b.from, b.to);
            ADD_FAILURE() << b.from << " " << b.to << ": taken";
        } catch (const std::invalid_argument& e) {
            if (b.message) {
                EXPECT_STREQ(e.what(), b.message);
            }
        }
    }

    const struct {
        const char* name;
        VcdWindow::Step step;
        uint32_t address;
    } steps[] = {{"first-erase", VcdWindow::Step::FirstErase, 0},
                 {"erase:90000", VcdWindow::Step::Erase, 0x90000},
                 {"program:88000", VcdWindow::Step::Program, 0x88000},
                 {"byte:883E8", VcdWindow::Step::Byte, 0x883e8}};
    for (const auto& s : steps) {
        VcdWindow step = VcdWindow::parse_step(s.name);
        EXPECT_EQ(step.unit, VcdWindow::Unit::Step);
        EXPECT_EQ(step.step, s.step) << s.name;
        EXPECT_EQ(step.address, s.address) << s.name;
    }
    for (const char* name : {"", "erase", "erase:", "erase:7ffff", "erase:c0000", "byte:0x80000", "byte:88000x",
                             "verify:80000", "program:100000", "first-erase:80000"}) {
        try {
            VcdWindow::parse_step(name);
            ADD_FAILURE() << name << ": taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("--vcd-step ") + name +
                                                 ": give first-erase, erase:SECTOR, program:ADDR or byte:ADDR "
                                                 "(addresses are hex, in the flash 80000-bffff)");
        }
    }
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
