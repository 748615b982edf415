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
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        *value = 0;
        return true;
    }
    if (digits.size() - first > 20)
        return false;
    unsigned __int128 v = 0;
    for (size_t k = first; k < digits.size(); ++k)
        v = v * 10 + (unsigned)(digits[k] - '0');
    v *= scale;
    *value = v;
    return v < UINT64_MAX;
}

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
        for (size_t k = 0; k < fraction.size() && k < 12; ++k) {
            part = part * 10 + (unsigned)(fraction[k] - '0');
            scale *= 10;
        }
        value += (part * u.ps + scale / 2) / scale;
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
        if (ps >= u.ps || u.ps == PS_PER_NS) {
            char text[48];
            int decimals = u.ps == PS_PER_S ? 9 : u.ps == PS_PER_MS ? 6 : u.ps == PS_PER_US ? 3 : 0;
            snprintf(text, sizeof text, "%.*f", decimals, (double)ps / (double)u.ps);
            std::string t = text;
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

Sequence match(const std::vector<BusCycle>& cycles)
{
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
    auto state = part.command_state().state;
    bool busy = state == FlashDevice::State::Programming || state == FlashDevice::State::Erasing;
    return {!busy, part.command_state().dq6, part.command_state().timed_out};
}

VcdWindow VcdWindow::parse(const std::string& from, const std::string& to, const char* from_name,
                           const char* to_name)
{
    Bound first = parse_bound(from, from_name);
    Bound last = parse_bound(to, to_name);
    if (first.given && last.given && first.time != last.time)
        throw std::invalid_argument(std::string(from_name) + " and " + to_name +
                                    ": both access numbers or both board times");
    VcdWindow window;
    window.unit = first.time || last.time ? Unit::Time : Unit::Accesses;
    if (first.given)
        window.from = first.value;
    if (last.given)
        window.to = last.value;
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
        fclose(file_);
        file_ = nullptr;
        if (save_)
            fclose(save_);
        save_ = nullptr;
        throw;
    }
}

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
    uint64_t a = first.strobe_ps - first.start_ps, b = first.end_ps - first.strobe_ps;
    while (b) {
        uint64_t r = a % b;
        a = b;
        b = r;
    }
    unit_ps_ = PS_PER_US;
    while (unit_ps_ > PS_PER_NS && (a == 0 || a % unit_ps_ != 0 || a / unit_ps_ < 4))
        unit_ps_ /= 10;
    clock_ps_ = a ? a : 250 * PS_PER_NS;
    hold_ps_ = std::max<uint64_t>(unit_ps_, (clock_ps_ / 4 + unit_ps_ / 2) / unit_ps_ * unit_ps_);
    sample_ps_ = std::max<uint64_t>(clock_ps_, 10 * PS_PER_NS);
}

void VcdWriter::header()
{
    if (!unit_ps_)
        unit_ps_ = PS_PER_NS;
    const char* scale = unit_ps_ == PS_PER_US ? "1us" : unit_ps_ == 100 * PS_PER_NS ? "100ns"
                        : unit_ps_ == 10 * PS_PER_NS ? "10ns" : "1ns";
    fprintf(file_, "$version boardsim board bus $end\n$timescale %s $end\n$scope module board $end\n", scale);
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
    uint64_t where = window_.unit == VcdWindow::Unit::Accesses ? index : start_ps;
    return where >= window_.from && where < window_.to;
}

// Times are written only where something changes.
void VcdWriter::at(uint64_t ps)
{
    uint64_t units = ps / unit_ps_ + (ps % unit_ps_ * 2 >= unit_ps_ ? 1 : 0);
    if (units > pending_)
        pending_ = units;
}

void VcdWriter::when(uint64_t ps)
{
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
        sample_to(pending_ * unit_ps_);
        now_ = pending_;
        fprintf(file_, "#%llu\n", (unsigned long long)now_);
    }
}

