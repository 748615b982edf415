#include "vcd.h"

#include "output_file.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "part_profile.h"

namespace board {

namespace {

// One printable character names each signal in the dump.
const char ID_A = '!';
const char ID_D = '"';
const char ID_WE = '#';
const char ID_OE = '$';
const char ID_IF = '%';
const char ID_RY_BY = '&';
const char ID_DQ6 = '\'';

const char HEADER[] =
    "$version boardsim board bus $end\n"
    "$timescale 1ps $end\n"
    "$scope module board $end\n"
    "$var wire 20 ! A [19:0] $end\n"
    "$var wire 8 \" D [7:0] $end\n"
    "$var wire 1 # WE_n $end\n"
    "$var wire 1 $ OE_n $end\n"
    "$var wire 1 % IF $end\n"
    "$var wire 1 & RY_BY_n $end\n"
    "$var wire 1 ' DQ6 $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n";

std::string binary(uint32_t value, int width)
{
    std::string bits(width, '0');
    for (int k = 0; k < width; ++k)
        if (value >> (width - 1 - k) & 1)
            bits[k] = '1';
    return bits;
}

// A bound of the window: an access number, or a time with its unit.
struct Bound {
    bool given = false;
    bool time = false;
    uint64_t value = 0;
};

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
    auto bad = [&] {
        return std::invalid_argument(std::string(option) + " " + text +
                                     ": give an access number (1200) or a board time "
                                     "(800ns, 12us, 3.5ms, 2s)");
    };
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1)
        throw bad();
    if (unit.empty()) {
        if (number.find('.') != std::string::npos || number.size() > 19)
            throw bad();
        bound.value = std::stoull(number);
        return bound;
    }
    struct Unit {
        const char* name;
        uint64_t ps;
    } const units[] = {{"ps", 1}, {"ns", PS_PER_NS}, {"us", PS_PER_US}, {"ms", PS_PER_MS},
                       {"s", PS_PER_S}};
    for (const auto& u : units) {
        if (unit == u.name) {
            double value = std::stod(number) * (double)u.ps;
            if (value >= 1.8e19)
                throw bad();
            bound.time = true;
            bound.value = (uint64_t)(value + 0.5);
            return bound;
        }
    }
    throw bad();
}

}  // namespace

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
        throw std::invalid_argument(std::string(to_name) + " " + to + " is not after " + from_name +
                                    " " + from);
    return window;
}

VcdWriter::VcdWriter(const std::string& path, const VcdWindow& window)
    : path_(path), file_(open_output_stream(path, "waveform")), window_(window)
{
    if (!file_)
        throw std::runtime_error(path + ": cannot write the waveform: " + strerror(errno));
    fputs(HEADER, file_);
}

VcdWriter::~VcdWriter()
{
    if (file_)
        fclose(file_);
}

bool VcdWriter::inside(uint64_t index, uint64_t start_ps) const
{
    uint64_t where = window_.unit == VcdWindow::Unit::Accesses ? index : start_ps;
    return where >= window_.from && where < window_.to;
}

// Times are written only where something changes.
void VcdWriter::at(uint64_t ps)
{
    if (ps > pending_)
        pending_ = ps;
}

void VcdWriter::stamp()
{
    if (pending_ > now_) {
        now_ = pending_;
        fprintf(file_, "#%llu\n", (unsigned long long)now_);
    }
}

void VcdWriter::address(uint32_t value)
{
    if (value != a_) {
        a_ = value;
        stamp();
        fprintf(file_, "b%s %c\n", binary(value, 20).c_str(), ID_A);
    }
}

