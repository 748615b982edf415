#include "trace.h"

namespace board {

std::string format_access(const Access& access)
{
    char line[32];
    snprintf(line, sizeof line, "%c %05x %02x %d", access.write ? 'W' : 'R',
             (unsigned)access.address, (unsigned)access.value,
             access.interrupts_enabled ? 1 : 0);
    return line;
}

void TraceFile::record(const Access& access)
{
    fputs(format_access(access).c_str(), file_);
    fputc('\n', file_);
}

}  // namespace board
