/*
 * Turns the board's bus cycles into a VCD waveform limited to a window, with a GTKWave save file
 * beside it. cycle() takes each access in turn and decides whether it is in the window; the first
 * one that is makes begin() write the header and the opening values, and emit() then draws each
 * cycle's edges. Signal changes go through at(), which only notes a time, and stamp(), which
 * writes it once something changes, so the times in the dump never go back. close() adds the end
 * time, writes the save file from what was recorded and reports write errors.
 */
#include "vcd.h"

#include "output_file.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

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
// The punctuation marks above lie outside both letter ranges, so no two signals share an
// identifier.
char id_a(int bit) { return (char)('A' + bit); }  // A0-A19: 'A'-'T'
char id_d(int bit) { return (char)('a' + bit); }  // D0-D7: 'a'-'h'

const uint32_t BRAM_END = BATTERY_BASE + BATTERY_SIZE;
const uint32_t FLASH_END = FLASH_BASE + FLASH_SIZE;
bool selects_flash(uint32_t address) { return address >= FLASH_BASE && address < FLASH_END; }
bool selects_bram(uint32_t address) { return address >= BATTERY_BASE && address < BRAM_END; }

// What a message repeats of a long argument.
std::string quoted(const std::string& text)
{
    return text.size() <= 40 ? text : text.substr(0, 40) + "...";
}

// A bound of the window: an access number, or a time with its unit.
struct Bound {
    bool given = false;
    bool time = false;
    uint64_t value = 0;
};

// Digits only, below UINT64_MAX (which stands for an open bound); false if
// the number does not fit.
bool whole(const std::string& digits, unsigned __int128 scale, unsigned __int128* value)
{
    // Leading zeros are skipped so that they do not count towards the length limit.
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        *value = 0;
        return true;
    }
    // UINT64_MAX has 20 digits, so a longer number cannot fit. Twenty digits times the largest
    // scale, 10^12, stay below 10^32, which 128 bits hold.
    if (digits.size() - first > 20)
        return false;
    unsigned __int128 v = 0;
    for (size_t k = first; k < digits.size(); ++k)
        v = v * 10 + (unsigned)(digits[k] - '0');
    v *= scale;
    *value = v;
    return v < UINT64_MAX;
}

// Splits the text into its leading run of digits and dots and the unit after it. With no unit it
// is an access number and may hold no dot; with one it becomes picoseconds. Empty text gives a
// bound that is not given, and anything else that does not parse throws std::invalid_argument
// naming the option.
Bound parse_bound(const std::string& text, const char* option)
{
    Bound bound;
    if (text.empty())
        return bound;
    bound.given = true;
    size_t digits = 0;
    while (digits < text.size() && (isdigit((unsigned char)text[digits]) || text[digits] == '.'))
        ++digits;
    std::string number = text.substr(0, digits);
    std::string unit = text.substr(digits);
    const char* const help = "give an access number (1200) or a board time (800ns, 12us, 3.5ms, 2s)";
    auto bad = [&] { return std::invalid_argument(std::string(option) + " " + quoted(text) + ": " + help); };
    auto too_large = [&] {
        return std::invalid_argument(std::string(option) + " " + quoted(text) + ": too large; " + help);
    };
    size_t dot = number.find('.');
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1)
        throw bad();
    // Either side of the dot may be empty: .5us has the integer part "", which whole() takes as 0.
    std::string integer = number.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : number.substr(dot + 1);
    unsigned __int128 value = 0;
    if (unit.empty()) {
        if (dot != std::string::npos)
            throw bad();
        if (!whole(integer, 1, &value))
            throw too_large();
        bound.value = (uint64_t)value;
        return bound;
    }
    struct Unit {
        const char* name;
        uint64_t ps;
    } const units[] = {{"ps", 1}, {"ns", PS_PER_NS}, {"us", PS_PER_US}, {"ms", PS_PER_MS},
                       {"s", PS_PER_S}};
    for (const auto& u : units) {
        if (unit != u.name)
            continue;
        if (!whole(integer, u.ps, &value))
            throw too_large();
        // The fraction to the picosecond, rounded; digits below it change nothing.
        unsigned __int128 part = 0, scale = 1;
        // Twelve digits reach one picosecond of the largest unit, the second, so later ones are
        // cut off.
        for (size_t k = 0; k < fraction.size() && k < 12; ++k) {
            part = part * 10 + (unsigned)(fraction[k] - '0');
            scale *= 10;
        }
        // For 3.5ms the integer part gives 3,000,000,000; part is 5 and scale 10, which adds
        // 500,000,000. Half of scale is added before the division to round to nearest.
        value += (part * u.ps + scale / 2) / scale;
        // whole() has checked the integer part alone, and the fraction can still carry the sum up
        // to the limit.
        if (value >= UINT64_MAX)
            throw too_large();
        bound.time = true;
        bound.value = (uint64_t)value;
        return bound;
    }
    throw bad();
}