// What the dump shows until ps, a sample each bus clock: the wires in the
// order of the dump's variables, bit k of a sample the (k+1)th (floating
// and unknown as 0, as sigrok's VCD reader takes them).
void VcdWriter::sample_to(uint64_t ps)
{
    if (!started_ || !sample_ps_)
        return;
    uint64_t bits = 0;
    if (a_known_)
        bits |= a_ & 0xFFFFF;
    if (d_ >= 0)
        bits |= (uint64_t)d_ << 20;
    bool wires[] = {flash_ce_n_, bram_ce_n_, we_n_, oe_n_, ry_by_n_, dq6_, if_};
    for (int k = 0; k < 7; ++k)
        bits |= (uint64_t)wires[k] << (28 + k);
    for (; next_sample_ps_ < ps && samples_ < SIGROK_SAMPLES; next_sample_ps_ += sample_ps_, ++samples_)
        for (int k = 0; k < 5; ++k)
            sample_bytes_.push_back((uint8_t)(bits >> (8 * k)));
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
    release_ps_ = UINT64_MAX;
    data(c.access.value);
    if (ready_at < c.end_ps)
        ready_by(c.end_ps);
    when(c.end_ps);
    bit(c.access.write ? ID_WE : ID_OE, c.access.write ? &we_n_ : &oe_n_, true);
    bit(ID_RY_BY, &ry_by_n_, c.after.ready);
    bit(ID_DQ6, &dq6_, c.after.dq6);
    release_ps_ = held_until_ = c.end_ps + hold_ps_;
    last_end_ = std::max(last_end_, c.end_ps + hold_ps_);

    // The save file marks the writes: each command sequence's cycles, and
    // the first run of them (up to the first read after a write) is its
    // first view.
    if (c.access.write) {
        if (marked_.size() < 26)
            marked_.push_back({c.strobe_ps, index, c.access.address, c.access.value});
        if (!reads_since_write_)
            first_view_end_ps_ = c.end_ps + hold_ps_;
    } else if (!marked_.empty()) {
        reads_since_write_ = true;
    }
}

// A step window waits for the command sequence that starts its step,
// holding the few cycles of a sequence that might be it.
void VcdWriter::find_step(uint64_t index, const BusCycle& c)
{
    if (sequence_.empty()) {
        if (!unlocks(c.access))
            return;
        sequence_index_ = index;
        sequence_interrupts_ = interrupts_known_ ? interrupts_ : c.access.interrupts_enabled;
    }
    sequence_.push_back(c);
    Sequence found = match(sequence_);
    if (found == Sequence::Partial)
        return;
    bool wanted = false;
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
        cycles.swap(sequence_);
        begin(cycles[0].start_ps, cycles[0], sequence_interrupts_);
        for (size_t k = 0; k < cycles.size(); ++k)
            emit(sequence_index_ + k, cycles[k]);
        return;
    }
    sequence_.clear();
    // A broken sequence may be where the next one starts.
    if (found == Sequence::Broken && unlocks(c.access)) {
        sequence_.push_back(c);
        sequence_index_ = index;
        sequence_interrupts_ = interrupts_known_ ? interrupts_ : c.access.interrupts_enabled;
    }
}

// A step ends where interrupts are enabled again after its operation; a
// byte's program also at the next command sequence of its run.
bool VcdWriter::step_ends(const BusCycle& c) const
{
    return c.access.interrupts_enabled || (window_.step == VcdWindow::Step::Byte && unlocks(c.access));
}

void VcdWriter::cycle(const BusCycle& c)
{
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
        if (started_ || (window_.unit == VcdWindow::Unit::Accesses ? index : c.start_ps) >= window_.to)
            past_ = true;
    } else if (window_.to == UINT64_MAX && cycles_ >= OPEN_WINDOW_ACCESSES) {
        past_ = cut_ = true;
    } else {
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
    interrupts_ = enabled;
    interrupts_known_ = true;
    if (!started_ || past_ || !file_)
        return;
    if (window_.unit == VcdWindow::Unit::Time && at_ps >= window_.to)
        return;
    when(at_ps);
    bit(ID_IF, &if_, enabled);
    if (window_.unit == VcdWindow::Unit::Step && enabled)
        past_ = true;
}

