#include "code_guard.h"

#include "x86_text.h"

namespace boardsim {

namespace {

constexpr uint32_t SEGMENT_SIZE = 0x10000;
// How far ahead of a translation its code is checked, in instructions.
constexpr int CHECK_AHEAD = 512;

// "a write to DR7 (0f 23 f8), which this board does not model, at
// 0800:0106", as an unserved port is said.
std::string unmodeled_stop(const uint8_t* code, size_t size, uint16_t cs, uint32_t linear)
{
    size_t shown = opcode_index(code, size) + 3;
    return unmodeled_register(code, size) + " (" + code_bytes(code, shown < size ? shown : size) +
           "), which this board does not model, at " + cs_ip_at(cs, linear);
}

}  // namespace

CodeGuard::CodeGuard(const RealModeRam& ram, X86Decoder& decoder, Cpu cpu)
    : ram_(ram), decoder_(decoder), cpu_(cpu), translated_(board::ADDRESS_SPACE + SEGMENT_SIZE)
{
}

CodeGuard::Fetch CodeGuard::fetch(uint32_t a, uint32_t size, uint16_t cs)
{
    if (!ram_.at(a))
        return Fetch::NotRam;
    // The translator fetches an instruction's bytes in order, a field at
    // a time; a fetch elsewhere starts a new translation.
    bool continues = a == next_fetch_;
    next_fetch_ = a + size;
    if (!continues) {
        Fetch start = start_translation(a, cs);
        if (start != Fetch::Go)
            return start;
    }
    if (continues && a < window_end_)
        return Fetch::Go;
    return check_ahead(a, cs);
}

// A translation starts at a: refused at an IP past FFFFh, or where code
// has been translated again too often.
CodeGuard::Fetch CodeGuard::start_translation(uint32_t a, uint16_t cs)
{
    translation_start_ = a;
    window_cs_ = cs;
    if (a - (uint32_t)cs * 16 >= SEGMENT_SIZE) {
        window_end_ = a;
        return Fetch::PastEnd;
    }
    uint32_t at = a % translated_.size();
    if (translated_[at] && ++retranslations_ > RETRANSLATIONS) {
        window_end_ = a;
        refused_ = "code that rewrites itself as it runs, translated again " +
                   std::to_string(RETRANSLATIONS) + " times (the emulator's bound), at " + cs_ip_at(cs, a);
        return Fetch::Churning;
    }
    translated_[at] = true;
    return Fetch::Go;
}

// The code from a on, an instruction at a time, to the next jump, the end
// of the segment or the first instruction Unicorn must not see: one at a
// refuses the translation, one after it gets an exit.
CodeGuard::Fetch CodeGuard::check_ahead(uint32_t a, uint16_t cs)
{
    uint32_t segment_end = (uint32_t)cs * 16 + SEGMENT_SIZE;
    window_cs_ = cs;
    uint32_t x = a;
    for (int n = 0; n < CHECK_AHEAD; ++n) {
        uint8_t code[MAX_INSTRUCTION];
        size_t size = ram_.code(x, code);
        Seen seen = look_at(x, x == a, segment_end, code, size);
        if (seen.no_instruction)
            break;
        if (seen.stop) {
            if (x != a) {
                add_exit(x, seen.exit);
                break;
            }
            window_end_ = a;
            if (seen.exit == Exit::Port)
                return Fetch::Port;
            refused_ = stop_text(seen.exit, seen.needs, code, size, cs, x);
            return Fetch::Refused;
        }
        x += seen.size;
        if (x == segment_end) {
            add_exit(x, Exit::SegmentEnd);
            break;
        }
        if (seen.ends_flow)
            break;
    }
    window_end_ = x > a ? x : a + 1;
    return Fetch::Go;
}

// What the check ahead finds in the instruction at x (first: where the
// translation starts), which ends at segment_end.
CodeGuard::Seen CodeGuard::look_at(uint32_t x, bool first, uint32_t segment_end, const uint8_t* code,
                                   size_t size)
{
    Seen seen;
    // An older CPU's missing instructions are stopped as they begin
    // (older_cpu.h).
    Cpu needs = seen.needs = oldest_cpu_for(code, size);
    bool newer = cpu_ == Cpu::i80386 && needs > cpu_;
    // A system register the board does not model: Unicorn's own
    // handling of some is a crash (a write to DR7).
    bool unmodeled = needs <= cpu_ && !unmodeled_register(code, size).empty();
    bool in = false;
    int port = 0;
    bool on_port = stop_at_ports_ && needs <= cpu_ && port_access(code, size, &in, &port) &&
                   !(port_served_ && port_served_(x, first));
    Instruction d;
    if (newer || on_port || unmodeled) {
        d.size = 1;
    } else if (!decoder_.decode(code, size, &d)) {
        // No instruction, which the CPU refuses with invalid opcode;
        // Unicorn's translator may die on it when it is a LOCK.
        if (!lock_misused(code, size)) {
            seen.no_instruction = true;
            return seen;
        }
        d.size = 1;
        d.lock_misused = true;
    }
    bool across = !newer && !on_port && !unmodeled && x < segment_end && x + d.size > segment_end;
    seen.stop = across || d.lock_misused || newer || on_port || unmodeled;
    seen.exit = newer ? Exit::Newer : on_port ? Exit::Port : unmodeled ? Exit::Unmodeled
                : across ? Exit::AcrossSegmentEnd : Exit::LockMisused;
    seen.size = d.size;
    seen.ends_flow = d.ends_flow;
    return seen;
}

// Why the run stops at the instruction at linear, of the kind of exit.
std::string CodeGuard::stop_text(Exit kind, Cpu needs, const uint8_t* code, size_t size, uint16_t cs,
                                 uint32_t linear) const
{
    switch (kind) {
    case Exit::Newer:
        return missing_instruction(needs, cpu_, code, size, cs, (uint16_t)(linear - (uint32_t)cs * 16));
    case Exit::Unmodeled:
        return unmodeled_stop(code, size, cs, linear);
    case Exit::AcrossSegmentEnd:
        return "an instruction across the end of its segment at " + cs_ip_at(cs, linear);
    default:
        return "invalid opcode (CPU exception 6) at " + cs_ip_at(cs, linear);
    }
}

void CodeGuard::add_exit(uint32_t linear, Exit kind)
{
    // The first kind recorded for an address stays, and changed_ is left alone.
    if (exits_.count(linear))
        return;
    exits_[linear] = kind;
    changed_ = true;
}

std::vector<uint64_t> CodeGuard::exits() const
{
    std::vector<uint64_t> all;
    for (const auto& e : exits_)
        all.push_back(e.first);
    return all;
}

CodeGuard::AtExit CodeGuard::at_exit(uint16_t cs, uint32_t eip)
{
    uint32_t linear = (uint32_t)cs * 16 + eip;
    auto it = exits_.find(linear);
    if (it == exits_.end())
        return AtExit::Not;
    if (it->second == Exit::SegmentEnd && eip == SEGMENT_SIZE)
        return AtExit::Wrap;
    uint8_t code[MAX_INSTRUCTION];
    size_t size = ram_.code(linear, code);
    bool in = false;
    int port = 0;
    if (it->second == Exit::Port && port_access(code, size, &in, &port))
        return AtExit::Port;
    if (it->second == Exit::LockMisused) {
        refused_ = stop_text(Exit::LockMisused, cpu_, code, size, cs, linear);
        return AtExit::Stop;
    }
    if (it->second == Exit::Newer && eip < SEGMENT_SIZE) {
        Cpu needs = oldest_cpu_for(code, size);
        if (needs > cpu_) {
            refused_ = stop_text(Exit::Newer, needs, code, size, cs, linear);
            return AtExit::Stop;
        }
    }
    if (it->second == Exit::Unmodeled && eip < SEGMENT_SIZE && oldest_cpu_for(code, size) <= cpu_ &&
        !unmodeled_register(code, size).empty()) {
        refused_ = stop_text(Exit::Unmodeled, cpu_, code, size, cs, linear);
        return AtExit::Stop;
    }
    if (it->second == Exit::AcrossSegmentEnd && eip < SEGMENT_SIZE) {
        Instruction d;
        if (decoder_.decode(code, size, &d) && eip + d.size > SEGMENT_SIZE) {
            refused_ = stop_text(Exit::AcrossSegmentEnd, cpu_, code, size, cs, linear);
            return AtExit::Stop;
        }
    }
    // An exit set for another CS: on without it, until the code here is
    // translated for this CS (the next block or instruction hook).
    pass(cs, eip);
    return AtExit::On;
}

void CodeGuard::pass(uint16_t cs, uint32_t eip)
{
    uint32_t linear = (uint32_t)cs * 16 + eip;
    auto it = exits_.find(linear);
    if (it == exits_.end())
        return;
    // There is room for one lifted exit, so put_back() must come before the next pass() that finds
    // one.
    put_back_ = true;
    put_back_linear_ = linear;
    put_back_kind_ = it->second;
    exits_.erase(it);
    changed_ = true;
}

void CodeGuard::put_back()
{
    put_back_ = false;
    // If a fetch has already set an exit here again, add_exit() keeps that one.
    add_exit(put_back_linear_, put_back_kind_);
}

}  // namespace boardsim
