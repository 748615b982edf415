// report_check FILE [--crlf]: says whether FILE is a well-formed secttest
// report and sums it up; exit 0 when it is.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "report_check.h"

// Exit status 2 means wrong arguments; 1 means the file could not be read or is not well formed,
// with the reason on stderr.
int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "--crlf") != 0)) {
        fprintf(stderr, "usage: report_check FILE [--crlf]\n");
        return 2;
    }
    // Binary mode keeps every carriage return, which the "\r\n" comparison needs.
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    std::ostringstream text_stream;
    text_stream << in.rdbuf();
    std::string text = text_stream.str();
    // Without --crlf a report with DOS line ends fails at its first line end, as the two forms are
    // not interchangeable.
    auto s = testing_support::check_secttest_report(text, argc == 3 ? "\r\n" : "\n");
    if (!s.error.empty()) {
        fprintf(stderr, "%s: not a well-formed report: %s\n", argv[1], s.error.c_str());
        return 1;
    }
    printf("erase ok %d fail %d, program ok %d fail %d, progress lines %d, error count %ld\n",
           s.erase_ok, s.erase_fail, s.program_ok, s.program_fail, s.progress_lines,
           s.final_count);
    return 0;
}
