// boardsim: the simulated board's command-line tool. Makes, shows, power
// cycles and breaks board images; exit 0 on success, 1 on a failure, 2 on
// bad usage.
#include <stdio.h>

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board_text.h"
#include "emulator.h"
#include "image.h"
#include "part_profile.h"
#include "trace.h"
#include "vcd.h"

namespace {

using board::Board;

// Bad words on the command line: exit 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Addresses and byte values are hexadecimal, as in the programs' reports;
// "0x" may stand before them.
uint32_t parse_hex(const std::string& text, uint32_t max, const std::string& what)
{
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw UsageError(what + ": '" + text + "' is not a hexadecimal number");
    uint32_t value = (uint32_t)std::stoul(digits, nullptr, 16);
    if (value > max)
        throw UsageError(what + ": " + text + " is above " + [&] {
            char t[16];
            snprintf(t, sizeof t, "%x", (unsigned)max);
            return std::string(t);
        }());
    return value;
}

uint32_t parse_address_in(const std::string& text, uint32_t first, uint32_t size,
                          const std::string& what)
{
    uint32_t address = parse_hex(text, board::ADDRESS_SPACE - 1, what);
    if (address < first || address >= first + size) {
        char t[64];
        snprintf(t, sizeof t, "%05x-%05x", (unsigned)first, (unsigned)(first + size - 1));
        throw UsageError(what + ": " + text + " is outside " + t);
    }
    return address;
}

// A whole number from low to high, checked on the text before CLI11
// converts it (which would take -1 as 2^64-1): decimal, or hexadecimal
// after 0x, as CLI11 reads them.
CLI::Validator whole_number(uint64_t low, uint64_t high)
{
    std::string range = std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            bool ok = !text.empty() && isdigit((unsigned char)text[0]);
            char* end = nullptr;
            errno = 0;
            unsigned long long value = ok ? strtoull(text.c_str(), &end, 0) : 0;
            ok = ok && *end == '\0' && errno != ERANGE && value >= low && value <= high;
            return ok ? "" : "'" + text + "' is not a whole number from " + range;
        },
        range);
}

// What a command does with its image.
struct Options {
    std::string image;
};

Board& need_board(board::HeldImage& held)
{
    if (!held.board)
        throw board::ImageError(held.path + ": no board image here (make one with: boardsim new)");
    return *held.board;
}

// Runs change on the image under its lock and saves it.
void change_board(const Options& options, const std::function<void(Board&)>& change)
{
    board::HeldImage held(options.image);
    Board& b = need_board(held);
    change(b);
    held.save();
}

// The flash part a new board is made with: the status-read model, or a
// part with datasheet timings.
struct PartArgs {
    std::string name;
    std::string times = "spread";
};

Board new_board(uint64_t seed, const PartArgs& part)
{
    Board b(seed);
    if (!part.name.empty()) {
        b.flash.timer.profile = board::find_part_profile(part.name);
        board::corner_from_name(part.times, &b.flash.timer.corner);
        // The part's spread has its own sequence, seeded from the board's.
        b.flash.timer.random_state = board::SplitMix64(seed ^ 0x7061727474696d65ull).next();
    }
    return b;
}

void cmd_new(const Options& options, uint64_t seed, bool force, const PartArgs& part)
{
    if (!force && board::image_exists(options.image)) {
        board::HeldImage held(options.image, board::HeldImage::Use::Read);
        throw board::ImageError(options.image +
                                ": a board image is already here (--force replaces it)");
    }
    // --force: whatever is there (a damaged image, a dangling link) goes.
    board::HeldImage held(options.image, board::HeldImage::Use::Replace);
    held.save(new_board(seed, part));
    if (part.name.empty())
        printf("%s: new board (seed %llu)\n", options.image.c_str(), (unsigned long long)seed);
    else
        printf("%s: new board (seed %llu), part %s, times %s\n", options.image.c_str(),
               (unsigned long long)seed, part.name.c_str(), part.times.c_str());
}

void cmd_show(const Options& options)
{
    board::HeldImage held(options.image, board::HeldImage::Use::Read);
    printf("board image %s\n%s", options.image.c_str(), boardsim::describe_board(need_board(held)).c_str());
}

