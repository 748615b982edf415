// The x86 of the emulated board (Unicorn, real mode): its memory map, the
// hooks that wire the bus above the program's memory to the simulated
// board, and the figures of a run.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "board.h"
#include "emulator.h"

struct uc_struct;

namespace boardsim {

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
    // the program's segment); every address from there up is the board.
    static constexpr uint32_t RAM_SIZE = 0x20000;
    static constexpr uint32_t BOARD_FROM = RAM_SIZE;

    EmulatedCpu(board::Board& board, uint64_t instruction_budget, Cpu cpu);
    ~EmulatedCpu();
    EmulatedCpu(const EmulatedCpu&) = delete;
    EmulatedCpu& operator=(const EmulatedCpu&) = delete;

    void set_software_interrupts(SoftwareInterrupts* served) { served_ = served; }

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
    static uint64_t mmio_read(uc_struct*, uint64_t offset, unsigned size, void* self);
    static void mmio_write(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* self);
    static void on_code(uc_struct*, uint64_t address, uint32_t size, void* self);
    static void on_interrupt(uc_struct*, uint32_t vector, void* self);
    static bool on_invalid(uc_struct*, void* self);

    bool older_cpu_step(uint32_t address);
    uint8_t* ram_at(uint32_t linear);
    uint8_t device_read(uint32_t address);
    void device_write(uint32_t address, uint8_t value);

    board::Board& board_;
    const uint64_t budget_;
    const Cpu cpu_;
    std::vector<uint8_t> ram_;
    bool pushf_done_ = false;  // an older CPU's PUSHF just ran
    uc_struct* uc_ = nullptr;
    SoftwareInterrupts* served_ = nullptr;
    RunResult result_;
    uint64_t masked_instructions_ = 0;
    uint64_t masked_accesses_ = 0;
};

}  // namespace boardsim
