// What each program finds of every single fault a board can have, by
// class (the family of tests/bustest_family.h), as the coverage table of
// docs/bustest.md; and the faults of the wiring catalogue, made from the
// packages' pin order.
//   bustest_coverage table        the markdown table
//   bustest_coverage catalogue    every line stuck or open, every short
//                                 between neighbouring pins, both ways
//   bustest_coverage reports      bustest's whole report on each single
//                                 fault and on as many pairs, for comparing
//                                 two builds' verdicts
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "board.h"
#include "bustest_family.h"
#include "fault_text.h"
#include "host_bus.h"
#include "support.h"

int secttest_main();
int nvfill_main();
int nvcheck_main();

namespace {

// Runs the program on a new board (seed 1) with the fault, in a process of
// its own (a program's counters start at 0 once a run); true if it found
// the fault (exit 1).
bool finds(const std::string& words, bool flash)
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        if (!freopen("/dev/null", "w", stdout))
            _exit(2);
        board::Board b(1);
        b.add_fault(board::parse_fault(words));
        board::BoardBus bus{b};
        attach_bus(&bus);
        int status = 0;
        if (flash) {
            status = secttest_main();
        } else {
            nvfill_main();
            b.power_cycle({}, 1);
            status = nvcheck_main();
        }
        fflush(stdout);
        _exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

// One fault's outcome: bustest's verdict (the named lines exactly the
// fault's, or only some), whether it broke a rule, and whether the chip's
// own test finds it.
struct Outcome {
    std::string verdict;
    bool wrong;
    bool found;
};

Outcome outcome(const family::Case& c)
{
    int status = -1;
    std::string report = family::run_bustest({c.words}, &status);
    family::Judgement j = family::judge(c, report, status);
    return {j.verdict == "named" && j.named != c.truth ? "line" : j.verdict, !j.wrong.empty(),
            finds(c.words, c.chip == "flash")};
}

// The outcomes of every case, worked out by a few processes at once.
std::vector<Outcome> outcomes(const std::vector<family::Case>& cases)
{
    const size_t workers = std::max(2L, sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<Outcome> all(cases.size());
    std::vector<std::pair<pid_t, int>> running;
    for (size_t w = 0; w < workers; ++w) {
        int fd[2];
        if (pipe(fd) != 0)
            return all;
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            close(fd[0]);
            FILE* out = fdopen(fd[1], "w");
            for (size_t k = w; k < cases.size(); k += workers) {
                Outcome o = outcome(cases[k]);
                fprintf(out, "%zu %s %d %d\n", k, o.verdict.c_str(), o.wrong, o.found);
            }
            fclose(out);
            _exit(0);
        }
        close(fd[1]);
        running.push_back({child, fd[0]});
    }
    for (auto& [child, fd] : running) {
        FILE* in = fdopen(fd, "r");
        size_t k;
        char verdict[32];
        int wrong, found;
        while (fscanf(in, "%zu %31s %d %d", &k, verdict, &wrong, &found) == 4 && k < all.size())
            all[k] = {verdict, wrong != 0, found != 0};
        fclose(in);
        waitpid(child, nullptr, 0);
    }
    return all;
}

struct Row {
    int count = 0;
    std::map<std::string, int> verdicts;
    int found = 0;  // by secttest (a flash fault) or the retention pair (a battery one)
};

int table()
{
    std::vector<std::string> order;
    std::map<std::string, Row> rows;
    int wrong = 0;
    std::vector<family::Case> cases = family::single_faults();
    std::vector<Outcome> results = outcomes(cases);
    for (size_t k = 0; k < cases.size(); ++k) {
        const family::Case& c = cases[k];
        const Outcome& o = results[k];
        wrong += o.wrong || o.verdict.empty();
        if (!rows.count(c.kind))
            order.push_back(c.kind);
        Row& row = rows[c.kind];
        ++row.count;
        ++row.verdicts[o.verdict];
        row.found += o.found;
    }
    printf("| fault (count) | bustest names exactly | names the line at fault, lists what it may be shorted to "
           "| lists the candidates | names the bad cell | secttest finds | nvfill, power cycle, nvcheck find |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|\n");
    Row all;
    for (const auto& kind : order) {
        const Row& r = rows[kind];
        auto n = [&](const char* v) { auto it = r.verdicts.find(v); return it == r.verdicts.end() ? 0 : it->second; };
        bool flash = kind.rfind("flash", 0) == 0;
        printf("| %s (%d) | %d | %d | %d | %d | %s | %s |\n", kind.c_str(), r.count, n("named"), n("line"),
               n("listed"), n("cell") + n("erase"), flash ? std::to_string(r.found).c_str() : "-",
               flash ? "-" : std::to_string(r.found).c_str());
        all.count += r.count;
        for (const auto& [v, k] : r.verdicts)
            all.verdicts[v] += k;
    }
    auto n = [&](const char* v) { return all.verdicts[v]; };
    printf("| **all (%d)** | **%d** | **%d** | **%d** | **%d** | | |\n", all.count, n("named"), n("line"),
           n("listed"), n("cell") + n("erase"));
    printf("\nNever wrong: %d of %d faults break a rule (a line named that is not at fault, candidates without "
           "the true lines, the part blamed, a pass). secttest never touches the battery RAM, nor nvfill and "
           "nvcheck the flash (-).\n", wrong, all.count);
    return wrong ? 1 : 0;
}

int catalogue()
{
    for (board::Chip chip : {board::Chip::Flash, board::Chip::Battery}) {
        std::string name = board::chip_name(chip);
        for (board::Bus bus : {board::Bus::Address, board::Bus::Data, board::Bus::Control})
            for (unsigned line = 0; line < board::chip_lines(chip, bus); ++line)
                for (const char* how : {"stuck-0", "stuck-1", "open"}) {
                    std::string words = "line " + name + " " + board::line_word(bus, line) + " " + how;
                    try {
                        board::parse_fault(words);
                        printf("%s\n", words.c_str());
                    } catch (const board::FaultWordsError&) {
                    }
                }
        for (const auto& p : board::neighbouring_lines(chip))
            for (const char* how : {"short-and", "short-or"}) {
                std::string words = "line " + name + " " + board::line_word(p.bus, p.line) + " " + how + " " +
                                    board::line_word(p.other_bus, p.other);
                try {
                    board::parse_fault(words);
                    printf("%s\n", words.c_str());
                } catch (const board::FaultWordsError&) {
                }
            }
    }
    return 0;
}

void print_report(const std::vector<std::string>& faults)
{
    int status = -1;
    std::string report = family::run_bustest(faults, &status);
    printf("==");
    for (const auto& words : faults)
        printf(" %s;", words.c_str());
    printf(" exit %d\n%s", status, report.c_str());
}

// Each single fault, then as many pairs of them (each with one picked
// across the family by a fixed step).
int reports()
{
    std::vector<family::Case> cases = family::single_faults();
    for (const family::Case& c : cases)
        print_report({c.words});
    for (size_t k = 0; k < cases.size(); ++k)
        print_report({cases[k].words, cases[(k * 97 + 13) % cases.size()].words});
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "table") == 0)
        return table();
    if (argc == 2 && strcmp(argv[1], "catalogue") == 0)
        return catalogue();
    if (argc == 2 && strcmp(argv[1], "reports") == 0)
        return reports();
    fprintf(stderr, "usage: bustest_coverage table|catalogue|reports\n");
    return argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) ? 0 : 2;
}
