/*
 * Formats each access as one line of text and streams the numbered lines to a file, whose write
 * errors are reported by close().
 */
#include "trace.h"

#include "output_file.h"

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

TraceFile::TraceFile(const std::string& path)
    : path_(path), file_(open_output_stream(path, "trace"))
{
}

TraceFile::~TraceFile()
{
    if (file_)
        fclose(file_);
}

void TraceFile::close()
{
    // file_ is cleared before fclose so that, if this throws, the destructor does not close the
    // same stream again.
    FILE* file = file_;
    file_ = nullptr;
    if (fclose(file) != 0)
        throw OutputError(file_error(path_, "write the trace", errno));
}

void TraceFile::record(const Access& access)
{
    fprintf(file_, "%llu %s\n", next_++, format_access(access).c_str());
}

}  // namespace board
