// One run of a program on the board image, as boardsim run and the host
// programs make it: every output checked before any is opened, the image
// held and loaded (a new board where there is none), the access trace and
// the waveform wired to the board; afterwards the board saved whatever the
// program did, and the outputs completed.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "board.h"
#include "image.h"
#include "trace.h"
#include "vcd.h"

namespace board {

struct RunOutputs {
    std::string program;  // the file run, kept from every output ("": none)
    std::string trace;    // the access trace ("": none)
    std::string vcd;      // the waveform ("": none)
    VcdWindow window;
};

class RunSession {
public:
    // Throws std::runtime_error (ImageError, OutputError) naming the file.
    RunSession(const std::string& image_path, const RunOutputs& outputs);
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    Board& board() { return *held_.board; }
    // Saves the board, then ends the trace and the waveform (at end_ps,
    // or where the last access ended if that is later); once.
    void finish(uint64_t end_ps);

private:
    HeldImage held_;
    std::unique_ptr<TraceFile> trace_;
    std::unique_ptr<VcdWriter> vcd_;
};

// Where standard output is closed the report would be lost, and a file the
// run opens could take its place: the closed streams among 0, 1 and 2 are
// given /dev/null, and this says whether standard output was open.
bool standard_output_was_open();

}  // namespace board
