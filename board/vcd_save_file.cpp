// GTKWave's save file beside a dump (vcd.h).
#include "vcd.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace board {

// What a write of a command sequence is, as the part's decoder takes it
// (flash_device.h), and the write just before it (none: null): after a
// program setup, the data (an unlock's cycle keeps its name).
static std::string command_cycle_name(const Access& write, const Access* before)
{
    CommandCycle cycle = command_cycle(write.address, write.value);
    if (cycle == CommandCycle::FirstUnlock || cycle == CommandCycle::SecondUnlock)
        return "unlock";
    if (before && command_cycle(before->address, before->value) == CommandCycle::ProgramSetup)
        return "program data";
    switch (cycle) {
    case CommandCycle::EraseSetup: return "erase setup";
    case CommandCycle::ProgramSetup: return "program";
    case CommandCycle::Autoselect: return "autoselect";
    case CommandCycle::SectorErase: return "sector erase";
    case CommandCycle::Reset: return "reset";
    default: return "write";
    }
}

// GTKWave's save file: the dump, the signals in the order of a bus cycle
// (address and data as hex buses made of their one-bit wires, and beside
// the CPU's address the parts' own: the flash's A17-A0, its offset, and
// the battery RAM's A15-A0), and a view that opens on the window's first
// command writes (up to the first read after them; else its first eight
// cycles), a named marker at each write (A-Z, the first 26), named short
// enough to stand above its cycle (the data bus shows the byte); the whole
// window is GTKWave's Zoom Best Fit away, the dump holding the window
// alone.
void VcdWriter::write_save_file()
{
    char* real = realpath(path_.c_str(), nullptr);
    std::string dump = real ? real : path_;
    free(real);
    uint64_t first = first_ps_ / unit_ps_, last = std::max(final_ps_ / unit_ps_, first + 1);
    uint64_t view_end_ps = first_view_end_ps_ ? first_view_end_ps_ : eighth_end_ps_ ? eighth_end_ps_ : final_ps_;
    uint64_t view = std::min(last, std::max(view_end_ps / unit_ps_, first + 1)) - first;
    // GTKWave shows 2^-zoom time steps in 200 pixels; the wave pane of a
    // window of this size is some 1100 to 1200 pixels wide, as wide as the
    // signal names leave it; a tenth of it is left free at the right.
    double zoom = -std::log2(200.0 * (double)view * 1.1 / 1050.0);
    std::string what = !started_ ? "nothing: no cycle falls inside the window"
                       : "accesses " + std::to_string(first_index_) + "-" + std::to_string(last_index_) +
                             " (trace lines)";
    std::string when = started_ ? describe_time(first_ps_) + " - " + describe_time(final_ps_) : "";
    fprintf(save_, "[*] boardsim: the board's bus, %s%s%s\n", what.c_str(), started_ ? ", board time " : "",
            when.c_str());
    fprintf(save_, "[dumpfile] \"%s\"\n[timestart] %llu\n[size] 1600 640\n[pos] -1 -1\n*%.6f %llu",
            dump.c_str(), (unsigned long long)first, zoom,
            (unsigned long long)(marked_.empty() ? first : marked_[0].strobe_ps / unit_ps_));
    for (size_t k = 0; k < 26; ++k) {
        if (k < marked_.size())
            fprintf(save_, " %llu", (unsigned long long)(marked_[k].strobe_ps / unit_ps_));
        else
            fputs(" -1", save_);
    }
    fputs("\n", save_);
    for (size_t k = 0; k < marked_.size(); ++k) {
        const Marked& m = marked_[k];
        bool adjacent = k && marked_[k - 1].index + 1 == m.index;
        fprintf(save_, "[markername_long] %c %s\n", (char)('A' + k),
                command_cycle_name(m.write, adjacent ? &marked_[k - 1].write : nullptr).c_str());
    }
    fputs("[treeopen] board.\n[sst_width] 1\n[signals_width] 330\n[sst_expanded] 0\n"
          "[sst_vpaned_height] 160\n@200\n", save_);
    fprintf(save_, "-%s\n", what.c_str());
    if (started_)
        fprintf(save_, "-%s\n", when.c_str());
    fputs("-the whole window: Zoom Best Fit\n", save_);
    fputs("@22\n#{board.A[19:0]}", save_);
    for (int k = 19; k >= 0; --k)
        fprintf(save_, " board.A%d", k);
    fputs("\n#{board.flash_A[17:0]}", save_);
    for (int k = 17; k >= 0; --k)
        fprintf(save_, " board.A%d", k);
    fputs("\n#{board.bram_A[15:0]}", save_);
    for (int k = 15; k >= 0; --k)
        fprintf(save_, " board.A%d", k);
    fputs("\n@28\nboard.FLASH_CE_n\nboard.BRAM_CE_n\nboard.WE_n\nboard.OE_n\n@22\n#{board.D[7:0]}", save_);
    for (int k = 7; k >= 0; --k)
        fprintf(save_, " board.D%d", k);
    fputs("\n@28\nboard.RY_BY_n\nboard.DQ6\nboard.IF\n[pattern_trace] 1\n[pattern_trace] 0\n", save_);
}


}  // namespace board
