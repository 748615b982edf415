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

// The same line as "%llu " and format_access give, made by hand: a run's
// trace has millions of lines, and two formats a line were most of the
// time a traced run took.
void TraceFile::record(const Access& access)
{
    static const char digits[] = "0123456789abcdef";
    char line[48];
    char* end = line + sizeof line;
    char* at = end;
    *--at = '\n';
    *--at = access.interrupts_enabled ? '1' : '0';
    *--at = ' ';
    *--at = digits[access.value & 0xF];
    *--at = digits[access.value >> 4];
    *--at = ' ';
    uint32_t address = access.address;
    for (int k = 0; k < 5 || address; ++k, address >>= 4)
        *--at = digits[address & 0xF];
    *--at = ' ';
    *--at = access.write ? 'W' : 'R';
    *--at = ' ';
    unsigned long long n = next_++;
    do
        *--at = (char)('0' + n % 10);
    while (n /= 10);
    fwrite(at, 1, (size_t)(end - at), file_);
}

}  // namespace board
