// Shared test fixtures: a simulated board attached to this process's bus,
// its trace in memory, and a checker for scripts of expected bus cycles.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_bus.h"
#include "trace.h"

namespace testing_support {

// An expected access, written as its trace line: "W 85555 aa 0". A value
// of "??" matches any value (a status read whose toggle bits depend on
// history).
using Script = std::vector<std::string>;

// Checks that the accesses from `from` on match script, in order, and
// returns the index just past the last one matched.
size_t expect_script(const std::vector<board::Access>& trace, size_t from,
                     const Script& script);

// Skips the accesses from `from` on that match poll (a polling loop) and
// gives the index of the first one that does not.
size_t skip_polls(const std::vector<board::Access>& trace, size_t from,
                  const std::string& poll);

class BoardTest : public ::testing::Test {
protected:
    explicit BoardTest(uint64_t seed = 1) : board(seed) {}
    void SetUp() override
    {
        attach_bus(&bus);
        board.set_trace(&log);
    }
    void TearDown() override
    {
        board.set_trace(nullptr);
        attach_bus(nullptr);
    }

    // Erases a sector directly on the part, without bus cycles.
    void erase_cells(uint32_t sector);

    const std::vector<board::Access>& trace() const { return log.accesses; }

    board::Board board;
    board::BoardBus bus{board};  // what the memory window's accesses reach
    board::TraceLog log;
};

// Runs f with standard output captured and gives what it printed.
template <typename F>
std::string capture_stdout(F f)
{
    ::testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

std::string read_file(const std::string& path);

// Compares report text byte for byte; on a difference shows the first line
// that differs rather than both whole reports.
void expect_same_text(const std::string& actual, const std::string& expected);

}  // namespace testing_support
