/*
 * Turns a stream of bus cycles into value-change text, and gathers the samples and marks that
 * close() writes to the two companion files. cycle() numbers and filters the cycles; in a window
 * of accesses or time, the first one inside goes through begin(), which dumps the starting values,
 * and each shown cycle through emit(), which splits it into timed steps. Those steps move a
 * pending time forward, and stamp() writes it just before a signal that really changes. Cycles
 * must come in time order, because the written time never goes back, and close() must end the run.
 */
#include "vcd.h"

#include "output_file.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "address_map.h"
#include "part_profile.h"

namespace board {

namespace {

// One printable character names each signal in the dump.
const char ID_WE = '#';
const char ID_OE = '$';
const char ID_IF = '%';
const char ID_RY_BY = '&';
const char ID_DQ6 = '\'';
const char ID_FLASH_CE = '(';
const char ID_BRAM_CE = ')';
char id_a(int bit) { return (char)('A' + bit); }  // A0-A19: 'A'-'T'
// The upper-case, lower-case and punctuation ranges do not meet, so no two signals share a
// character.
char id_d(int bit) { return (char)('a' + bit); }  // D0-D7: 'a'-'h'

// The chip selects, decoded from the address as the board's decoder does.
bool selects_flash(uint32_t address) { return FLASH_WINDOW.contains(address); }
bool selects_bram(uint32_t address) { return BATTERY_WINDOW.contains(address); }

}  // namespace

std::string VcdWriter::save_file_path(const std::string& vcd_path)
{
    size_t n = vcd_path.size();
    // The suffix is replaced only when a file name stands before it: "w.vcd" gives "w.gtkw", but
    // "out/.vcd" gives "out/.vcd.gtkw". The match is case-sensitive.
    if (n > 4 && vcd_path.compare(n - 4, 4, ".vcd") == 0 && vcd_path[n - 5] != '/')
        return vcd_path.substr(0, n - 4) + ".gtkw";
    return vcd_path + ".gtkw";
}

std::string VcdWriter::sigrok_file_path(const std::string& vcd_path)
{
    size_t n = vcd_path.size();
    if (n > 4 && vcd_path.compare(n - 4, 4, ".vcd") == 0 && vcd_path[n - 5] != '/')
        return vcd_path.substr(0, n - 4) + ".sr";
    return vcd_path + ".sr";
}

VcdWriter::VcdWriter(const std::string& path, const VcdWindow& window)
    : path_(path), save_path_(save_file_path(path)), sigrok_path_(sigrok_file_path(path)),
      file_(open_output_stream(path, "waveform")), save_(nullptr), sigrok_(nullptr), window_(window)
{
    try {
        save_ = open_output_stream(save_path_, "waveform's save file", false);
        sigrok_ = open_output_stream(sigrok_path_, "waveform's sigrok file", false);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the streams
        // opened so far are closed here.
        fclose(file_);
        file_ = nullptr;
        if (save_)
            fclose(save_);
        save_ = nullptr;
        throw;
    }
}

// After close() the three pointers are null and nothing is left to do. Without it the streams are
// closed, but the save and sigrok files stay unfilled and a failed write goes unreported.
VcdWriter::~VcdWriter()
{
    for (FILE* f : {file_, save_, sigrok_})
        if (f)
            fclose(f);
}

// The coarsest power of ten, 1 ns to 1 us, that the bus clock (the gaps of
// the first cycle) is a whole number of, and at least four of; the hold a
// quarter of the clock, at least one step; a sigrok sample a clock, at
// least 10 ns.
void VcdWriter::choose_timescale(const BusCycle& first)
{
    // Euclid's algorithm leaves in a the greatest common divisor of the two gaps, so a strobe
    // several clocks long still gives one clock: gaps of 125 ns and 250 ns give 125 ns. Two empty
    // gaps leave 0, which takes the 250 ns fallback below.
    uint64_t a = first.strobe_ps - first.start_ps, b = first.end_ps - first.strobe_ps;
    while (b) {
        uint64_t r = a % b;
        a = b;
        b = r;
    }
    unit_ps_ = PS_PER_US;
    // A 200 ns clock is only two steps of 100 ns, so it gets 10 ns steps; a 125 ns clock is a
    // whole number of neither 100 ns nor 10 ns and goes down to 1 ns.
    while (unit_ps_ > PS_PER_NS && (a == 0 || a % unit_ps_ != 0 || a / unit_ps_ < 4))
        unit_ps_ /= 10;
    clock_ps_ = a ? a : 250 * PS_PER_NS;
    // The quarter is rounded to whole steps, so the end of the hold adds no rounding of its own:
    // 125 ns at 1 ns steps gives 31 ns, 200 ns at 10 ns steps gives 50 ns.
    hold_ps_ = std::max<uint64_t>(unit_ps_, (clock_ps_ / 4 + unit_ps_ / 2) / unit_ps_ * unit_ps_);
    sample_ps_ = std::max<uint64_t>(clock_ps_, 10 * PS_PER_NS);
}

void VcdWriter::header()
{
    // Still 0 when close() ends a run that had no cycle at all.
    if (!unit_ps_)
        unit_ps_ = PS_PER_NS;
    const char* scale = unit_ps_ == PS_PER_US ? "1us" : unit_ps_ == 100 * PS_PER_NS ? "100ns"
                        : unit_ps_ == 10 * PS_PER_NS ? "10ns" : "1ns";
    fprintf(file_, "$version boardsim board bus $end\n$timescale %s $end\n$scope module board $end\n", scale);
    for (int k = 0; k < 20; ++k)
        fprintf(file_, "$var wire 1 %c A%d $end\n", id_a(k), k);
    for (int k = 0; k < 8; ++k)
        fprintf(file_, "$var wire 1 %c D%d $end\n", id_d(k), k);
    // sample_to() packs its bits in this order of declaration, A0 as bit 0, D0 as bit 20 and IF as
    // bit 34, and the save file refers to the signals by these names. A change here has to be made
    // there too.
    fprintf(file_,
            "$var wire 1 %c FLASH_CE_n $end\n"
            "$var wire 1 %c BRAM_CE_n $end\n"
            "$var wire 1 %c WE_n $end\n"
            "$var wire 1 %c OE_n $end\n"
            "$var wire 1 %c RY_BY_n $end\n"
            "$var wire 1 %c DQ6 $end\n"
            "$var wire 1 %c IF $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n",
            ID_FLASH_CE, ID_BRAM_CE, ID_WE, ID_OE, ID_RY_BY, ID_DQ6, ID_IF);
}

bool VcdWriter::inside(uint64_t index, uint64_t start_ps) const
{
    uint64_t where = window_.unit == VcdWindow::Unit::Accesses ? index : start_ps;
    return where >= window_.from && where < window_.to;
}

// Times are written only where something changes.
void VcdWriter::at(uint64_t ps)
{
    // Half a step rounds up: 125 ns at 10 ns steps is 12 with 5 ns left over, so 13. A time
    // earlier than the pending one is ignored, which keeps the dump's times in order.
    uint64_t units = ps / unit_ps_ + (ps % unit_ps_ * 2 >= unit_ps_ ? 1 : 0);
    if (units > pending_)
        pending_ = units;
}

void VcdWriter::when(uint64_t ps)
{
    // The float has to be written at its own time before the pending time moves on to ps, or it
    // would appear late. The release is cleared first so that it happens once.
    if (release_ps_ <= ps) {
        at(release_ps_);
        release_ps_ = UINT64_MAX;
        data(-1);
    }
    at(ps);
}

void VcdWriter::stamp()
{
    if (pending_ > now_) {
        // The samples up to the new time must show the old values, so callers stamp first and
        // store the new value afterwards.
        sample_to(pending_ * unit_ps_);
        now_ = pending_;
        fprintf(file_, "#%llu\n", (unsigned long long)now_);
    }
}

void VcdWriter::address(uint32_t value)
{
    if (a_known_ && value == a_)
        return;
    stamp();
    for (int k = 0; k < 20; ++k)
        if (!a_known_ || ((value ^ a_) >> k & 1))
            fprintf(file_, "%c%c\n", value >> k & 1 ? '1' : '0', id_a(k));
    a_ = value;
    a_known_ = true;
}

void VcdWriter::data(int value)
{
    if (value == d_)
        return;
    stamp();
    // Going to or from floating changes all eight lines; between two driven values only the
    // differing bits are written.
    for (int k = 0; k < 8; ++k)
        if (d_ < 0 || value < 0 || ((value ^ d_) >> k & 1))
            fprintf(file_, "%c%c\n", value < 0 ? 'z' : value >> k & 1 ? '1' : '0', id_d(k));
    d_ = value;
}

void VcdWriter::bit(char id, bool* current, bool value)
{
    if (value != *current) {
        stamp();
        *current = value;
        fprintf(file_, "%c%c\n", value ? '1' : '0', id);
    }
}

// The dump starts with every signal's value: the part's pins as the first
// cycle finds them, the address the bus holds (unknown before any cycle).
void VcdWriter::begin(uint64_t at_ps, const BusCycle& first, bool interrupts)
{
    header();
    started_ = true;
    pending_ = 0;
    at(at_ps);
    now_ = pending_;
    first_ps_ = final_ps_ = at_ps;
    if_ = interrupts;
    ry_by_n_ = first.before.ready;
    dq6_ = first.before.dq6;
    fprintf(file_, "#%llu\n$dumpvars\n", (unsigned long long)now_);
    // A time window can open before its first cycle starts. The bus then still holds the address
    // of the cycle before, which cycle() keeps even for cycles it does not show.
    uint32_t bus = at_ps == first.start_ps ? first.access.address : bus_address_;
    a_known_ = bus != UINT32_MAX;
    a_ = bus;
    for (int k = 0; k < 20; ++k)
        fprintf(file_, "%c%c\n", !a_known_ ? 'x' : bus >> k & 1 ? '1' : '0', id_a(k));
    d_ = -1;
    for (int k = 0; k < 8; ++k)
        fprintf(file_, "z%c\n", id_d(k));
    flash_ce_n_ = !(a_known_ && selects_flash(bus));
    bram_ce_n_ = !(a_known_ && selects_bram(bus));
    fprintf(file_, "%c%c\n%c%c\n1%c\n1%c\n%c%c\n%c%c\n%c%c\n$end\n", !a_known_ ? 'x' : flash_ce_n_ ? '1' : '0',
            ID_FLASH_CE, !a_known_ ? 'x' : bram_ce_n_ ? '1' : '0', ID_BRAM_CE, ID_WE, ID_OE,
            ry_by_n_ ? '1' : '0', ID_RY_BY, dq6_ ? '1' : '0', ID_DQ6, if_ ? '1' : '0', ID_IF);
    next_sample_ps_ = now_ * unit_ps_;
}

void VcdWriter::emit(uint64_t index, const BusCycle& c)
{
    if (!cycles_++)
        first_index_ = index;
    last_index_ = index;
    if (cycles_ == 8)
        eighth_end_ps_ = c.end_ps + hold_ps_;

    // RY/BY# may rise before or inside the cycle; times only go forward.
    bool rises = c.after.ready && !ry_by_n_;
    uint64_t ready_at = rises && c.ready_ps < c.end_ps ? c.ready_ps : c.end_ps;
    // Called ahead of each step, so that the rise lands between the steps around it. Once RY/BY#
    // shows high, later calls add no second edge.
    auto ready_by = [&](uint64_t ps) {
        if (rises && ready_at <= ps) {
            when(ready_at);
            bit(ID_RY_BY, &ry_by_n_, true);
        }
    };
    bool flash = selects_flash(c.access.address), bram = selects_bram(c.access.address);
    ready_by(c.start_ps);
    when(c.start_ps);
    bit(ID_IF, &if_, c.access.interrupts_enabled);
    // The last cycle's address is held past its strobe.
    uint64_t drive = std::max(c.start_ps, held_until_);
    ready_by(drive);
    when(drive);
    address(c.access.address);
    bit(ID_FLASH_CE, &flash_ce_n_, !flash);
    bit(ID_BRAM_CE, &bram_ce_n_, !bram);
    ready_by(c.strobe_ps);
    when(c.strobe_ps);
    bit(c.access.write ? ID_WE : ID_OE, c.access.write ? &we_n_ : &oe_n_, false);
    // Data still held from the last cycle is replaced here, not floated; a release left pending
    // would later float this cycle's value.
    release_ps_ = UINT64_MAX;
    data(c.access.value);
    // A rise at the very end is left to the lines below, which write it after the strobe's edge.
    if (ready_at < c.end_ps)
        ready_by(c.end_ps);
    when(c.end_ps);
    bit(c.access.write ? ID_WE : ID_OE, c.access.write ? &we_n_ : &oe_n_, true);
    bit(ID_RY_BY, &ry_by_n_, c.after.ready);
    bit(ID_DQ6, &dq6_, c.after.dq6);
    // With a 125 ns clock and a cycle from 0 to 250 ns, data and address are held to 281 ns. A
    // next cycle starting at 250 ns therefore changes the address at 281 ns, just after the data
    // floats.
    release_ps_ = held_until_ = c.end_ps + hold_ps_;
    last_end_ = std::max(last_end_, c.end_ps + hold_ps_);

    // The save file marks the writes: each command sequence's cycles, and
    // the first run of them (up to the first read after a write) is its
    // first view.
    if (c.access.write) {
        if (marked_.size() < 26)
            marked_.push_back({c.strobe_ps, index, c.access});
        if (!reads_since_write_)
            first_view_end_ps_ = c.end_ps + hold_ps_;
    } else if (!marked_.empty()) {
        reads_since_write_ = true;
    }
}

void VcdWriter::cycle(const BusCycle& c)
{
    // Counted before any return, so the numbers match the trace's lines and close() can report the
    // run's full length.
    uint64_t index = index_++;
    if (!unit_ps_)
        choose_timescale(c);
    if (past_ || !file_)
        return;
    if (window_.unit == VcdWindow::Unit::Step) {
        if (!started_)
            find_step(index, c);
        else if (step_ends(c))
            past_ = true;
        else
            emit(index, c);
    } else if (!inside(index, c.start_ps)) {
        // Before the window has begun, a cycle outside it may simply be too early, so only one at
        // or beyond the end closes it. Once begun, the first cycle outside does.
        if (started_ || (window_.unit == VcdWindow::Unit::Accesses ? index : c.start_ps) >= window_.to)
            past_ = true;
    } else if (window_.to == UINT64_MAX && cycles_ >= OPEN_WINDOW_ACCESSES) {
        past_ = cut_ = true;
    } else {
        // A time window starts at its own first instant, even if no cycle begins there; an access
        // window starts with its first cycle.
        if (!started_)
            begin(window_.unit == VcdWindow::Unit::Time ? window_.from : c.start_ps, c,
                  interrupts_known_ ? interrupts_ : c.access.interrupts_enabled);
        emit(index, c);
    }
    bus_address_ = c.access.address;
    interrupts_ = c.access.interrupts_enabled;
    interrupts_known_ = true;
}

void VcdWriter::interrupt_flag(uint64_t at_ps, bool enabled)
{
    // Kept even outside the window, so that begin() can dump the flag as it stood before the first
    // cycle shown.
    interrupts_ = enabled;
    interrupts_known_ = true;
    if (!started_ || past_ || !file_)
        return;
    if (window_.unit == VcdWindow::Unit::Time && at_ps >= window_.to)
        return;
    when(at_ps);
    bit(ID_IF, &if_, enabled);
    // In a step window, interrupts coming back on is the last change shown; later cycles are
    // dropped.
    if (window_.unit == VcdWindow::Unit::Step && enabled)
        past_ = true;
}

void VcdWriter::close(uint64_t end_ps)
{
    if (!file_)
        return;
    if (!started_) {
        // Nothing inside the window: a dump of one instant, so that the
        // file still opens.
        header();
        fputs("#0\n$dumpvars\n", file_);
        for (int k = 0; k < 20; ++k)
            fprintf(file_, "x%c\n", id_a(k));
        for (int k = 0; k < 8; ++k)
            fprintf(file_, "z%c\n", id_d(k));
        fprintf(file_, "x%c\nx%c\n1%c\n1%c\n1%c\n0%c\n%c%c\n$end\n", ID_FLASH_CE, ID_BRAM_CE, ID_WE, ID_OE,
                ID_RY_BY, ID_DQ6, interrupts_ ? '1' : '0', ID_IF);
    } else if (window_.unit == VcdWindow::Unit::Time) {
        when(std::min(std::max(last_end_, end_ps), window_.to));
        stamp();
    } else {
        // The last cycle's data is floated even if the window is already past. Only a window still
        // open is then drawn out to the end of the run.
        if (release_ps_ != UINT64_MAX)
            when(release_ps_);
        if (!past_)
            when(std::max(last_end_, end_ps));
        stamp();
    }
    final_ps_ = now_ * unit_ps_;
    // sample_to() stops short of the time it is given, so the extra picosecond takes in a sample
    // due exactly at the end.
    sample_to(final_ps_ + 1);
    if (window_.unit != VcdWindow::Unit::Step && window_.to == UINT64_MAX) {
        std::string held = !started_ ? "no access" : "accesses " + std::to_string(first_index_) + "-" +
                                                        std::to_string(last_index_);
        note_ = path_ + ": " + held + " of the run's " + std::to_string(index_) + " (trace lines); " +
                (cut_ ? "no --vcd-to or --vcd-step was given, so the first " +
                            std::to_string(OPEN_WINDOW_ACCESSES) + " only"
                      : "with no --vcd-to or --vcd-step, at most " + std::to_string(OPEN_WINDOW_ACCESSES) +
                            " are written");
        fprintf(stderr, "%s\n", note_.c_str());
    }
    if (samples_ >= SIGROK_SAMPLES)
        fprintf(stderr, "%s: the first %llu samples only (%s)\n", sigrok_path_.c_str(),
                (unsigned long long)SIGROK_SAMPLES, describe_time(SIGROK_SAMPLES * sample_ps_).c_str());
    write_save_file();
    write_sigrok_file();
    FILE* files[3] = {file_, save_, sigrok_};
    const std::string* paths[3] = {&path_, &save_path_, &sigrok_path_};
    // Cleared before the closing, so that neither a second close() nor the destructor touches the
    // streams again, even after the throw below.
    file_ = save_ = sigrok_ = nullptr;
    std::string error;
    for (int k = 0; k < 3; ++k) {
        // The error flag must be read before fclose() ends the stream. All three files are closed
        // whatever fails, and the first failure is the one reported.
        bool failed = ferror(files[k]) != 0;
        if ((fclose(files[k]) != 0 || failed) && error.empty())
            error = *paths[k] + ": cannot write the waveform: " + strerror(errno);
    }
    if (!error.empty())
        throw std::runtime_error(error);
}


}  // namespace board
