/*
 * Vets every output path before the image is held, because checked() runs inside the initializer
 * of held_. The constructor then lends the board raw pointers to the writers it owns, and finish()
 * or the destructor takes them back. finish() saves the board before closing the trace, so a trace
 * that fails to close cannot cost the board's state.
 */
#include "run_session.h"

#include <fcntl.h>
#include <unistd.h>

#include "output_file.h"

namespace board {

namespace {

// Every output against the image, its lock and new file, the program and
// each other, before anything is opened or held: gives the image path.
const std::string& checked(const std::string& image_path, const RunOutputs& outputs)
{
    RunFiles files;
    files.keep_image(image_path, image_file(image_path));
    files.keep_stream(STDOUT_FILENO, "the run's standard output");
    files.keep_stream(STDERR_FILENO, "the run's standard error");
    if (!outputs.program.empty())
        files.keep(outputs.program, "the program " + outputs.program);
    if (!outputs.trace.empty())
        files.add_output(outputs.trace, "trace");
    if (!outputs.vcd.empty()) {
        files.add_output(outputs.vcd, "waveform");
        std::string save_file = VcdWriter::save_file_path(outputs.vcd);
        // add_output alone would accept a link to a regular file, so this derived name is tested
        // for a link first.
        refuse_link(save_file, "waveform's save file");
        files.add_output(save_file, "waveform's save file");
        std::string sigrok_file = VcdWriter::sigrok_file_path(outputs.vcd);
        refuse_link(sigrok_file, "waveform's sigrok file");
        files.add_output(sigrok_file, "waveform's sigrok file");
    }
    return image_path;
}

}  // namespace

RunSession::RunSession(const std::string& image_path, const RunOutputs& outputs)
    : held_(checked(image_path, outputs))
{
    Board& b = held_.board_or_new();
    if (!outputs.vcd.empty()) {
        vcd_ = std::make_unique<VcdWriter>(outputs.vcd, outputs.window);
        b.set_waveform(vcd_.get());
    }
    if (!outputs.trace.empty()) {
        trace_ = std::make_unique<TraceFile>(outputs.trace);
        b.set_trace(trace_.get());
    }
}

RunSession::~RunSession()
{
    // Members are destroyed in reverse order, the writers before held_, so the board must drop its
    // pointers here.
    if (held_.board) {
        held_.board->set_trace(nullptr);
        held_.board->set_waveform(nullptr);
    }
}

void RunSession::finish(uint64_t end_ps)
{
    Board& b = board();
    b.set_trace(nullptr);
    b.set_waveform(nullptr);
    held_.save();
    if (trace_)
        trace_->close();
    if (vcd_)
        vcd_->close(end_ps);
}

bool standard_output_was_open()
{
    // Asked before the loop, which may itself open descriptor 1.
    bool open_before = fcntl(STDOUT_FILENO, F_GETFD) != -1;
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1) {
            // open gives the lowest free descriptor, so going upwards it normally lands on fd
            // itself: with 0 open and 1 closed it returns 1, and no dup2 is needed.
            int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    return open_before;
}

}  // namespace board
