// Access traces: one line an access, "W 85555 aa 0" = a write of 0xaa to
// linear 0x85555 with the interrupt flag clear (1: set).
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
class TraceFile : public TraceSink {
public:
    explicit TraceFile(FILE* file) : file_(file) {}
    void record(const Access& access) override;

private:
    FILE* file_;
};

}  // namespace board