void cmd_power_cycle(const Options& options, const std::string& battery,
                     const std::vector<std::string>& lose, uint64_t seed)
{
    std::vector<Board::Range> lost;
    if (battery == "dead")
        lost.push_back({board::BATTERY_BASE, board::BATTERY_BASE + board::BATTERY_SIZE - 1});
    for (const auto& text : lose) {
        size_t dash = text.find('-');
        std::string first = text.substr(0, dash);
        std::string last = dash == std::string::npos ? first : text.substr(dash + 1);
        Board::Range r{parse_address_in(first, board::BATTERY_BASE, board::BATTERY_SIZE, "--lose"),
                       parse_address_in(last, board::BATTERY_BASE, board::BATTERY_SIZE, "--lose")};
        if (r.last < r.first)
            throw UsageError("--lose: " + text + " ends before it starts");
        lost.push_back(r);
    }
    size_t bytes = 0;
    change_board(options, [&](Board& b) { bytes = b.power_cycle(lost, seed); });
    printf("%s: power cycled; battery %s, %zu battery byte%s lost\n", options.image.c_str(),
           battery.c_str(), bytes, bytes == 1 ? "" : "s");
}

struct RunArgs {
    std::string program;
    std::vector<std::string> args;
    std::string trace;
    bool trace_given = false;
    bool stats = false;
    bool stdout_device = false;
    bool strict = false;
    uint64_t budget = boardsim::RunOptions{}.instruction_budget;
    std::string cpu = boardsim::cpu_name(boardsim::RunOptions{}.cpu);
    double cpu_mhz = 0;
    bool cpu_clock_given = false;
    unsigned wait_states = 0;
    std::string vcd;
    bool vcd_given = false;
    std::string vcd_from;
    std::string vcd_to;
};

std::vector<uint8_t> read_program(const std::string& path)
{
    std::vector<uint8_t> bytes;
    board::read_regular_file(path, boardsim::MAX_COM_SIZE, ".COM program", bytes);
    if (bytes.empty())
        throw std::runtime_error(path + ": empty");
    return bytes;
}

// Runs a .COM on the emulated board; gives the exit status.
int cmd_run(const Options& options, const RunArgs& run)
{
    // A program that cannot run is refused before the image is touched.
    std::vector<uint8_t> program = read_program(run.program);
    boardsim::RunOptions run_options;
    for (const auto& arg : run.args)
        run_options.command_tail += " " + arg;
    // DOS keeps the tail in 127 bytes of the PSP, its CR among them.
    if (run_options.command_tail.size() > 126)
        throw UsageError("the command tail is " + std::to_string(run_options.command_tail.size()) +
                         " characters; DOS takes 126");

    // NaN passes the option's range check.
    if (run.cpu_clock_given && !(run.cpu_mhz >= 1 && run.cpu_mhz <= 1000))
        throw UsageError("--cpu-clock: give the clock in MHz, 1 to 1000");
    if (run.wait_states && !run.cpu_mhz)
        throw UsageError("--wait-states needs --cpu-clock");
    if (run.cpu_mhz && run.cpu != boardsim::cpu_name(boardsim::Cpu::i80386))
        throw UsageError("--cpu-clock counts a 386's clocks; it cannot time the " + run.cpu);
    if ((!run.vcd_from.empty() || !run.vcd_to.empty()) && !run.vcd_given)
        throw UsageError("--vcd-from and --vcd-to need --vcd FILE");
    board::VcdWindow window;
    try {
        window = board::VcdWindow::parse(run.vcd_from, run.vcd_to);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }

    board::HeldImage held(options.image);
    Board& b = held.board_or_new();

    std::unique_ptr<board::VcdWriter> vcd;
    if (run.vcd_given) {
        held.refuse_image_path(run.vcd, "waveform");
        if (run.trace_given && board::same_output_file(run.vcd, run.trace))
            throw UsageError(run.vcd + ": the waveform and the trace would be one file");
        vcd = std::make_unique<board::VcdWriter>(run.vcd, window);
        b.set_waveform(vcd.get());
    }
    std::unique_ptr<board::TraceFile> trace;
    if (run.trace_given) {
        struct stat a, p;
        if (stat(run.trace.c_str(), &a) == 0 && stat(run.program.c_str(), &p) == 0 &&
            a.st_dev == p.st_dev && a.st_ino == p.st_ino)
            throw std::runtime_error(run.trace + ": the trace would overwrite the program " +
                                     run.program + "; give the trace another file");
        trace = held.open_trace(run.trace);
        b.set_trace(trace.get());
    }

    run_options.stdout_is_device = run.stdout_device;
    run_options.instruction_budget = run.budget;
    boardsim::parse_cpu(run.cpu, &run_options.cpu);
    run_options.strict = run.strict;
    run_options.cpu_mhz = run.cpu_mhz;
    run_options.wait_states = run.wait_states;
    boardsim::RunResult result = boardsim::run_com(b, program, run_options, stdout, stderr);
    fflush(stdout);

    // Saved whatever happened: the board holds what the program wrote
    // before it stopped, as a real one would.
    b.set_trace(nullptr);
    b.set_waveform(nullptr);
    held.save();
    if (trace)
        trace->close();
    if (vcd)
        vcd->close(result.timed ? result.board_time.total_ps : b.clock.now_ps());

    const boardsim::RunStats& s = result.stats;
    if (run.stats) {
        // On a CPU clock the masked stretch has its board time too, after
        // the figures the line has without one.
        char masked_time[48] = "";
        if (result.timed)
            snprintf(masked_time, sizeof masked_time, ", %llu.%06llu s",
                     (unsigned long long)(s.longest_masked_ps / board::PS_PER_S),
                     (unsigned long long)(s.longest_masked_ps % board::PS_PER_S / board::PS_PER_US));
        fprintf(stderr,
                "instructions executed: %llu\n"
                "device reads: %llu, writes: %llu\n"
                "longest stretch with interrupts masked: %llu instructions, %llu device accesses%s\n"
                "flash accesses with interrupts enabled inside a command sequence: %llu\n"
                "ended with interrupts %s\n",
                (unsigned long long)s.instructions, (unsigned long long)s.device_reads,
                (unsigned long long)s.device_writes, (unsigned long long)s.longest_masked_instructions,
                (unsigned long long)s.longest_masked_accesses, masked_time,
                (unsigned long long)s.unmasked_command_accesses, s.ended_masked ? "masked" : "enabled");
        if (result.timed)
            fputs(boardsim::describe_board_time(result.board_time).c_str(), stderr);
    }
    if (!result.finished) {
        fprintf(stderr, "boardsim: %s stopped: %s\n", run.program.c_str(), result.stopped.c_str());
        return 1;
    }
    if (s.ended_masked) {
        fprintf(stderr, "boardsim: %s ended with interrupts masked\n", run.program.c_str());
        return 1;
    }
    return result.exit_status;
}

