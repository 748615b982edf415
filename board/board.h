// The simulated board: the 1 MB real-mode address space with what is wired
// into it, the CPU's interrupt flag as the bus sees it, and an access trace.
//
// The address map and its windows are address_map.h's; every window
// check here goes through them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "address_map.h"
#include "battery_cells.h"
#include "board_clock.h"
#include "bus_cycle.h"
#include "faults.h"
#include "flash_device.h"
#include "split_mix64.h"
#include "wiring.h"

namespace board {

class VcdWriter;

// Receives every bus access in order.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void record(const Access& access) = 0;
};

class Board {
public:
    // A board as it leaves the factory: flash and battery RAM hold
    // pseudo-random bytes from seed (the flash is not erased), plain RAM 0.
    explicit Board(uint64_t seed = 1);

    uint8_t read(uint32_t address);
    void write(uint32_t address, uint8_t value);

    bool interrupts_enabled() const { return interrupts_enabled_; }
    void set_interrupts_enabled(bool enabled) { interrupts_enabled_ = enabled; }

    // nullptr: no trace. The sink must outlive its use.
    void set_trace(TraceSink* sink) { trace_ = sink; }
    // nullptr: no waveform. The writer must outlive its use.
    void set_waveform(VcdWriter* vcd) { vcd_ = vcd; }
    VcdWriter* waveform() const { return vcd_; }

    // Where each bus cycle falls in time (board_clock.h).
    BoardClock clock;
    // How long the part has been busy with a program or erase in this run,
    // up to the board clock's now: the time a driver waits on the flash.
    uint64_t flash_busy_ps() const
    {
        return busy_ps_ + (flash_fitted && flash.busy() ? clock.now_ps() - busy_since_ps_ : 0);
    }

    FlashDevice flash;
    bool flash_fitted = true;
    std::vector<uint8_t> battery;  // BATTERY_SIZE bytes
    std::vector<BadRead> bad_reads;
    // The traces between the CPU's bus and the two chips (wiring.h).
    Wiring wiring;
    // The battery RAM's cell faults, behind the wiring (battery_cells.h).
    BatteryCells cells;

    // Gives the board a fault. A stuck cell holds its value from now on,
    // so the cell is set to it, and it replaces an earlier stuck cell at
    // that address; a bad read replaces an earlier one at its address; an
    // ignore-commands address may be anywhere in its sector. Throws
    // FaultError for an address where that kind cannot be, a bad read that
    // flips no bit, or a list already holding MAX_FAULTS.
    void add_fault(const Fault& fault);
    // Every fault, in the order `boardsim fault list` gives them: no-device,
    // never-finishes, ignore-commands by sector, stuck cells, bad reads,
    // wiring faults.
    std::vector<Fault> faults() const;
    // Takes every fault off and refits the part; the cells stay as they are.
    void clear_faults();

    // The part is inside a command sequence or busy: the bus cycles a
    // driver must make with interrupts masked.
    bool flash_in_command() const { return flash_fitted && !flash.in_read_mode(); }
    // Flash accesses made with interrupts enabled inside a command: from
    // the cycle that takes the part out of read mode to the end of the
    // wait on it, when the part is back in read mode or has been given
    // the reset command 0xF0 while busy (a driver that gave up on it then
    // goes on as if the part were free: what it reads after is not a
    // command's). Since this Board was made (not kept in the image).
    uint64_t unmasked_command_accesses() const { return unmasked_command_accesses_; }

    // Switch off and on. Plain RAM is lost; the battery window is kept,
    // except the bytes of the ranges in lost (linear addresses; those
    // outside the window are not battery RAM), which come back as seeded
    // random bytes different from what they held. The flash returns to read
    // mode. Gives how many battery bytes were lost.
    struct Range {
        uint32_t first;
        uint32_t last;
    };
    size_t power_cycle(const std::vector<Range>& lost, uint64_t seed);

private:
    uint8_t decode_read(uint32_t address);
    void decode_write(uint32_t address, uint8_t value);
    uint8_t& battery_cell(uint32_t cell);
    uint8_t wired_read(Chip chip, uint32_t offset);
    void wired_write(Chip chip, uint32_t offset, uint8_t value);
    bool is_fitted_flash(uint32_t address) const
    {
        return flash_fitted && FLASH_WINDOW.contains(address);
    }
    void note_flash_access(bool write, uint32_t address, uint8_t value, bool was_busy);
    bool keeps_time() const;
    template <bool timed>
    uint8_t bus_read(uint32_t address);
    template <bool timed>
    void bus_write(uint32_t address, uint8_t value);
    void note_busy(bool was_busy, uint64_t at_ps);
    void record_cycle(const struct PartPins& before, const BusCycleTimes& t, const Access& access);
    uint8_t bad_read_flip(uint32_t address);

    // The bits bad_reads flips, by address (ADDRESS_SPACE bytes), so that
    // a read costs the same however many bad reads there are: made at the
    // first read after the list changed (add_fault, clear_faults, or its
    // storage or length changed), empty while there are none.
    std::vector<uint8_t> read_flips_;
    const BadRead* flips_made_of_ = nullptr;
    size_t flips_made_count_ = 0;

    std::vector<uint8_t> ram_;  // plain RAM below RAM_TOP (the battery window unused)
    bool interrupts_enabled_ = true;
    TraceSink* trace_ = nullptr;
    VcdWriter* vcd_ = nullptr;
    uint64_t busy_ps_ = 0;
    uint64_t busy_since_ps_ = 0;  // a part busy when the run starts: since 0
    uint64_t unmasked_command_accesses_ = 0;
    bool command_open_ = false;  // a command begun and its wait not ended
    uint8_t bus_held_ = 0;       // the last byte on the CPU's side of the data bus
};

}  // namespace board
