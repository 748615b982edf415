// The emulated x86's engine and memory map: Unicorn in 16-bit mode, with
// its own RAM below the board's bus, every address from there to 1 MB
// wired to the simulated board (board_bus.cpp), and the 64 KB past 1 MB
// the RAM from 0 again (A20 off); plain memory as the loader and DOS see
// it.
#include "emulated_cpu.h"

#include "unicorn_calls.h"

namespace boardsim {

EmulatedCpu::EmulatedCpu(board::Board& board, uint64_t instruction_budget, Cpu cpu, bool strict)
    : board_(board), cpu_(cpu), strict_(strict), figures_(ram_, instruction_budget),
      guard_(ram_, decoder_, cpu), older_(ram_, cpu)
{
    // The 8086 and 80186 wrap an offset past FFFFh; the 80286 and 80386
    // fault.
    if (strict && cpu >= Cpu::i80286)
        limits_ = std::make_unique<SegmentLimits>(ram_, decoder_);
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "starting the emulator");
    // Code in RAM is not executable to Unicorn: every fetch it makes to
    // translate comes to on_fetch first.
    check(uc_mem_map_ptr(uc_, 0, RAM_SIZE, UC_PROT_READ | UC_PROT_WRITE, ram_.data()), "mapping RAM");
    check(uc_mmio_map(uc_, BOARD_FROM, board::ADDRESS_SPACE - BOARD_FROM, mmio_read, this,
                      mmio_write, this),
          "wiring the board");
    check(uc_mem_map_ptr(uc_, board::ADDRESS_SPACE, WRAP_SIZE, UC_PROT_READ | UC_PROT_WRITE,
                         ram_.data()),
          "wrapping the address space");
    check(uc_ctl_exits_enable(uc_), "enabling exits");
}

EmulatedCpu::~EmulatedCpu()
{
    if (uc_ && !broken_)
        uc_close(uc_);
}

void EmulatedCpu::write_memory(uint32_t linear, const void* bytes, size_t size)
{
    check(uc_mem_write(uc_, linear, bytes, size), "writing memory");
}

uint8_t EmulatedCpu::read_byte(uint32_t linear)
{
    if (const uint8_t* byte = ram_.at(linear))
        return *byte;
    uint8_t value = 0;
    uc_mem_read(uc_, linear, &value, 1);
    return value;
}

}  // namespace boardsim