void cmd_fault_list(const Options& options)
{
    board::HeldImage held(options.image, board::HeldImage::Use::Read);
    for (const auto& line : boardsim::describe_faults(need_board(held)))
        printf("%s\n", line.c_str());
}

void add_fault(const Options& options, const board::Fault& fault)
{
    change_board(options, [&](Board& b) { b.add_fault(fault); });
}

// The words of `fault add`; they outlive parsing.
struct FaultArgs {
    std::string address;
    std::string value = "00";
    std::string flip = "01";
};

void add_fault_commands(CLI::App& fault, Options& options, FaultArgs& args,
                        std::function<void()>& action)
{
    std::string& address = args.address;
    std::string& value = args.value;
    std::string& flip = args.flip;
    CLI::App* add = fault.add_subcommand("add", "Give the board a fault");
    add->require_subcommand(0, 1);

    CLI::App* stuck = add->add_subcommand(
        "stuck-cell", "A flash cell that cannot change: programming or erasing it times out (DQ5)");
    stuck->add_option("ADDR", address, "flash address, 80000-bffff")->required();
    stuck->add_option("--value", value, "what the cell holds, whatever it is told")
        ->capture_default_str();
    stuck->callback([&] {
        action = [&] {
            uint32_t a = parse_address_in(address, board::FLASH_BASE, board::FLASH_SIZE, "ADDR");
            uint8_t v = (uint8_t)parse_hex(value, 0xFF, "--value");
            add_fault(options, {board::Fault::Kind::StuckCell, a, v});
        };
    });

    CLI::App* bad = add->add_subcommand(
        "bad-read", "A byte that reads wrong on the bus (flash or battery RAM); what is behind it is fine");
    bad->add_option("ADDR", address, "address, 00000-fffff")->required();
    bad->add_option("--flip", flip, "the bits that read inverted")->capture_default_str();
    bad->callback([&] {
        action = [&] {
            uint32_t a = parse_hex(address, board::ADDRESS_SPACE - 1, "ADDR");
            uint8_t f = (uint8_t)parse_hex(flip, 0xFF, "--flip");
            if (f == 0)
                throw UsageError("--flip: 00 flips no bit");
            add_fault(options, {board::Fault::Kind::BadRead, a, f});
        };
    });

    CLI::App* ignore = add->add_subcommand(
        "ignore-commands", "A flash sector that ignores program and erase commands");
    ignore->add_option("ADDR", address, "any address in the sector, 80000-bffff")->required();
    ignore->callback([&] {
        action = [&] {
            uint32_t a = parse_address_in(address, board::FLASH_BASE, board::FLASH_SIZE, "ADDR");
            add_fault(options, {board::Fault::Kind::IgnoreCommands, a});
        };
    });

    add->add_subcommand("never-finishes",
                        "A flash part that starts every operation and never ends it, nor raises DQ5")
        ->callback([&] {
            action = [&] { add_fault(options, {board::Fault::Kind::NeverFinishes}); };
        });
    add->add_subcommand("no-device", "No flash part fitted: the window is open bus (reads ff)")
        ->callback([&] {
            action = [&] { add_fault(options, {board::Fault::Kind::NoDevice}); };
        });

    fault.add_subcommand("list", "List the board's faults, one a line as `fault add` takes them")
        ->callback([&] { action = [&] { cmd_fault_list(options); }; });
    fault.add_subcommand("clear", "Take every fault off the board (the cells stay as they are)")
        ->callback([&] {
            action = [&] {
                change_board(options, [](Board& b) { b.clear_faults(); });
            };
        });
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"boardsim: the simulated memory-test board.\n"
                 "A board lives in one image file, shared by every run of secttest, nvfill\n"
                 "and nvcheck on this machine. Addresses and bytes are hexadecimal."};
    // At most one subcommand; none, or a word that is not one, is said
    // after parsing.
    app.require_subcommand(0, 1);
    app.allow_extras();
    app.fallthrough();

    Options options;
    options.image = board::default_image_path();
    app.add_option("--image", options.image,
                   "board image file (default: $BOARD_IMAGE, else board.img here)");

    std::function<void()> action;

    uint64_t new_seed = 1;
    bool force = false;
    CLI::App* make = app.add_subcommand("new", "Make a new board: flash and battery RAM hold seeded random bytes");
    make->add_option("--seed", new_seed, "seed of the board's contents")
        ->check(whole_number(0, UINT64_MAX))
        ->capture_default_str();
    make->add_flag("--force", force, "replace an image that is already there");
    PartArgs part;
    std::vector<std::string> part_names;
    std::string part_help = "a flash part with datasheet timings (default: time counted in status reads):";
    for (const auto& profile : board::part_profiles()) {
        part_names.push_back(profile.name);
        part_help += std::string("\n  ") + profile.name + ": " + profile.summary;
    }
    make->add_option("--part", part.name, part_help)->check(CLI::IsMember(part_names));
    CLI::Option* part_times =
        make->add_option("--part-times", part.times,
                         "where the part's operations fall: spread (seeded, mostly near typical), "
                         "typical or maximum")
            ->check(CLI::IsMember({"spread", "typical", "maximum"}))
            ->capture_default_str();
    make->callback([&] {
        if (part_times->count() && part.name.empty())
            throw CLI::ValidationError("--part-times", "needs --part");
        action = [&] { cmd_new(options, new_seed, force, part); };
    });

    app.add_subcommand("show", "Show what is on the board: flash sectors, battery RAM, faults")
        ->callback([&] { action = [&] { cmd_show(options); }; });

    std::string battery = "ok";
    std::vector<std::string> lose;
    uint64_t cycle_seed = 1;
    CLI::App* cycle = app.add_subcommand(
        "power-cycle", "Switch the board off and on: plain RAM is lost, battery RAM kept while the battery is good");
    cycle->add_option("--battery", battery, "ok keeps the battery window, dead loses all of it")
        ->check(CLI::IsMember({"ok", "dead"}))
        ->capture_default_str();
    cycle->add_option("--lose", lose,
                      "ADDR[-END]: battery bytes lost (30000-3efff); they come back different")
        ->allow_extra_args(false);
    cycle->add_option("--seed", cycle_seed, "seed of what lost bytes come back as")
        ->check(whole_number(0, UINT64_MAX))
        ->capture_default_str();
    cycle->callback([&] { action = [&] { cmd_power_cycle(options, battery, lose, cycle_seed); }; });

    RunArgs run_args;
    int run_status = 0;
    CLI::App* run = app.add_subcommand("run", "Run a .COM program on the emulated board (a real-mode x86 wired to the image)");
    run->add_option("PROGRAM", run_args.program, "the .COM file")->required();
    run->add_option("ARGS", run_args.args, "its command tail");
    CLI::Option* trace = run->add_option("--trace", run_args.trace, "write the bus access trace to this file");
    run->add_flag("--stats", run_args.stats,
                  "print instruction and access figures on standard error (with --cpu-clock, the "
                  "board time too, and that of the longest stretch with interrupts masked)");
    run->add_flag("--stdout-device", run_args.stdout_device,
                  "standard output is a character device to the program (default: a file)");
    run->add_option("--max-instructions", run_args.budget,
                    "stop the program after this many instructions (code that rewrites itself as it runs is "
                    "stopped once the emulator has translated it again 20000 times)")
        ->check(whole_number(0, UINT64_MAX))
        ->capture_default_str();
    run->add_option("--cpu", run_args.cpu,
                    "the board's CPU; the run stops at any instruction it does not have (on the "
                    "80386: CPUID, XADD, BSWAP, CMPXCHG, RDTSC, CMOV and the rest of the 486's and "
                    "later), and its FLAGS are as it shows them (the 80386's bit 18, AC, stays 0)")
        ->check(CLI::IsMember({"8086", "80186", "80286", "80386"}))
        ->capture_default_str();
    run->add_flag("--strict", run_args.strict,
                  "check every data and stack access and IP against the end of their segment (FFFFh), "
                  "as a 286 or 386 does: past it the run stops with the CPU's fault (12 for the stack, "
                  "13 otherwise; an 8086 or 80186 wraps, as there); slower, run an instruction at a "
                  "time. Without it the run still "
                  "stops at a jump or return past FFFFh, and at instructions the CPU lacks, but lets "
                  "a data or stack access past FFFFh wrap or reach past it, and IP wrap from FFFFh to 0 "
                  "(as on an 8086)");
    CLI::Option* cpu_clock = run->add_option("--cpu-clock", run_args.cpu_mhz,
                    "MHZ: run on a 386 clock of this rate; --stats then gives the board time")
        ->check(CLI::Range(1.0, 1000.0));
    run->add_option("--wait-states", run_args.wait_states,
                    "wait states of each cycle on the board's bus (with --cpu-clock)")
        ->check(CLI::Range(0u, 31u));
    CLI::Option* vcd = run->add_option("--vcd", run_args.vcd,
                                       "write the bus as a waveform (Value Change Dump) to this file");
    run->add_option("--vcd-from", run_args.vcd_from,
                    "first access of the waveform (a number, counted from 0) or a board time (12us)");
    run->add_option("--vcd-to", run_args.vcd_to,
                    "where the waveform ends: an access number (not included) or a board time");
    run->callback([&] {
        run_args.trace_given = trace->count() > 0;
        run_args.vcd_given = vcd->count() > 0;
        run_args.cpu_clock_given = cpu_clock->count() > 0;
        action = [&] { run_status = cmd_run(options, run_args); };
    });

    CLI::App* fault = app.add_subcommand("fault", "Give the board faults, list or clear them");
    fault->require_subcommand(0, 1);
    FaultArgs fault_args;
    add_fault_commands(*fault, options, fault_args, action);

    try {
        app.parse(argc, argv);
        // The last subcommand given; where it has subcommands of its own,
        // one of them is needed.
        CLI::App* last = &app;
        std::string words = "boardsim";
        while (!last->get_subcommands().empty()) {
            last = last->get_subcommands().front();
            words += " " + last->get_name();
        }
        bool needs_subcommand = last == &app || last->get_name() == "fault" || last->get_name() == "add";
        std::vector<std::string> extras = app.remaining();
        if (!extras.empty()) {
            std::string word = extras.front();
            throw CLI::ParseError(needs_subcommand && word.rfind("-", 0) != 0
                                      ? "'" + word + "' is not a subcommand of " + words + " (see " + words + " --help)"
                                      : "'" + word + "' is not understood here (see " + words + " --help)",
                                  CLI::ExitCodes::ExtrasError);
        }
        if (needs_subcommand)
            throw CLI::RequiredError("A subcommand of " + words);
        if (options.image.empty())
            throw CLI::ValidationError("--image", "an empty path names no board image");
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    try {
        action();
        return run_status;
    } catch (const UsageError& e) {
        fprintf(stderr, "boardsim: %s\n", e.what());
        return 2;
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "boardsim: %s\n", e.what());
        return 1;
    }
}
