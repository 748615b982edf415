// Access traces: one line an access, "W 85555 aa 0" = a write of 0xaa to
// linear 0x85555 with the interrupt flag clear (1: set). A trace file
// numbers its lines from 0 ("0 W 85555 aa 0"), the access numbers a
// waveform window takes (boardsim run --vcd-from).
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "board.h"

namespace board {

std::string format_access(const Access& access);

// Keeps the trace in memory (tests, the emulator's equivalence checks).
class TraceLog : public TraceSink {
public:
    void record(const Access& access) override { accesses.push_back(access); }
    std::vector<Access> accesses;
};

// Streams the trace to a file as it happens, so a run of any length fits.
// Opening or finishing the file throws std::runtime_error naming it.
class TraceFile : public TraceSink {
public:
    explicit TraceFile(const std::string& path);
    ~TraceFile() override;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    void record(const Access& access) override;
    // Flushes and closes the file; a write that failed shows here.
    void close();

private:
    std::string path_;
    FILE* file_;
    unsigned long long next_ = 0;  // the number of the next line
};

}  // namespace board