void VcdWriter::data(int value)
{
    if (value != d_) {
        d_ = value;
        stamp();
        if (value < 0)
            fprintf(file_, "bz %c\n", ID_D);
        else
            fprintf(file_, "b%s %c\n", binary((uint32_t)value, 8).c_str(), ID_D);
    }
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
// cycle finds them, the address bus unknown until a cycle drives it.
void VcdWriter::begin(uint64_t at_ps, const BusCycle& first)
{
    started_ = true;
    now_ = pending_ = at_ps;
    if_ = interrupts_known_ ? interrupts_ : first.access.interrupts_enabled;
    ry_by_n_ = first.before.ready;
    dq6_ = first.before.dq6;
    fprintf(file_, "#%llu\n$dumpvars\n", (unsigned long long)now_);
    if (at_ps == first.start_ps) {
        a_ = first.access.address;
        fprintf(file_, "b%s %c\n", binary(a_, 20).c_str(), ID_A);
    } else {
        a_ = UINT32_MAX;
        fprintf(file_, "bx %c\n", ID_A);
    }
    fprintf(file_, "bz %c\n1%c\n1%c\n%c%c\n%c%c\n%c%c\n$end\n", ID_D, ID_WE, ID_OE,
            if_ ? '1' : '0', ID_IF, ry_by_n_ ? '1' : '0', ID_RY_BY, dq6_ ? '1' : '0', ID_DQ6);
}

void VcdWriter::cycle(const BusCycle& c)
{
    uint64_t index = index_++;
    if (past_ || !file_)
        return;
    if (!inside(index, c.start_ps)) {
        if (started_ || (window_.unit == VcdWindow::Unit::Accesses ? index : c.start_ps) >= window_.to)
            past_ = true;
        interrupts_ = c.access.interrupts_enabled;
        interrupts_known_ = true;
        return;
    }
    if (!started_)
        begin(window_.unit == VcdWindow::Unit::Time ? window_.from : c.start_ps, c);

    // RY/BY# may rise before or inside the cycle; times only go forward.
    bool rises = c.after.ready && !ry_by_n_;
    uint64_t ready_at = rises && c.ready_ps < c.end_ps ? std::max(c.ready_ps, pending_) : c.end_ps;
    auto ready_by = [&](uint64_t ps) {
        if (rises && ready_at <= ps) {
            at(ready_at);
            bit(ID_RY_BY, &ry_by_n_, true);
        }
    };
    ready_by(c.start_ps);
    at(c.start_ps);
    address(c.access.address);
    bit(ID_IF, &if_, c.access.interrupts_enabled);
    ready_by(c.strobe_ps);
    at(c.strobe_ps);
    bit(c.access.write ? ID_WE : ID_OE, c.access.write ? &we_n_ : &oe_n_, false);
    data(c.access.value);
    if (ready_at < c.end_ps)
        ready_by(c.end_ps);
    at(c.end_ps);
    bit(c.access.write ? ID_WE : ID_OE, c.access.write ? &we_n_ : &oe_n_, true);
    data(-1);
    bit(ID_RY_BY, &ry_by_n_, c.after.ready);
    bit(ID_DQ6, &dq6_, c.after.dq6);
    last_end_ = std::max(last_end_, c.end_ps);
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
    at(at_ps);
    bit(ID_IF, &if_, enabled);
}

void VcdWriter::close(uint64_t end_ps)
{
    if (!file_)
        return;
    if (!started_) {
        // Nothing inside the window: a dump of one instant, so that the
        // file still opens.
        fprintf(file_, "#0\n$dumpvars\nbx %c\nbz %c\n1%c\n1%c\n%c%c\n1%c\n0%c\n$end\n", ID_A, ID_D,
                ID_WE, ID_OE, interrupts_ ? '1' : '0', ID_IF, ID_RY_BY, ID_DQ6);
    } else if (window_.unit == VcdWindow::Unit::Time) {
        at(std::max(last_end_, std::min(end_ps, window_.to)));
        stamp();
    } else if (!past_) {
        at(std::max(last_end_, end_ps));
        stamp();
    }
    FILE* file = file_;
    file_ = nullptr;
    bool failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed)
        throw std::runtime_error(path_ + ": cannot write the waveform: " + strerror(errno));
}

}  // namespace board
