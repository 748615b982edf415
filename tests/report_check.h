// Checks that a secttest report is well formed without knowing the board:
// the script's messages in order, each pass's error lines counting up by
// one from the running total, progress lines with rising indexes and the
// pass's pattern, and each closing count equal to the running total.
#pragma once

#include <string>

namespace testing_support {

struct ReportSummary {
    int erase_ok = 0, erase_fail = 0, program_ok = 0, program_fail = 0;
    int progress_lines = 0;
    long final_count = 0;
    std::string error;  // empty when well formed
};

// line_end: "\n" on the host, "\r\n" from a DOS program.
ReportSummary check_secttest_report(const std::string& report, const std::string& line_end);

}  // namespace testing_support
