// boardsim: the simulated board's command-line tool. Makes, shows, power
// cycles and breaks board images, and runs .COM programs on them; exit 0
// on success, 1 on a failure, 2 on bad usage, 3 where what a command had
// to say could not be written (standard output closed or full). This file
// is its command line: the words and help of each subcommand (CLI11), what
// a mistyped word was probably meant to be, and the dispatch to the
// commands (commands.h).
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "board_text.h"
#include "commands.h"
#include "fault_text.h"
#include "image.h"
#include "output_file.h"
#include "part_profile.h"
#include "run_session.h"
#include "vcd.h"

namespace {

using namespace boardsim::commands;

// The words each command takes; they outlive parsing.
struct Words {
    Options options;
    std::string new_seed = "1";
    bool force = false;
    PartArgs part;
    std::string battery = "ok";
    std::vector<std::string> lose;
    std::string cycle_seed = "1";
    RunArgs run;
    int run_status = 0;
};

// fault add KIND WORDS...: the kinds and their words are the fault
// grammar's (fault_text.h); each kind is a subcommand for its --help.
void add_fault_commands(CLI::App& fault, Options& options, std::function<void()>& action)
{
    CLI::App* add = fault.add_subcommand("add", "Give the board a fault");
    add->require_subcommand(0, 1);
    for (const board::FaultSyntax& syntax : board::fault_syntaxes()) {
        CLI::App* kind = add->add_subcommand(syntax.name, syntax.summary);
        if (*syntax.usage)
            kind->footer(std::string("Words: ") + syntax.name + " " + syntax.usage);
        kind->fallthrough(false)->allow_extras()->prefix_command();
        kind->callback([&options, &action, kind, name = std::string(syntax.name)] {
            std::vector<std::string> words = kind->remaining();
            words.insert(words.begin(), name);
            action = [&options, words] { cmd_fault_add(options, words); };
        });
    }
    fault.add_subcommand("list", "List the board's faults, one a line as `fault add` takes them")
        ->callback([&] { action = [&] { cmd_fault_list(options); }; });
    fault.add_subcommand("clear", "Take every fault off the board (the cells stay as they are)")
        ->callback([&] { action = [&] { cmd_fault_clear(options); }; });
}

const std::string SEED_HELP = "a whole number, 0 to 18446744073709551615";
// An option given with an empty value ("--vcd-to ''") must not pass for
// one left out: the run would quietly take the whole run as its window.
const CLI::Validator NOT_EMPTY(
    [](std::string& value) { return value.empty() ? std::string("an empty value; give one, or leave the option out") : std::string(); },
    "");

void add_new_command(CLI::App& app, Words& w, std::function<void()>& action)
{
    CLI::App* make = app.add_subcommand("new", "Make a new board: flash and battery RAM hold seeded random bytes");
    make->add_option("--seed", w.new_seed, "seed of the board's contents, " + SEED_HELP)->capture_default_str();
    make->add_flag("--force", w.force,
                   "replace the board image file that is already there (a damaged one too, or an empty "
                   "file; never another file)");
    std::vector<std::string> part_names;
    std::string part_help = "a flash part with datasheet timings (default: time counted in status reads):";
    for (const auto& profile : board::part_profiles()) {
        part_names.push_back(profile.name);
        part_help += std::string("\n  ") + profile.name + ": " + profile.summary;
    }
    make->add_option("--part", w.part.name, part_help)->check(CLI::IsMember(part_names));
    CLI::Option* part_times =
        make->add_option("--part-times", w.part.times,
                         "where the part's operations fall: spread (seeded, mostly near typical), "
                         "typical or maximum")
            ->check(CLI::IsMember({"spread", "typical", "maximum"}))
            ->capture_default_str();
    make->callback([&w, &action, part_times] {
        if (part_times->count() && w.part.name.empty())
            throw CLI::ValidationError("--part-times", "needs --part");
        action = [&w] { cmd_new(w.options, parse_whole(w.new_seed, 0, UINT64_MAX, "--seed"), w.force, w.part); };
    });
}

void add_power_cycle_command(CLI::App& app, Words& w, std::function<void()>& action)
{
    CLI::App* cycle = app.add_subcommand(
        "power-cycle", "Switch the board off and on: plain RAM is lost, battery RAM kept while the battery is good");
    cycle->add_option("--battery", w.battery, "ok keeps the battery window, dead loses all of it")
        ->check(CLI::IsMember({"ok", "dead"}))
        ->capture_default_str();
    cycle->add_option("--lose", w.lose,
                      "ADDR[-END]: battery bytes lost (" + boardsim::window_text(board::BATTERY_WINDOW) +
                          "); they come back different")
        ->allow_extra_args(false);
    cycle->add_option("--seed", w.cycle_seed, "seed of what lost bytes come back as, " + SEED_HELP)
        ->capture_default_str();
    cycle->callback([&w, &action] {
        action = [&w] {
            cmd_power_cycle(w.options, w.battery, w.lose, parse_whole(w.cycle_seed, 0, UINT64_MAX, "--seed"));
        };
    });
}

const char* const CPU_HELP =
    "the board's CPU; the run stops at any instruction it does not have (on the 80386, an invalid "
    "opcode: CPUID, XADD, BSWAP, CMPXCHG, RDTSC, CMOV, STAC, FCMOV, FCOMI and the rest of the 486's "
    "and later; its 387's instructions run), and its FLAGS are as it shows them (the 80386's bits 18 "
    "and 21, AC and ID, stay 0); a write to a control, debug or test register stops the run before it";
const char* const STRICT_HELP =
    "check every data and stack access and IP against the end of their segment (FFFFh), as a 286 or "
    "386 does: past it the run stops with the CPU's fault (12 for the stack, 13 otherwise; an 8086 or "
    "80186 wraps, as there); slower, run an instruction at a time. Without it the run still stops at "
    "a jump or return past FFFFh, and at instructions the CPU lacks, but lets a data or stack access "
    "past FFFFh wrap or reach past it, and IP wrap from FFFFh to 0 (as on an 8086)";

void add_run_command(CLI::App& app, Words& w, std::function<void()>& action)
{
    RunArgs& r = w.run;
    CLI::App* run = app.add_subcommand("run", "Run a .COM program on the emulated board (a real-mode x86 wired to the image)");
    run->add_option("PROGRAM", r.program, "the .COM file")->required();
    run->add_option("ARGS", r.args, "its command tail");
    CLI::Option* trace = run->add_option("--trace", r.trace, "write the bus access trace to this file");
    run->add_flag("--stats", r.stats,
                  "print instruction and access figures on standard error (with --cpu-clock, the "
                  "board time too, and that of the longest stretch with interrupts masked)");
    run->add_flag("--stdout-device", r.stdout_device,
                  "standard output is a character device to the program (default: a file)");
    run->add_option("--max-instructions", r.budget,
                    "stop the program after this many instructions, " + SEED_HELP +
                        " (code that rewrites itself as it runs is stopped once the emulator has "
                        "translated it again 20000 times)")
        ->capture_default_str();
    run->add_option("--cpu", r.cpu, CPU_HELP)
        ->check(CLI::IsMember({"8086", "80186", "80286", "80386"}))
        ->capture_default_str();
    run->add_flag("--strict", r.strict, STRICT_HELP);
    CLI::Option* cpu_clock = run->add_option(
        "--cpu-clock", r.cpu_mhz, "MHZ: run on a 386 clock of this rate, 1 to 1000; --stats then gives the board time");
    run->add_option("--wait-states", r.wait_states,
                    "wait states of each cycle on the board's bus, 0 to 31 (with --cpu-clock)")
        ->check(NOT_EMPTY);
    CLI::Option* vcd = run->add_option("--vcd", r.vcd,
                                       "write the bus as a waveform (Value Change Dump) to this file, and "
                                       "beside it a GTKWave save file that shows it (w.vcd: gtkwave w.gtkw) "
                                       "and a sigrok session file, a sample a bus clock (w.sr); with no "
                                       "--vcd-to or --vcd-step, at most the first " +
                                           std::to_string(board::VcdWriter::OPEN_WINDOW_ACCESSES) + " accesses");
    run->add_option("--vcd-from", r.vcd_from,
                    "first access of the waveform (a number, counted from 0 as the lines of --trace) or a board time (12us)")
        ->check(NOT_EMPTY);
    run->add_option("--vcd-to", r.vcd_to, "where the waveform ends: an access number (not included) or a board time")
        ->check(NOT_EMPTY);
    run->add_option("--vcd-step", r.vcd_step,
                    std::string("the waveform of one step of the program (addresses hex):\n") +
                        std::string(board::VcdWindow::STEPS, strlen(board::VcdWindow::STEPS) - 1))
        ->check(NOT_EMPTY);
    run->callback([&w, &action, trace, vcd, cpu_clock] {
        w.run.trace_given = trace->count() > 0;
        w.run.vcd_given = vcd->count() > 0;
        w.run.cpu_clock_given = cpu_clock->count() > 0;
        action = [&w] { w.run_status = cmd_run(w.options, w.run); };
    });
}

void add_commands(CLI::App& app, Words& w, std::function<void()>& action)
{
    app.add_option("--image", w.options.image, "board image file (default: $BOARD_IMAGE, else board.img here)");
    add_new_command(app, w, action);
    app.add_subcommand("show", "Show what is on the board: flash sectors, battery RAM, faults")
        ->callback([&] { action = [&] { cmd_show(w.options); }; });
    add_power_cycle_command(app, w, action);
    add_run_command(app, w, action);
    CLI::App* fault = app.add_subcommand("fault", "Give the board faults, list or clear them");
    fault->require_subcommand(0, 1);
    add_fault_commands(*fault, w.options, action);
}

// How many letters to add, drop or change to make a into b.
size_t edits(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// What was probably meant by a word that is no subcommand: the words the
// other way round ("add fault" for "fault add"), or a subcommand a letter
// or two away. Empty where nothing is near.
std::string nearest_command(CLI::App& last, const std::string& words, int argc, char** argv,
                            const std::string& word)
{
    for (int k = 1; k + 1 < argc; ++k)
        for (const char* second : {"add", "list", "clear"})
            if (std::string(argv[k]) == second && std::string(argv[k + 1]) == "fault")
                return std::string("the words go the other way round: boardsim fault ") + second;
    for (const CLI::App* sub : last.get_subcommands({}))
        if (edits(word, sub->get_name()) <= 2)
            return "did you mean " + words + " " + sub->get_name() + "?";
    return "";
}

// Parses the command line; gives the status to end with at once (help,
// bad usage), or -1 to go on.
int parse_command_line(CLI::App& app, const Words& w, int argc, char** argv)
{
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
            std::string near = nearest_command(*last, words, argc, argv, word);
            if (!near.empty())
                throw CLI::ParseError("'" + word + "' is not a subcommand of " + words + "; " + near,
                                      CLI::ExitCodes::ExtrasError);
            std::string kinds = last->get_name() == "add" ? "; the kinds of fault: " + board::fault_kind_names() : "";
            throw CLI::ParseError(needs_subcommand && word.rfind("-", 0) != 0
                                      ? "'" + word + "' is not a subcommand of " + words + kinds + " (see " +
                                            words + " --help)"
                                      : "'" + word + "' is not understood here (see " + words + " --help)",
                                  CLI::ExitCodes::ExtrasError);
        }
        if (needs_subcommand)
            throw CLI::RequiredError("A subcommand of " + words);
        if (w.options.image.empty())
            throw CLI::ValidationError("--image", "an empty path names no board image");
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return -1;
}

// Does what the command line asked; gives the exit status.
int act(const std::function<void()>& action, const Words& w)
{
    try {
        action();
    } catch (const UsageError& e) {
        fprintf(stderr, "boardsim: %s\n", e.what());
        return 2;
    } catch (const board::FaultWordsError& e) {
        fprintf(stderr, "boardsim: %s\n", e.what());
        return 2;
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "boardsim: %s\n", e.what());
        return 1;
    }
    return w.run_status;
}

// What was said on standard output must have reached it.
int said(int status)
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return status;
    fprintf(stderr, "boardsim: %s\n", board::file_error("standard output", "write", errno).c_str());
    return STATUS_REPORT_LOST;
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that stops reading (| head) is a report that could not be
    // written (status 3), and a run's board is saved as after any other.
    signal(SIGPIPE, SIG_IGN);
    if (!board::standard_output_was_open()) {
        fprintf(stderr, "boardsim: standard output is closed, so what it says would be lost\n");
        return STATUS_REPORT_LOST;
    }
    CLI::App app{"boardsim: the simulated memory-test board.\n"
                 "A board lives in one image file, shared by every run of secttest, nvfill,\n"
                 "nvcheck and bustest on this machine. Addresses and bytes are hexadecimal."};
    // At most one subcommand; none, or a word that is not one, is said
    // after parsing.
    app.require_subcommand(0, 1);
    app.allow_extras();
    app.fallthrough();
    Words words;
    words.options.image = board::default_image_path();
    std::function<void()> action;
    add_commands(app, words, action);
    if (int status = parse_command_line(app, words, argc, argv); status >= 0)
        return said(status);
    int status = act(action, words);
    return status == STATUS_REPORT_LOST ? status : said(status);
}