// "12.5 us": a time for a reader, to the nanosecond.
std::string describe_time(uint64_t ps)
{
    struct Unit {
        const char* name;
        uint64_t ps;
    } const units[] = {{"s", PS_PER_S}, {"ms", PS_PER_MS}, {"us", PS_PER_US}, {"ns", PS_PER_NS}};
    for (const auto& u : units) {
        // Picks the largest unit that the time reaches; nanoseconds take whatever is left, 0
        // included.
        if (ps >= u.ps || u.ps == PS_PER_NS) {
            char text[48];
            // The decimals reach one nanosecond in each unit: nine for seconds, six for
            // milliseconds, three for microseconds.
            int decimals = u.ps == PS_PER_S ? 9 : u.ps == PS_PER_MS ? 6 : u.ps == PS_PER_US ? 3 : 0;
            snprintf(text, sizeof text, "%.*f", decimals, (double)ps / (double)u.ps);
            std::string t = text;
            // Zeros are stripped only behind a decimal point, since "100" ns must keep its own.
            // "12.500" becomes "12.5", and "12.000" becomes "12." and then loses the point.
            if (t.find('.') != std::string::npos) {
                t.erase(t.find_last_not_of('0') + 1);
                if (t.back() == '.')
                    t.pop_back();
            }
            return t + " " + u.name;
        }
    }
    return "0 ns";
}

// The JEDEC command sequences a step is found by: the unlock writes
// (x5555 aa, x2aaa 55), then 80, the unlock again and 30 at the sector (a
// sector erase), or a0 and the data at its address (a byte program).
enum class Sequence { Broken, Partial, Erase, Program };

// Checks the cycles held so far against both sequences from the start each time, so the caller can
// add one cycle and ask again. The list must not be empty. After aa, 55, a0 the answer is Partial;
// a write to any address then makes it Program, while a read makes it Broken.
Sequence match(const std::vector<BusCycle>& cycles)
{
    // Just the low 16 bits of the address are compared, so an unlock write matches in whichever 64
    // KB block it lands. UINT32_MAX accepts any address and a negative value any data, but the
    // cycle must be a write in every case.
    auto is = [&](size_t k, uint32_t low, int value) {
        const Access& a = cycles[k].access;
        return a.write && (low == UINT32_MAX || (a.address & 0xFFFF) == low) &&
               (value < 0 || a.value == value);
    };
    size_t n = cycles.size();
    if (!is(0, 0x5555, 0xAA) || (n > 1 && !is(1, 0x2AAA, 0x55)))
        return Sequence::Broken;
    if (n < 3)
        return Sequence::Partial;
    if (is(2, 0x5555, 0xA0))
        return n < 4 ? Sequence::Partial : is(3, UINT32_MAX, -1) ? Sequence::Program : Sequence::Broken;
    if (!is(2, 0x5555, 0x80) || (n > 3 && !is(3, 0x5555, 0xAA)) || (n > 4 && !is(4, 0x2AAA, 0x55)))
        return Sequence::Broken;
    if (n < 6)
        return Sequence::Partial;
    return is(5, UINT32_MAX, 0x30) ? Sequence::Erase : Sequence::Broken;
}

bool unlocks(const Access& a)
{
    return a.write && (a.address & 0xFFFF) == 0x5555 && a.value == 0xAA;
}

}  // namespace

const char VcdWindow::STEPS[] =
    "first-erase     the first sector erase: its command writes and its polls\n"
    "erase:SECTOR    the erase of that sector (erase:90000)\n"
    "program:ADDR    the byte programs from ADDR to the end of its run (program:88000)\n"
    "byte:ADDR       one byte's program: command writes and polls (byte:883e8)\n";

PartPins part_pins(const FlashDevice& part)
{
    // The part counts as ready in every state but programming and erasing.
    auto state = part.command_state().state;
    bool busy = state == FlashDevice::State::Programming || state == FlashDevice::State::Erasing;
    return {!busy, part.command_state().dq6, part.command_state().timed_out};
}