// What a write of a command sequence is, by the cycles a JEDEC part
// decodes (A14-A0) and the one before it.
static std::string command_cycle_name(uint32_t address, int value, int before)
{
    uint32_t low = address & 0x7FFF;
    if (low == 0x5555 && value == 0xAA)
        return "unlock";
    if (low == 0x2AAA && value == 0x55)
        return "unlock";
    if (before == 0xA0)
        return "program data";
    if (low == 0x5555 && value == 0x80)
        return "erase setup";
    if (low == 0x5555 && value == 0xA0)
        return "program";
    if (low == 0x5555 && value == 0x90)
        return "autoselect";
    if (value == 0x30)
        return "sector erase";
    if (value == 0xF0)
        return "reset";
    return "write";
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
        int before = k && marked_[k - 1].index + 1 == m.index ? marked_[k - 1].value : -1;
        fprintf(save_, "[markername_long] %c %s\n", (char)('A' + k),
                command_cycle_name(m.address, m.value, before).c_str());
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

namespace {

uint32_t crc32(const std::vector<uint8_t>& bytes)
{
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// A zip archive of stored (uncompressed) members, as sigrok's session
// files are read with libzip.
class StoredZip {
public:
    explicit StoredZip(FILE* file) : file_(file) {}
    void add(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        Entry e{name, crc32(bytes), (uint32_t)bytes.size(), offset_};
        std::vector<uint8_t> header;
        le32(header, 0x04034b50);
        le16(header, 10);  // version needed: 1.0, stored
        le16(header, 0);   // flags
        le16(header, 0);   // stored
        le16(header, 0);   // time
        le16(header, 0x21);  // date: 1980-01-01
        le32(header, e.crc);
        le32(header, e.size);
        le32(header, e.size);
        le16(header, (uint16_t)name.size());
        le16(header, 0);
        header.insert(header.end(), name.begin(), name.end());
        put(header);
        put(bytes);
        entries_.push_back(e);
    }
    void finish()
    {
        uint32_t start = offset_;
        for (const Entry& e : entries_) {
            std::vector<uint8_t> c;
            le32(c, 0x02014b50);
            le16(c, 20);  // made by
            le16(c, 10);
            le16(c, 0);
            le16(c, 0);
            le16(c, 0);
            le16(c, 0x21);
            le32(c, e.crc);
            le32(c, e.size);
            le32(c, e.size);
            le16(c, (uint16_t)e.name.size());
            le16(c, 0);  // extra
            le16(c, 0);  // comment
            le16(c, 0);  // disk
            le16(c, 0);  // internal attributes
            le32(c, 0);  // external attributes
            le32(c, e.offset);
            c.insert(c.end(), e.name.begin(), e.name.end());
            put(c);
        }
        std::vector<uint8_t> end;
        le32(end, 0x06054b50);
        le16(end, 0);
        le16(end, 0);
        le16(end, (uint16_t)entries_.size());
        le16(end, (uint16_t)entries_.size());
        le32(end, offset_ - start);
        le32(end, start);
        le16(end, 0);
        put(end);
    }

private:
    struct Entry {
        std::string name;
        uint32_t crc, size, offset;
    };
    static void le16(std::vector<uint8_t>& v, uint16_t x)
    {
        v.push_back((uint8_t)x);
        v.push_back((uint8_t)(x >> 8));
    }
    static void le32(std::vector<uint8_t>& v, uint32_t x)
    {
        le16(v, (uint16_t)x);
        le16(v, (uint16_t)(x >> 16));
    }
    void put(const std::vector<uint8_t>& bytes)
    {
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), file_);
        offset_ += (uint32_t)bytes.size();
    }
    FILE* file_;
    uint32_t offset_ = 0;
    std::vector<Entry> entries_;
};

std::vector<uint8_t> bytes_of(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

// sigrok's session file, version 2: the samples of the 35 wires, five
// bytes a sample, as the logic data of one device.
void VcdWriter::write_sigrok_file()
{
    if (sample_bytes_.empty()) {
        // A dump of one instant (no cycle in the window): one sample of it.
        for (int k = 0; k < 5; ++k)
            sample_bytes_.push_back(k == 3 ? 0xF0 : k == 4 ? (interrupts_ ? 0x05 : 0x01) : 0x00);
        samples_ = 1;
    }
    uint64_t rate = (PS_PER_S + sample_ps_ / 2) / (sample_ps_ ? sample_ps_ : PS_PER_US);
    std::string metadata = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
                           "total probes=35\nsamplerate=" + std::to_string(rate) + "\ntotal analog=0\n";
    int probe = 1;
    for (int k = 0; k < 20; ++k)
        metadata += "probe" + std::to_string(probe++) + "=A" + std::to_string(k) + "\n";
    for (int k = 0; k < 8; ++k)
        metadata += "probe" + std::to_string(probe++) + "=D" + std::to_string(k) + "\n";
    for (const char* name : {"FLASH_CE_n", "BRAM_CE_n", "WE_n", "OE_n", "RY_BY_n", "DQ6", "IF"})
        metadata += "probe" + std::to_string(probe++) + "=" + name + "\n";
    metadata += "unitsize=5\n";
    StoredZip zip(sigrok_);
    zip.add("version", bytes_of("2"));
    zip.add("metadata", bytes_of(metadata));
    zip.add("logic-1-1", sample_bytes_);
    zip.finish();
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
        if (release_ps_ != UINT64_MAX)
            when(release_ps_);
        if (!past_)
            when(std::max(last_end_, end_ps));
        stamp();
    }
    final_ps_ = now_ * unit_ps_;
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
    file_ = save_ = sigrok_ = nullptr;
    std::string error;
    for (int k = 0; k < 3; ++k) {
        bool failed = ferror(files[k]) != 0;
        if ((fclose(files[k]) != 0 || failed) && error.empty())
            error = *paths[k] + ": cannot write the waveform: " + strerror(errno);
    }
    if (!error.empty())
        throw std::runtime_error(error);
}

}  // namespace board
