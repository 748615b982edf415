/*
 * Checks recorded bus accesses and report text against what a test expects. Accesses are compared
 * as their formatted trace lines, and both trace walkers return an index, so a test can chain
 * them: a script, then its polls, then the next script from there. Mismatches are added as
 * non-fatal failures, so the calling test runs on.
 */
#include "support.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

bool matches(const std::string& pattern, const std::string& line)
{
    if (pattern.size() != line.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Only the two value digits may be wild: in "W 85555 aa 0" they stand at 8 and 9. A '?'
        // elsewhere must match literally.
        bool wildcard = pattern[i] == '?' && i >= 8 && i <= 9;
        if (!wildcard && pattern[i] != line[i])
            return false;
    }
    return true;
}

}  // namespace

size_t expect_script(const std::vector<board::Access>& trace, size_t from,
                     const Script& script)
{
    size_t at = from;
    for (size_t k = 0; k < script.size(); ++k, ++at) {
        if (at >= trace.size()) {
            ADD_FAILURE() << "trace ends at access " << at << "; expected "
                          << script[k] << " (script step " << k << ")";
            return at;
        }
        std::string actual = board::format_access(trace[at]);
        if (!matches(script[k], actual)) {
            ADD_FAILURE() << "access " << at << ": expected " << script[k]
                          << ", got " << actual << " (script step " << k << ")";
            return at;
        }
    }
    return at;
}

size_t skip_polls(const std::vector<board::Access>& trace, size_t from,
                  const std::string& poll)
{
    size_t at = from;
    while (at < trace.size() && matches(poll, board::format_access(trace[at])))
        ++at;
    return at;
}

void BoardTest::erase_cells(uint32_t sector)
{
    auto& cells = board.flash.cells();
    // sector is the bus address where a sector starts; subtracting FLASH_BASE gives its index into
    // the cells.
    std::fill(cells.begin() + (sector - board::FLASH_BASE),
              cells.begin() + (sector - board::FLASH_BASE) + board::SECTOR_SIZE, 0xFF);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that could not be opened adds nothing here, so the caller gets an empty string and no
    // error.
    text << in.rdbuf();
    return text.str();
}

void expect_same_text(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return;
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    size_t line = std::count(expected.begin(), expected.begin() + line_start, '\n') + 1;
    ADD_FAILURE() << "text differs at byte " << at << " (line " << line << ")\n"
                  << "expected: " << ::testing::PrintToString(expected.substr(line_start, 80)) << "\n"
                  << "actual:   " << ::testing::PrintToString(actual.substr(line_start, 80)) << "\n"
                  << "sizes: expected " << expected.size() << ", actual " << actual.size();
}

}  // namespace testing_support
