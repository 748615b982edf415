// The board's timer as the .COM programs reach it on the emulated board:
// the port accesses of the flash waits in order, with their board time.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emulator.h"
#include "port_io.h"

namespace {

using boardsim::PortAccess;

std::vector<uint8_t> com(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Emulated {
    boardsim::RunResult result;
    std::vector<PortAccess> ports;
    std::string report;
};

Emulated run(board::Board& board, const std::vector<uint8_t>& program, double mhz = 0,
             uint64_t budget = boardsim::RunOptions{}.instruction_budget)
{
    Emulated r;
    boardsim::RunOptions options;
    options.cpu_mhz = mhz;
    options.instruction_budget = budget;
    options.port_log = &r.ports;
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    r.result = boardsim::run_com(board, program, options, out, err);
    rewind(out);
    for (int c; (c = fgetc(out)) != EOF;)
        r.report += (char)c;
    fclose(out);
    fclose(err);
    return r;
}

std::string show(const PortAccess& a)
{
    char text[32];
    snprintf(text, sizeof text, "%s %02x %02x", a.write ? "out" : "in", a.port, a.value);
    return text;
}

// The program with port B's speaker bit set before it starts, as a
// program that sounded the speaker leaves it: a jump over it to a stub
// that sets it, moves the program down to 100h and jumps there.
std::vector<uint8_t> speaker_on_first(const std::vector<uint8_t>& program)
{
    const uint16_t n = (uint16_t)program.size();
    std::vector<uint8_t> code(3 + program.size());
    code[0] = 0xE9;  // jmp to the stub
    code[1] = (uint8_t)n;
    code[2] = (uint8_t)(n >> 8);
    std::copy(program.begin(), program.end(), code.begin() + 3);
    const uint8_t stub[] = {0xB0, 0x02, 0xE6, 0x61,                   // mov al, 2; out 61h, al
                            0xFC, 0xBE, 0x03, 0x01, 0xBF, 0x00, 0x01,  // cld; mov si, 103h; mov di, 100h
                            0xB9, (uint8_t)n, (uint8_t)(n >> 8),       // mov cx, n
                            0xF3, 0xA4, 0x68, 0x00, 0x01, 0xC3};       // rep movsb; push 100h; ret
    code.insert(code.end(), std::begin(stub), std::end(stub));
    return code;
}

// One wait on the timer from the port accesses at `at` on, as the flash
// layer makes it: port B read, its gate raised with the speaker off and
// the other bits as read, channel 2 in mode 2 with count 65536 (0), then
// a reading by latch and two reads every few polls, then port B given back
// as it was read. Past the bound at the last reading, not at the one
// before (a tick is 838 ns). Gives the index past the wait.
size_t expect_wait(const std::vector<PortAccess>& ports, size_t at, double bound_s)
{
    std::vector<std::string> shown;
    for (const auto& a : ports)
        shown.push_back(show(a));
    if (at + 5 + 2 * 3 + 1 > shown.size()) {
        ADD_FAILURE() << "no wait at port access " << at << " of " << shown.size();
        return shown.size();
    }
    const uint8_t port_b = ports[at].value;
    char raised[16];
    snprintf(raised, sizeof raised, "out 61 %02x", (port_b & 0xFC) | 0x01);
    EXPECT_EQ(shown[at].substr(0, 6), "in 61 ");
    EXPECT_EQ(shown[at + 1], raised) << "the gate raised, the speaker off";
    EXPECT_EQ(shown[at + 2], "out 43 b4");
    EXPECT_EQ(shown[at + 3], "out 42 00");
    EXPECT_EQ(shown[at + 4], "out 42 00");
    at += 5;
    uint64_t opened_ps = ports[at].at_ps;
    uint64_t previous_ps = opened_ps, last_ps = opened_ps;
    size_t readings = 0;
    while (at + 3 <= shown.size() && shown[at] == "out 43 80") {
        EXPECT_EQ(shown[at + 1].substr(0, 6), "in 42 ");
        EXPECT_EQ(shown[at + 2].substr(0, 6), "in 42 ");
        previous_ps = last_ps;
        last_ps = ports[at].at_ps;
        at += 3;
        ++readings;
    }
    char restored[16];
    snprintf(restored, sizeof restored, "out 61 %02x", port_b);
    EXPECT_LT(at, shown.size()) << "the wait does not end";
    EXPECT_EQ(at < shown.size() ? shown[at] : "", restored) << "port B as it was read";
    EXPECT_GE(readings, 2u) << "the opening reading and at least one check";
    EXPECT_GT((last_ps - opened_ps) * 1e-12, bound_s - 1e-6);
    EXPECT_LE((previous_ps - opened_ps) * 1e-12, bound_s + 1e-6);
    return at + 1;
}

// SECTTEST.COM built with the tests' wait bounds, on a part that never
// finishes: its first erase opens channel 2 of the timer after its
// untimed polls, reads it every few polls, and gives port B back as it
// read it once past the bound; channel 0 is never touched. The same at
// every clock in board time: the wait ends at the first reading past the
// bound; and the same with the speaker on as the program starts (it is
// off for the wait, and on again after it). (The run is cut once the
// read-back of the first sector is under way: every byte of it is an
// error line.)
TEST(TimerPorts, AnEraseOfAPartThatNeverFinishesOpensReadsAndClosesChannel2)
{
    const double bound_s = 200e-6;  // the tests' erase bound
    for (bool speaker : {false, true}) {
        for (double mhz : {0.0, 8.0, 25.0, 100.0}) {
            SCOPED_TRACE((mhz ? std::to_string((int)mhz) + " MHz" : "no CPU clock") +
                         (speaker ? ", the speaker on at the start" : ""));
            board::Board board(1);
            board.add_fault({board::Fault::Kind::NeverFinishes});
            std::vector<uint8_t> program = com(DOS_TEST_BIN "/SECTTEST.COM");
            Emulated r = run(board, speaker ? speaker_on_first(program) : program, mhz, 100000);
            EXPECT_EQ(r.report.rfind("80000-8ffff erase fail!!\r\n", 0), 0u) << r.report.substr(0, 40);
            EXPECT_NE(r.result.stopped.find("budget"), std::string::npos) << r.result.stopped;
            size_t at = 0;
            if (speaker) {
                ASSERT_FALSE(r.ports.empty());
                EXPECT_EQ(show(r.ports[0]), "out 61 02") << "the stub's";
                at = 1;
                ASSERT_GT(r.ports.size(), at);
                EXPECT_EQ(r.ports[at].value & 0x02, 0x02) << "the program finds the speaker on";
            }
            EXPECT_EQ(expect_wait(r.ports, at, bound_s), r.ports.size()) << "a single wait";
        }
    }
}

// The shipped programs on a part that never finishes give up at the
// shipped bounds, in board time (8 MHz): SECTTEST.COM the first erase at
// 10 s; BUSTEST.COM, on a part already erased (it programs it without an
// erase), the first byte program at 400 us. SECTTEST.COM's run is cut
// after it; BUSTEST.COM's runs to its end (its diagnosis of the part that
// took no byte, some 30 million instructions), where its report is out.
TEST(TimerPorts, TheShippedBoundsEndTheWaitsOfAPartThatNeverFinishes)
{
    struct Case {
        const char* program;
        bool erased;
        double bound_s;
        const char* report;  // how it starts
        uint64_t budget;     // instructions
    };
    const Case cases[] = {
        {DOS_BIN "/SECTTEST.COM", false, 10.0, "80000-8ffff erase fail!!\r\n80000-87fff program  fail!!", 30000000},
        {DOS_BIN "/BUSTEST.COM", true, 400e-6, "battery RAM lines: ok\r\nflash part: manufacturer 01, device a4\r\n",
         60000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        board::Board board(1);
        if (c.erased)
            std::fill(board.flash.cells().begin(), board.flash.cells().end(), 0xFF);
        board.add_fault({board::Fault::Kind::NeverFinishes});
        Emulated r = run(board, com(c.program), 8, c.budget);
        EXPECT_EQ(r.report.rfind(c.report, 0), 0u) << r.report.substr(0, 80);
        expect_wait(r.ports, 0, c.bound_s);
    }
}

// A working run's byte programs never reach the timer: none at all on the
// status-read model, and on a timed part at typical times only the
// erases, which last far longer than their untimed polls.
TEST(TimerPorts, AWorkingRunReadsTheTimerOnlyInItsErases)
{
    board::Board plain(1);
    Emulated r = run(plain, com(DOS_BIN "/SECTTEST.COM"));
    ASSERT_TRUE(r.result.finished) << r.result.stopped;
    EXPECT_EQ(r.result.exit_status, 0);
    EXPECT_TRUE(r.ports.empty()) << show(r.ports.front());

    board::Board timed(1);
    timed.flash.timer = board::PartTimer(board::find_part_profile("fast-5v"), board::Corner::Typical, 1);
    r = run(timed, com(DOS_BIN "/SECTTEST.COM"), 8);
    ASSERT_TRUE(r.result.finished) << r.result.stopped;
    EXPECT_EQ(r.result.exit_status, 0);
    size_t opens = 0;
    for (const auto& a : r.ports)
        opens += show(a) == "out 43 b4";
    EXPECT_EQ(opens, 4u) << "one for each erase, none for a byte";
}

// A port the board does not serve stops the run before the instruction, at
// its own CS:IP; a command to channel 0, or a read of a channel not
// programmed, stops it from the port's hook.
TEST(TimerPorts, APortTheBoardDoesNotServeStopsTheRun)
{
    struct Case {
        std::vector<uint8_t> code;
        const char* stopped;
    };
    const Case cases[] = {
        {{0xE4, 0x60, 0xCD, 0x20}, "in from port 0060h, which this board does not serve, at 0800:0100"},
        {{0xB0, 0x36, 0xE6, 0x43, 0xCD, 0x20},
         "a write of 36h to port 43h: a command to channel 0 of the 8254 (the BIOS clock), which a "
         "program must leave alone, at "},
        {{0xB0, 0x00, 0xE6, 0x40, 0xCD, 0x20}, "out to port 0040h, which this board does not serve, at 0800:0102"},
        {{0xE4, 0x42, 0xCD, 0x20}, "a read of port 42h before channel 2 of the 8254 is programmed, at "},
    };
    for (const Case& c : cases) {
        board::Board board(1);
        Emulated r = run(board, c.code);
        EXPECT_FALSE(r.result.finished);
        EXPECT_EQ(r.result.stopped.rfind(c.stopped, 0), 0u) << r.result.stopped;
    }
}

}  // namespace
