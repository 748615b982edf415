#include "trace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

TraceFile::TraceFile(const std::string& path) : path_(path), file_(nullptr)
{
    // Opened without blocking and kept only if it is a regular file: a
    // FIFO with no reader, or a device, is refused rather than waited on.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENXIO)
        throw std::runtime_error(path + ": cannot write the trace there (not a regular file)");
    if (fd < 0)
        throw std::runtime_error(path + ": cannot write the trace: " + strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(path + ": cannot write the trace there (not a regular file)");
    }
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0 || !(file_ = fdopen(fd, "w"))) {
        std::string error = path + ": cannot write the trace: " + strerror(errno);
        ::close(fd);
        throw std::runtime_error(error);
    }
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
    fprintf(file_, "%llu %s\n", next_++, format_access(access).c_str());
}

}  // namespace board