VcdWindow VcdWindow::parse(const std::string& from, const std::string& to, const char* from_name,
                           const char* to_name)
{
    Bound first = parse_bound(from, from_name);
    Bound last = parse_bound(to, to_name);
    // The two bounds share one unit in the window, so an access number cannot be paired with a
    // time.
    if (first.given && last.given && first.time != last.time)
        throw std::invalid_argument(std::string(from_name) + " and " + to_name +
                                    ": both access numbers or both board times");
    VcdWindow window;
    window.unit = first.time || last.time ? Unit::Time : Unit::Accesses;
    if (first.given)
        window.from = first.value;
    if (last.given)
        window.to = last.value;
    // The window includes its start and excludes its end, so equal bounds would hold no cycle.
    if (window.to <= window.from)
        throw std::invalid_argument(std::string(to_name) + " " + quoted(to) + " is not after " +
                                    from_name + " " + quoted(from));
    return window;
}

VcdWindow VcdWindow::parse_step(const std::string& name, const char* option_name)
{
    VcdWindow window;
    window.unit = Unit::Step;
    auto bad = [&] {
        return std::invalid_argument(std::string(option_name) + " " + quoted(name) +
                                     ": give first-erase, erase:SECTOR, program:ADDR or byte:ADDR "
                                     "(addresses are hex, in the flash 80000-bffff)");
    };
    if (name == "first-erase")
        return window;
    size_t colon = name.find(':');
    if (colon == std::string::npos)
        throw bad();
    std::string kind = name.substr(0, colon);
    std::string hex = name.substr(colon + 1);
    if (kind == "erase")
        window.step = Step::Erase;
    else if (kind == "program")
        window.step = Step::Program;
    else if (kind == "byte")
        window.step = Step::Byte;
    else
        throw bad();
    // Five hex digits cover the 20-bit address, and with the characters checked here strtoul can
    // meet neither a sign nor an overflow.
    if (hex.empty() || hex.size() > 5 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw bad();
    window.address = (uint32_t)strtoul(hex.c_str(), nullptr, 16);
    if (!selects_flash(window.address))
        throw bad();
    return window;
}

std::string VcdWriter::save_file_path(const std::string& vcd_path)
{
    size_t n = vcd_path.size();
    // run.vcd gives run.gtkw. A name that is nothing but the extension, such as out/.vcd, keeps it
    // and gives out/.vcd.gtkw.
    if (n > 4 && vcd_path.compare(n - 4, 4, ".vcd") == 0 && vcd_path[n - 5] != '/')
        return vcd_path.substr(0, n - 4) + ".gtkw";
    return vcd_path + ".gtkw";
}

VcdWriter::VcdWriter(const std::string& path, const VcdWindow& window)
    : path_(path), save_path_(save_file_path(path)), file_(open_output_stream(path, "waveform")),
      save_(nullptr), window_(window)
{
    // The destructor does not run for an object whose constructor throws, so the dump already
    // opened has to be closed here.
    try {
        save_ = open_output_stream(save_path_, "waveform's save file", false);
    } catch (...) {
        fclose(file_);
        file_ = nullptr;
        throw;
    }
}

VcdWriter::~VcdWriter()
{
    if (file_)
        fclose(file_);
    if (save_)
        fclose(save_);
}

// The coarsest power of ten, 1 ns to 1 us, that the bus clock (the gaps of
// the first cycle) is a whole number of.
void VcdWriter::choose_timescale(const BusCycle& first)
{
    // Euclid's algorithm leaves in a the greatest common divisor of the two gaps, from start to
    // strobe and from strobe to end.
    uint64_t a = first.strobe_ps - first.start_ps, b = first.end_ps - first.strobe_ps;
    while (b) {
        uint64_t r = a % b;
        a = b;
        b = r;
    }
    // Gaps of 500 and 250 ns have the divisor 250 ns: 1 us and 100 ns do not divide it, 10 ns
    // does. Where both gaps are zero, or nothing coarser divides them, the unit ends at 1 ns.
    unit_ps_ = PS_PER_US;
    while (unit_ps_ > PS_PER_NS && (a == 0 || a % unit_ps_ != 0))
        unit_ps_ /= 10;
}

void VcdWriter::header()
{
    // No cycle has set the unit when a run makes no access, and write_save_file() divides by it
    // later.
    if (!unit_ps_)
        unit_ps_ = PS_PER_NS;
    const char* scale = unit_ps_ == PS_PER_US ? "1us" : unit_ps_ == 100 * PS_PER_NS ? "100ns"
                        : unit_ps_ == 10 * PS_PER_NS ? "10ns" : "1ns";
    fprintf(file_, "$version boardsim board bus $end\n$timescale %s $end\n$scope module board $end\n", scale);
    // write_save_file() refers to these wires by scope and name (board.A0, board.WE_n), so a
    // change of name is needed in both places.
    for (int k = 0; k < 20; ++k)
        fprintf(file_, "$var wire 1 %c A%d $end\n", id_a(k), k);
    for (int k = 0; k < 8; ++k)
        fprintf(file_, "$var wire 1 %c D%d $end\n", id_d(k), k);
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
    // A cycle belongs to a time window by its start alone; one that starts before the end is drawn
    // whole even if it finishes after it.
    uint64_t where = window_.unit == VcdWindow::Unit::Accesses ? index : start_ps;
    return where >= window_.from && where < window_.to;
}

// Times are written only where something changes.
void VcdWriter::at(uint64_t ps)
{
    // Rounds to the nearest unit, halves up: with 10 ns units, 14,999 ps gives 1 and 15,000 ps
    // gives 2. A time earlier than the pending one is ignored, so the change that follows is drawn
    // at the pending time.
    uint64_t units = ps / unit_ps_ + (ps % unit_ps_ * 2 >= unit_ps_ ? 1 : 0);
    if (units > pending_)
        pending_ = units;
}

void VcdWriter::stamp()
{
    // Changes at the same instant share one time line, as only a time later than the last written
    // is printed.
    if (pending_ > now_) {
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
    // A value of -1 stands for a floating bus. Going to or from it touches all eight lines;
    // between two driven values only the bits that differ are written.
    for (int k = 0; k < 8; ++k)
        if (d_ < 0 || value < 0 || ((value ^ d_) >> k & 1))
            fprintf(file_, "%c%c\n", value < 0 ? 'z' : value >> k & 1 ? '1' : '0', id_d(k));
    d_ = value;
}

void VcdWriter::bit(char id, bool* current, bool value)
{
    if (value != *current) {
        *current = value;
        stamp();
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
    // The opening time is written directly below, so now_ is set by hand; the first cycle's
    // changes at that same time then need no second time line.
    now_ = pending_;
    first_ps_ = final_ps_ = at_ps;
    if_ = interrupts;
    ry_by_n_ = first.before.ready;
    dq6_ = first.before.dq6;
    fprintf(file_, "#%llu\n$dumpvars\n", (unsigned long long)now_);
    // A time window can open before its first cycle starts. The bus then still shows the address
    // of the last access before the window, or x where there was none.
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
}

void VcdWriter::emit(uint64_t index, const BusCycle& c)
{
    // The first and last index drawn are kept for the label in the save file.
    if (!cycles_++)
        first_index_ = index;
    last_index_ = index;

    // RY/BY# may rise before or inside the cycle; times only go forward.
    bool rises = c.after.ready && !ry_by_n_;
    // The rise is drawn at the part's own ready time if that comes before the cycle's end,
    // otherwise at the end.
    uint64_t ready_at = rises && c.ready_ps < c.end_ps ? c.ready_ps : c.end_ps;
    // Called ahead of each edge, this puts the rise in its place among them. With a start at 1000
    // ns, the strobe at 1150 and the part ready at 1100, the rise is drawn after the address and
    // before the strobe.
    auto ready_by = [&](uint64_t ps) {
        if (rises && ready_at <= ps) {
            at(ready_at);
            bit(ID_RY_BY, &ry_by_n_, true);
        }
    };
    bool flash = selects_flash(c.access.address), bram = selects_bram(c.access.address);
    ready_by(c.start_ps);
    at(c.start_ps);
    address(c.access.address);
    bit(ID_FLASH_CE, &flash_ce_n_, !flash);
    bit(ID_BRAM_CE, &bram_ce_n_, !bram);
    bit(ID_IF, &if_, c.access.interrupts_enabled);
    ready_by(c.strobe_ps);
    at(c.strobe_ps);
    // WE# or OE# falls together with the data's arrival, and at the end of the cycle it rises as
    // the data is released.
    bit(c.access.write ? ID_WE : ID_OE, c.access.write ? &we_n_ : &oe_n_, false);
    data(c.access.value);
    if (ready_at < c.end_ps)
        ready_by(c.end_ps);
    at(c.end_ps);
    bit(c.access.write ? ID_WE : ID_OE, c.access.write ? &we_n_ : &oe_n_, true);
    data(-1);
    // A cycle that starts an operation pulls RY/BY# low here, at its end; a rise not drawn yet is
    // drawn here too.
    bit(ID_RY_BY, &ry_by_n_, c.after.ready);
    bit(ID_DQ6, &dq6_, c.after.dq6);
    last_end_ = std::max(last_end_, c.end_ps);
}

// A step window waits for the command sequence that starts its step,
// holding the few cycles of a sequence that might be it.
void VcdWriter::find_step(uint64_t index, const BusCycle& c)
{
    if (sequence_.empty()) {
        if (!unlocks(c.access))
            return;
        sequence_index_ = index;
        // interrupts_ still holds the flag from before this cycle, because cycle() updates it only
        // after this call. The dump thus opens with the earlier level and shows a change at the
        // first unlock write as an edge.
        sequence_interrupts_ = interrupts_known_ ? interrupts_ : c.access.interrupts_enabled;
    }
    sequence_.push_back(c);
    Sequence found = match(sequence_);
    if (found == Sequence::Partial)
        return;
    bool wanted = false;
    // Clears the offset within the sector, so an address anywhere in a sector selects that
    // sector's erase.
    const uint32_t sector = ~(SECTOR_SIZE - 1);
    if (found == Sequence::Erase)
        wanted = window_.step == VcdWindow::Step::FirstErase ||
                 (window_.step == VcdWindow::Step::Erase &&
                  (sequence_[5].access.address & sector) == (window_.address & sector));
    else if (found == Sequence::Program)
        wanted = (window_.step == VcdWindow::Step::Program || window_.step == VcdWindow::Step::Byte) &&
                 sequence_[3].access.address == window_.address;
    if (wanted) {
        std::vector<BusCycle> cycles;
        // The held cycles, four for a program and six for an erase, are drawn now under the
        // indexes they arrived with.
        cycles.swap(sequence_);
        begin(cycles[0].start_ps, cycles[0], sequence_interrupts_);
        for (size_t k = 0; k < cycles.size(); ++k)
            emit(sequence_index_ + k, cycles[k]);
        return;
    }
    sequence_.clear();
    // A broken sequence may be where the next one starts.
    if (found == Sequence::Broken && unlocks(c.access)) {
        // After aa to x5555 twice in a row, the second write fails as the expected 55 but is kept
        // here as the first cycle of a new attempt.
        sequence_.push_back(c);
        sequence_index_ = index;
        sequence_interrupts_ = interrupts_known_ ? interrupts_ : c.access.interrupts_enabled;
    }
}

// A step ends where interrupts are enabled again after its operation; a
// byte's program also at the next command sequence of its run.
bool VcdWriter::step_ends(const BusCycle& c) const
{
    // The cycle for which this is true is not drawn: cycle() closes the window instead. An unlock
    // write does not end a program step, so the bytes that follow stay in the same window until
    // interrupts are enabled. The command cycles that open a step are drawn by find_step() without
    // this test.
    return c.access.interrupts_enabled || (window_.step == VcdWindow::Step::Byte && unlocks(c.access));
}

void VcdWriter::cycle(const BusCycle& c)
{
    // Every cycle is counted, in the window or not, so that the index agrees with the numbering of
    // the trace's lines.
    uint64_t index = index_++;
    if (!unit_ps_)
        choose_timescale(c);
    // past_ is never cleared, so a window opens once at most.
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
        // A cycle ahead of the window changes nothing here. Once the window has started or its end
        // is reached, no later cycle can fall inside, as index and time only grow.
        if (started_ || (window_.unit == VcdWindow::Unit::Accesses ? index : c.start_ps) >= window_.to)
            past_ = true;
    } else {
        // A time window opens at the requested time even if its first cycle starts later; an
        // access window opens at its first cycle.
        if (!started_)
            begin(window_.unit == VcdWindow::Unit::Time ? window_.from : c.start_ps, c,
                  interrupts_known_ ? interrupts_ : c.access.interrupts_enabled);
        emit(index, c);
    }
    // Kept for cycles outside the window too, because a dump that opens later takes its first
    // address and IF level from here.
    bus_address_ = c.access.address;
    interrupts_ = c.access.interrupts_enabled;
    interrupts_known_ = true;
}

void VcdWriter::interrupt_flag(uint64_t at_ps, bool enabled)
{
    // Noted even before the window opens, since begin() is given this level as the opening value
    // of IF.
    interrupts_ = enabled;
    interrupts_known_ = true;
    if (!started_ || past_ || !file_)
        return;
    if (window_.unit == VcdWindow::Unit::Time && at_ps >= window_.to)
        return;
    at(at_ps);
    bit(ID_IF, &if_, enabled);
    // The edge is drawn before the step is closed, so a step's dump can end with interrupts coming
    // on.
    if (window_.unit == VcdWindow::Unit::Step && enabled)
        past_ = true;
}

// GTKWave's save file: the dump, the signals in the order of a bus cycle
// (address and data as hex buses made of their one-bit wires), the view
// zoomed to the window, the marker at its start.
void VcdWriter::write_save_file()
{
    // The absolute path lets GTKWave find the dump from any working directory; where it cannot be
    // resolved, the path is used as given.
    char* real = realpath(path_.c_str(), nullptr);
    std::string dump = real ? real : path_;
    free(real);
    // Keeping last at least one step after first gives the logarithm below a positive argument
    // even for a dump of a single instant.
    uint64_t first = first_ps_ / unit_ps_, last = std::max(final_ps_ / unit_ps_, first + 1);
    // GTKWave shows 2^-zoom time steps in 200 pixels; the wave pane of a
    // window of this size is some 1100 to 1200 pixels wide, as wide as the
    // signal names leave it.
    double zoom = -std::log2(200.0 * (double)(last - first) / 1050.0);
    std::string what = !started_ ? "nothing: no cycle falls inside the window"
                       : "accesses " + std::to_string(first_index_) + "-" + std::to_string(last_index_) +
                             " (trace lines)";
    std::string when = started_ ? describe_time(first_ps_) + " - " + describe_time(final_ps_) : "";
    fprintf(save_, "[*] boardsim: the board's bus, %s%s%s\n", what.c_str(), started_ ? ", board time " : "",
            when.c_str());
    fprintf(save_, "[dumpfile] \"%s\"\n[timestart] %llu\n[size] 1600 640\n[pos] -1 -1\n*%.6f %llu",
            dump.c_str(), (unsigned long long)first, zoom, (unsigned long long)first);
    for (int k = 0; k < 26; ++k)
        fputs(" -1", save_);
    fputs("\n[treeopen] board.\n[sst_width] 1\n[signals_width] 330\n[sst_expanded] 0\n"
          "[sst_vpaned_height] 160\n@200\n", save_);
    fprintf(save_, "-%s\n", what.c_str());
    if (started_)
        fprintf(save_, "-%s\n", when.c_str());
    fputs("@22\n#{board.A[19:0]}", save_);
    // The highest bit comes first, to match the order A[19:0] in the bus's name.
    for (int k = 19; k >= 0; --k)
        fprintf(save_, " board.A%d", k);
    fputs("\n@28\nboard.FLASH_CE_n\nboard.BRAM_CE_n\nboard.WE_n\nboard.OE_n\n@22\n#{board.D[7:0]}", save_);
    for (int k = 7; k >= 0; --k)
        fprintf(save_, " board.D%d", k);
    fputs("\n@28\nboard.RY_BY_n\nboard.DQ6\nboard.IF\n[pattern_trace] 1\n[pattern_trace] 0\n", save_);
}

void VcdWriter::close(uint64_t end_ps)
{
    // A second call finds file_ cleared and does nothing.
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
        // The dump runs on to the window's end or the run's end, whichever is earlier, but not to
        // before the end of the last cycle drawn.
        at(std::max(last_end_, std::min(end_ps, window_.to)));
        // A time line with no change after it extends the last levels up to that time.
        stamp();
    } else if (!past_) {
        // The run ended with the window still open, so the dump is extended to the run's end. A
        // window already past stops at its last change.
        at(std::max(last_end_, end_ps));
        stamp();
    }
    // Taken from the last time written, and needed before write_save_file(), which derives the
    // zoom and the label from it.
    final_ps_ = now_ * unit_ps_;
    write_save_file();
    FILE* files[2] = {file_, save_};
    const std::string* paths[2] = {&path_, &save_path_};
    // Cleared before the streams are closed, so the destructor does not close them again if this
    // throws.
    file_ = save_ = nullptr;
    std::string error;
    for (int k = 0; k < 2; ++k) {
        // The stream's error flag has to be read before fclose, after which the stream is gone.
        // Both files are closed before anything is thrown, and the first failure is the one
        // reported.
        bool failed = ferror(files[k]) != 0;
        if ((fclose(files[k]) != 0 || failed) && error.empty())
            error = *paths[k] + ": cannot write the waveform: " + strerror(errno);
    }
    if (!error.empty())
        throw std::runtime_error(error);
}

}  // namespace board
