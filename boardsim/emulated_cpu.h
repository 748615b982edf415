// The x86 of the emulated board (Unicorn, real mode): its memory map, the
// hooks that wire the bus above the program's memory to the simulated
// board, the checks made on code before Unicorn translates it, and the
// figures of a run.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "emulator.h"
#include "x86_code.h"

struct uc_struct;

namespace boardsim {

class PortIo;

// What serves the software interrupts a program calls (DOS).
class SoftwareInterrupts {
public:
    // Serves int vector, called with CS:IP after the INT; false when
    // nothing here serves it.
    virtual bool serve(uint8_t vector) = 0;

protected:
    ~SoftwareInterrupts() = default;
};

class EmulatedCpu {
public:
    // Unicorn's own RAM holds everything below BOARD_FROM (vectors, DOS,
    // the program's segment); every address from there up to 1 MB is the
    // board. Above 1 MB the addresses wrap to 0, as with A20 off: the 64 KB
    // from FFFF:0010 are the RAM from 0 again.
    static constexpr uint32_t RAM_SIZE = 0x20000;
    static constexpr uint32_t BOARD_FROM = RAM_SIZE;
    static constexpr uint32_t WRAP_SIZE = 0x10000;
    // The blocks whose figures are kept at hand.
    static constexpr uint32_t RECENT_BLOCKS = 64;

    EmulatedCpu(board::Board& board, uint64_t instruction_budget, Cpu cpu);
    ~EmulatedCpu();
    EmulatedCpu(const EmulatedCpu&) = delete;
    EmulatedCpu& operator=(const EmulatedCpu&) = delete;

    void set_software_interrupts(SoftwareInterrupts* served) { served_ = served; }
    // What serves IN and OUT (port_io.h); run_com always gives one.
    void set_ports(PortIo* ports) { ports_ = ports; }
    // A CPU clock for the run, charged before each instruction: the run
    // then goes one instruction at a time.
    void set_clock(RunClock* clock) { clock_ = clock; }

    // Plain memory, as the loader and DOS see it (no bus cycles counted).
    void write_memory(uint32_t linear, const void* bytes, size_t size);
    uint8_t read_byte(uint32_t linear);

    uint16_t reg16(int reg);
    void set_reg16(int reg, uint16_t value);  // the upper half stays
    void set_reg32(int reg, uint32_t value);
    void set_carry(bool carry);
    bool interrupts_enabled();

    // CS:IP as text; back steps over the instruction just executed (an INT).
    std::string where(int back = 0);

    // The program ended through DOS with status.
    void finish(int status);
    // The run cannot go on; the first reason given is kept.
    void stop(const std::string& why);

    // Runs from CS:IP until the program ends or is stopped.
    RunResult run();

private:
    // What the instructions of one translated block do to the figures,
    // decoded once.
    struct Block {
        uint32_t size = 0;             // bytes; 0: not decoded
        uint16_t count = 0;            // instructions
        uint16_t first_cli = 0;        // 1-based; 0: no CLI
        uint8_t flags_read = 0;        // stack bytes its last instruction reads for FLAGS
        bool ends_setting_flags = false;
        bool undecoded = false;        // Capstone lost its way before the end
    };
    // A place Unicorn must stop before: code it must not translate.
    enum class Exit { SegmentEnd, LockMisused, AcrossSegmentEnd };

    static uint64_t mmio_read(uc_struct*, uint64_t offset, unsigned size, void* self);
    static void mmio_write(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* self);
    static void on_code(uc_struct*, uint64_t address, uint32_t size, void* self);
    static void on_code_timed(uc_struct*, uint64_t address, uint32_t size, void* self);
    static void on_block(uc_struct*, uint64_t address, uint32_t size, void* self);
    static bool on_fetch(uc_struct*, int type, uint64_t address, int size, int64_t value, void* self);
    static bool on_unmapped(uc_struct*, int type, uint64_t address, int size, int64_t value, void* self);
    static void on_interrupt(uc_struct*, uint32_t vector, void* self);
    static bool on_invalid(uc_struct*, void* self);

    void run_loop();
    bool older_cpu_step(uint32_t address);
    void count_instruction(uint32_t address);
    void note_masked_step(bool interrupts_enabled);
    const Block& block_at(uint32_t address, uint32_t size);
    Block* known_block(uint32_t address);
    std::vector<uint32_t> block_starts() const;
    void begin_block(uint32_t address, const Block& block);
    void settle_block(uint32_t executed);
    void settle_masked(uint32_t executed);
    uint32_t executed_through(uint32_t linear) const;
    uint32_t executed_before(uint32_t next);
    uint32_t memory_fault_instruction();
    void start_stepping();
    bool guard_code(uint32_t linear, uint32_t size);
    void add_exit(uint32_t linear, Exit kind);
    void set_exits();
    void readd_exit();
    bool at_exit();
    std::string at_linear(uint32_t linear);
    uint8_t* ram_at(uint32_t linear);
    bool access_interrupts_enabled();
    uint8_t device_read(uint32_t address);
    void device_write(uint32_t address, uint8_t value);

    board::Board& board_;
    const uint64_t budget_;
    const Cpu cpu_;
    std::vector<uint8_t> ram_;
    uc_struct* uc_ = nullptr;
    bool broken_ = false;  // Unicorn aborted: its engine is not to be touched again
    SoftwareInterrupts* served_ = nullptr;
    PortIo* ports_ = nullptr;
    RunClock* clock_ = nullptr;
    RunResult result_;
    uint64_t masked_instructions_ = 0;
    uint64_t masked_accesses_ = 0;
    bool pushf_done_ = false;  // an older CPU's PUSHF just ran

    // One instruction at a time (an older CPU, or the last ones before the
    // budget), or one block at a time.
    bool stepping_ = false;
    bool restart_ = false;        // stopped to go on stepping
    uint32_t last_instruction_ = 0;  // linear, while stepping
    std::unique_ptr<X86Decoder> decoder_;
    // Blocks by linear address, a page of them at a time.
    std::vector<std::unique_ptr<Block[]>> block_pages_;
    // The figures of the blocks run lately, copied from block_pages_.
    struct Recent {
        uint32_t address = 0;
        Block block;
    };
    Recent recent_[RECENT_BLOCKS];
    bool in_block_ = false;         // a block is running, not yet settled
    Block block_;                   // that block
    uint32_t block_address_ = 0;
    bool block_if_ = false;         // IF as the block began
    bool next_if_known_ = false;
    bool next_if_ = false;
    uint64_t fault_address_ = 0;    // of the last access to no memory

    // Code checked before Unicorn translates it: the stretch of
    // instructions decoded from the start of the latest translation.
    uint32_t translation_start_ = 0, window_end_ = 0, next_fetch_ = 0;
    uint16_t window_cs_ = 0;
    std::string refused_;  // why the code where a translation starts cannot run
    std::map<uint64_t, Exit> exits_;
    bool readd_exit_ = false;  // one taken out to go past it, to put back
    uint32_t readd_linear_ = 0;
    Exit readd_kind_ = Exit::SegmentEnd;
};

}  // namespace boardsim
