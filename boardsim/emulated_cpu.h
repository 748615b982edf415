// The x86 of the emulated board (Unicorn, real mode). Its files:
//   memory_map.cpp     Unicorn opened with the board's memory map; plain memory
//   cpu_registers.cpp  registers as the loader and DOS read and set them
//   cpu_flags.cpp      EFLAGS as the board's CPU shows it, IF for the bus
//   board_bus.cpp      the bus above the RAM, wired to the simulated board
//   cpu_hooks.cpp      what runs before each instruction or block, at each
//                      fetch to translate, at interrupts and faults
//   emulated_cpu.cpp   the run: Unicorn started again until the program ends
//   run_stops.cpp      how the run ends and what a stop says
//   unicorn_calls.h    Unicorn's errors, its registers by Capstone's id, its abort()
// What it counts, what it checks in code before Unicorn translates it,
// what an older CPU shows and the segment limits are parts of their own
// (emulator.h lists them).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include <unicorn/unicorn.h>

#include "board.h"
#include "code_guard.h"
#include "cpu_model.h"
#include "older_cpu.h"
#include "real_mode_ram.h"
#include "run_clock.h"
#include "run_figures.h"
#include "run_result.h"
#include "segment_limits.h"
#include "x86_code.h"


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

class EmulatedCpu : private CpuView {
public:
    // Unicorn's own RAM holds everything below BOARD_FROM (vectors, DOS,
    // the program's segment); every address from there up to 1 MB is the
    // board. Above 1 MB the addresses wrap to 0, as with A20 off: the 64 KB
    // from FFFF:0010 are the RAM from 0 again.
    static constexpr uint32_t RAM_SIZE = RealModeRam::SIZE;
    static constexpr uint32_t BOARD_FROM = RAM_SIZE;
    static constexpr uint32_t WRAP_SIZE = 0x10000;

    // strict: the segment limits checked on every access (segment_limits.h),
    // and IP running past FFFFh a fault on the 80286 and 80386; the run
    // then goes one instruction at a time.
    EmulatedCpu(board::Board& board, uint64_t instruction_budget, Cpu cpu, bool strict = false);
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
    bool interrupts_enabled() override;

    // CS:IP as text; back steps over the instruction just executed (an INT).
    std::string where(int back = 0);

    // The program ended through DOS with status.
    void finish(int status);
    // The run cannot go on; the first reason given is kept.
    void stop(const std::string& why);

    // Runs from CS:IP until the program ends or is stopped.
    RunResult run();

private:
    static uint64_t mmio_read(uc_struct*, uint64_t offset, unsigned size, void* self);
    static void mmio_write(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* self);
    static void on_code(uc_struct*, uint64_t address, uint32_t size, void* self);
    static void on_block(uc_struct*, uint64_t address, uint32_t size, void* self);
    static bool on_fetch(uc_struct*, int type, uint64_t address, int size, int64_t value, void* self);
    static bool on_unmapped(uc_struct*, int type, uint64_t address, int size, int64_t value, void* self);
    static void on_interrupt(uc_struct*, uint32_t vector, void* self);
    static bool on_invalid(uc_struct*, void* self);

    // CpuView, for the figures.
    uint16_t code_segment() override;
    uint16_t stack_segment() override;
    uint16_t stack_pointer() override;

    // The hooks (cpu_hooks.cpp).
    void add_hooks();
    void start_stepping();
    void update_exits();
    bool serves_port(uint32_t linear, bool current);
    // The run (emulated_cpu.cpp).
    void run_loop();
    uc_err run_unicorn();
    void stop_at_error(uc_err error);
    bool go_on_at_exit();
    void settle(uint32_t executed);
    uint32_t memory_fault_instruction();
    uint32_t last_instruction();
    // What a stop says (run_stops.cpp).
    std::string at_linear(uint32_t linear);
    std::string instruction_at(uint32_t linear);
    std::string fault(unsigned vector, uint32_t linear, const std::string& detail);
    std::string unserved_interrupt(uint32_t vector, bool software, int back);
    std::string unserved_port(uint32_t linear);
    // EFLAGS (cpu_flags.cpp).
    uint32_t eflags();
    bool step_interrupts_enabled(uint32_t linear);
    // The board's bus (board_bus.cpp).
    uint8_t device_read(uint32_t address);
    void device_write(uint32_t address, uint8_t value);

    board::Board& board_;
    const Cpu cpu_;
    const bool strict_;
    RealModeRam ram_;
    uc_struct* uc_ = nullptr;
    bool broken_ = false;  // Unicorn aborted: its engine is not to be touched again
    SoftwareInterrupts* served_ = nullptr;
    PortIo* ports_ = nullptr;
    RunClock* clock_ = nullptr;
    RunResult result_;

    X86Decoder decoder_;
    RunFigures figures_;
    CodeGuard guard_;
    OlderCpu older_;
    std::unique_ptr<SegmentLimits> limits_;  // when strict

    // One instruction at a time (an older CPU, a clock, strict, or the last
    // instructions before the budget), or one block at a time.
    bool stepping_ = false;
    bool restart_ = false;      // stopped to go on stepping
    bool translated_ = false;   // Unicorn has translated code
    // Stepping: IF as the latest instruction began, and whether that
    // instruction may change it (CLI, STI, POPF, IRET): EFLAGS is read
    // again only then.
    bool step_if_ = true;
    bool flags_stale_ = true;
    std::string refused_;       // why the code where a translation starts cannot run
    uint64_t fault_address_ = 0;  // of the last access to no memory
};

}  // namespace boardsim
