// Code checked before Unicorn translates it. Every fetch Unicorn makes to
// translate comes here first (the RAM is not executable to it); every
// instruction from where a translation starts to the next jump is decoded,
// and one Unicorn must not see gets an exit before it, where the run
// stops: a misused LOCK (which a 386 refuses, and Unicorn's translator
// dies on), one across the end of its segment, one the 80386 does not have
// (the 486's and later), a move to a system register the board does not
// model (cpu_model.h). The end of a segment gets an exit too, where IP
// wraps. A translation that starts at such an instruction, or at an IP past
// FFFFh (a 32-bit jump or return there), is refused. Nothing serves the
// board's I/O ports: IN, OUT, INS and OUTS get an exit too (Unicorn would
// run on to the end of the block after a hook on them asked it to stop).
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cpu_model.h"
#include "real_mode_ram.h"
#include "x86_code.h"

namespace boardsim {

class CodeGuard {
public:
    // Code that stores into the code it runs has Unicorn translate it again
    // after each such store, which costs it thousands of instructions'
    // time; past this many translations of code translated before, the run
    // stops (a program that unpacks or patches its code once is far from
    // it).
    static constexpr uint32_t RETRANSLATIONS = 20000;

    CodeGuard(const RealModeRam& ram, X86Decoder& decoder, Cpu cpu);

    enum class Fetch {
        Go,        // Unicorn may translate
        Refused,   // why() says why it cannot run
        PastEnd,   // the translation starts at an IP past FFFFh
        Port,      // it starts at an IN, OUT, INS or OUTS
        Churning,  // code translated again too often (RETRANSLATIONS)
        NotRam,    // code on the board's bus: Unicorn stops the run
    };
    // Unicorn fetches size code bytes at linear to translate them, CS
    // being cs. Exits may have changed (exits()).
    Fetch fetch(uint32_t linear, uint32_t size, uint16_t cs);
    const std::string& why() const { return refused_; }
    // Something serves the I/O ports (a hook on IN and OUT): no exits at them.
    void serve_ports() { stop_at_ports_ = false; }
    // What tells an IN or OUT at linear of a port the board serves, which
    // then needs no exit: current when the run stands before it (its DX is
    // known then); otherwise only a port in the code can be told.
    void set_port_check(std::function<bool(uint32_t linear, bool current)> served)
    {
        port_served_ = std::move(served);
    }
    // Unicorn's translations were all dropped: what is translated from now
    // on is so for the first time.
    void flushed() { translated_.assign(translated_.size(), false); }
    // Where the latest translation started, as CS:IP.
    uint16_t translation_cs() const { return window_cs_; }
    uint32_t translation_start() const { return translation_start_; }

    // Where Unicorn is to stop, linear; changed() once after each change.
    std::vector<uint64_t> exits() const;
    bool changed()
    {
        bool c = changed_;
        changed_ = false;
        return c;
    }

    // Unicorn stopped at CS:EIP. Not: no exit there. Wrap: IP is to wrap to
    // 0 in its segment. Stop: the run stops for why(). Port: at an
    // instruction on an I/O port. On: an exit set for another CS, taken out
    // so that the run goes on; put back by put_back() at the next
    // instruction or block.
    enum class AtExit { Not, Wrap, Stop, Port, On };
    AtExit at_exit(uint16_t cs, uint32_t eip);
    // Lets the run go on through the exit at cs:eip (an IN or OUT of a
    // port that is served): it is put back once the code here is
    // translated again.
    void pass(uint16_t cs, uint32_t eip);
    bool to_put_back() const { return put_back_; }
    void put_back();

private:
    enum class Exit { SegmentEnd, LockMisused, AcrossSegmentEnd, Newer, Port, Unmodeled };
    // What the check ahead finds in one instruction.
    struct Seen {
        bool no_instruction = false;  // the CPU refuses it: the check ends before it
        bool stop = false;            // Unicorn must not see it: exit is its kind
        Exit exit = Exit::LockMisused;
        Cpu needs = Cpu::i8086;       // the oldest CPU that has it
        uint32_t size = 0;
        bool ends_flow = false;
    };
    Fetch start_translation(uint32_t a, uint16_t cs);
    Fetch check_ahead(uint32_t a, uint16_t cs);
    Seen look_at(uint32_t x, bool first, uint32_t segment_end, const uint8_t* code, size_t size);
    std::string stop_text(Exit kind, Cpu needs, const uint8_t* code, size_t size, uint16_t cs,
                          uint32_t linear) const;
    void add_exit(uint32_t linear, Exit kind);

    const RealModeRam& ram_;
    X86Decoder& decoder_;
    const Cpu cpu_;
    // The stretch of instructions decoded from the start of the latest
    // translation.
    uint32_t translation_start_ = 0, window_end_ = 0, next_fetch_ = 0;
    uint16_t window_cs_ = 0;
    std::string refused_;
    std::map<uint64_t, Exit> exits_;
    bool stop_at_ports_ = true;
    std::function<bool(uint32_t, bool)> port_served_;
    std::vector<bool> translated_;  // by linear address: a translation started there
    uint32_t retranslations_ = 0;
    bool changed_ = false;
    bool put_back_ = false;  // one taken out to go past it, to put back
    uint32_t put_back_linear_ = 0;
    Exit put_back_kind_ = Exit::SegmentEnd;
};

}  // namespace boardsim
