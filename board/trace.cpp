#include "trace.h"

#include <errno.h>
#include <string.h>

#include <stdexcept>

namespace board {

std::string format_access(const Access& access)
{
    char line[32];
    snprintf(line, sizeof line, "%c %05x %02x %d", access.write ? 'W' : 'R',
             (unsigned)access.address, (unsigned)access.value,
             access.interrupts_enabled ? 1 : 0);
    return line;
}

TraceFile::TraceFile(const std::string& path) : path_(path), file_(fopen(path.c_str(), "w"))
{
    if (!file_)
        throw std::runtime_error(path + ": cannot write the trace: " + strerror(errno));
}

TraceFile::~TraceFile()
{
    if (file_)
        fclose(file_);
}

void TraceFile::close()
{
    FILE* file = file_;
    file_ = nullptr;
    if (fclose(file) != 0)
        throw std::runtime_error(path_ + ": cannot write the trace: " + strerror(errno));
}

void TraceFile::record(const Access& access)
{
    fputs(format_access(access).c_str(), file_);
    fputc('\n', file_);
}

}  // namespace board
