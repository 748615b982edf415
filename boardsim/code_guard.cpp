#include "code_guard.h"

#include <stdio.h>

namespace boardsim {

namespace {

constexpr uint32_t SEGMENT_SIZE = 0x10000;
// How far ahead of a translation its code is checked, in instructions.
constexpr int CHECK_AHEAD = 512;

std::string cs_ip(uint16_t cs, uint32_t linear)
{
    char text[16];
    snprintf(text, sizeof text, "%04x:%04x", cs, (uint16_t)(linear - (uint32_t)cs * 16));
    return text;
}

// "a write to DR7 (0f 23 f8), which this board does not model, at
// 0800:0106", as an unserved port is said.
std::string unmodeled_stop(const uint8_t* code, size_t size, uint16_t cs, uint32_t linear)
{
    std::string bytes;
    size_t shown = opcode_index(code, size) + 3;
    for (size_t k = 0; k < shown && k < size; ++k) {
        char hex[4];
        snprintf(hex, sizeof hex, k ? " %02x" : "%02x", code[k]);
        bytes += hex;
    }
    return unmodeled_register(code, size) + " (" + bytes + "), which this board does not model, at " +
           cs_ip(cs, linear);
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
                       std::to_string(RETRANSLATIONS) + " times (the emulator's bound), at " + cs_ip(cs, a);
            return Fetch::Churning;
        }
        translated_[at] = true;
    }
    if (continues && a < window_end_)
        return Fetch::Go;
    uint32_t segment_end = (uint32_t)cs * 16 + SEGMENT_SIZE;
    window_cs_ = cs;
    uint32_t x = a;
    for (int n = 0; n < CHECK_AHEAD; ++n) {
        uint8_t code[MAX_INSTRUCTION];
        size_t size = ram_.code(x, code);
        // An older CPU's missing instructions are stopped as they begin
        // (older_cpu.h).
        Cpu needs = oldest_cpu_for(code, size);
        bool newer = cpu_ == Cpu::i80386 && needs > cpu_;
        // A system register the board does not model: Unicorn's own
        // handling of some is a crash (a write to DR7).
        bool unmodeled = needs <= cpu_ && !unmodeled_register(code, size).empty();
        bool in = false;
        int port = 0;
        bool on_port = stop_at_ports_ && needs <= cpu_ && port_access(code, size, &in, &port) &&
                       !(port_served_ && port_served_(x, x == a));
        Instruction d;
        if (newer || on_port || unmodeled) {
            d.size = 1;
        } else if (!decoder_.decode(code, size, &d)) {
            // No instruction, which the CPU refuses with invalid opcode;
            // Unicorn's translator may die on it when it is a LOCK.
            if (!lock_misused(code, size))
                break;
            d.size = 1;
            d.lock_misused = true;
        }
        bool across = !newer && !on_port && !unmodeled && x < segment_end && x + d.size > segment_end;
        if (across || d.lock_misused || newer || on_port || unmodeled) {
            Exit kind = newer ? Exit::Newer : on_port ? Exit::Port : unmodeled ? Exit::Unmodeled
                        : across ? Exit::AcrossSegmentEnd : Exit::LockMisused;
            if (x == a && on_port) {
                window_end_ = a;
                return Fetch::Port;
            }
            if (x == a) {
                uint16_t ip = (uint16_t)(x - (uint32_t)cs * 16);
                refused_ = kind == Exit::Newer       ? missing_instruction(needs, cpu_, code, size, cs, ip)
                           : kind == Exit::Unmodeled ? unmodeled_stop(code, size, cs, x)
                           : across ? "an instruction across the end of its segment at " + cs_ip(cs, x)
                                    : "invalid opcode (CPU exception 6) at " + cs_ip(cs, x);
                window_end_ = a;
                return Fetch::Refused;
            }
            add_exit(x, kind);
            break;
        }
        x += d.size;
        if (x == segment_end) {
            add_exit(x, Exit::SegmentEnd);
            break;
        }
        if (d.ends_flow)
            break;
    }
    window_end_ = x > a ? x : a + 1;
    return Fetch::Go;
}

void CodeGuard::add_exit(uint32_t linear, Exit kind)
{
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
        refused_ = "invalid opcode (CPU exception 6) at " + cs_ip(cs, linear);
        return AtExit::Stop;
    }
    if (it->second == Exit::Newer && eip < SEGMENT_SIZE) {
        Cpu needs = oldest_cpu_for(code, size);
        if (needs > cpu_) {
            refused_ = missing_instruction(needs, cpu_, code, size, cs, (uint16_t)eip);
            return AtExit::Stop;
        }
    }
    if (it->second == Exit::Unmodeled && eip < SEGMENT_SIZE && oldest_cpu_for(code, size) <= cpu_ &&
        !unmodeled_register(code, size).empty()) {
        refused_ = unmodeled_stop(code, size, cs, linear);
        return AtExit::Stop;
    }
    if (it->second == Exit::AcrossSegmentEnd && eip < SEGMENT_SIZE) {
        Instruction d;
        if (decoder_.decode(code, size, &d) && eip + d.size > SEGMENT_SIZE) {
            refused_ = "an instruction across the end of its segment at " + cs_ip(cs, linear);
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
    put_back_ = true;
    put_back_linear_ = linear;
    put_back_kind_ = it->second;
    exits_.erase(it);
    changed_ = true;
}

void CodeGuard::put_back()
{
    put_back_ = false;
    add_exit(put_back_linear_, put_back_kind_);
}

}  // namespace boardsim
