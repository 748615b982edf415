// The simulated board: the 1 MB real-mode address space with what is wired
// into it, the CPU's interrupt flag as the bus sees it, and an access trace.
//
// Address map (20 bits; a linear address above 0xFFFFF wraps, as with A20
// off):
//   0x00000-0x2FFFF  plain RAM
//   0x30000-0x3EFFF  battery-backed RAM (the retention window)
//   0x3F000-0x7FFFF  plain RAM
//   0x80000-0xBFFFF  the JEDEC flash part (open bus if none is fitted)
//   0xC0000-0xFFFFF  open bus: reads 0xFF, writes go nowhere
// Plain RAM does not survive a power cycle; battery RAM does while the
// battery is good.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "battery_cells.h"
#include "board_clock.h"
#include "flash_device.h"
#include "wiring.h"

namespace board {

class VcdWriter;

constexpr uint32_t ADDRESS_SPACE = 0x100000;
constexpr uint32_t FLASH_BASE = 0x80000;
constexpr uint32_t BATTERY_BASE = 0x30000;
constexpr uint32_t BATTERY_SIZE = 0xF000;
constexpr uint32_t RAM_TOP = FLASH_BASE;
constexpr uint8_t OPEN_BUS = 0xFF;

// A window of the address map: every "is this address in the flash (the
// battery RAM, the address space)" is asked of one of these.
struct AddressRange {
    uint32_t first;
    uint32_t size;

    constexpr bool contains(uint32_t address) const { return address - first < size; }
    // An offset from first that falls inside (image fields are offsets).
    constexpr bool holds_offset(uint32_t offset) const { return offset < size; }
    constexpr uint32_t last() const { return first + size - 1; }
    constexpr uint32_t offset(uint32_t address) const { return address - first; }
};

constexpr AddressRange WHOLE_BUS{0, ADDRESS_SPACE};
constexpr AddressRange FLASH_WINDOW{FLASH_BASE, FLASH_SIZE};
constexpr AddressRange BATTERY_WINDOW{BATTERY_BASE, BATTERY_SIZE};

struct Access {
    uint32_t address;  // linear, 20 bits
    uint8_t value;
    bool write;
    bool interrupts_enabled;

    bool operator==(const Access& other) const
    {
        return address == other.address && value == other.value &&
               write == other.write && interrupts_enabled == other.interrupts_enabled;
    }
};

// Receives every bus access in order.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void record(const Access& access) = 0;
};

// A byte whose bus read comes back with bits flipped, whatever is behind it.
struct BadRead {
    uint32_t address;
    uint8_t flip;
};

// The most stuck cells, and the most bad reads, a board can carry.
constexpr uint32_t MAX_FAULTS = 0x10000;

// One fault of the board, as `boardsim fault add` names it.
struct Fault {
    enum class Kind : uint8_t {
        NoDevice, NeverFinishes, IgnoreCommands, StuckCell, BadRead, Line,
        // The battery RAM's cells (battery_cells.h): a stuck or transition
        // bit, a coupling, a decoder fault, a flaky bit.
        CellBit, Coupling, Decoder, Flaky
    };
    Kind kind;
    uint32_t address = 0;  // linear: the stuck cell, the bad byte, or the sector's base
    uint8_t value = 0;     // stuck cell: what it holds; bad read: the bits that read inverted
    LineFault line{};      // a wiring fault (wiring.h)
    CellFault cell{};      // a battery cell fault: chip offsets (battery_cells.h)
};

// A fault the board cannot take; said so that the user can act on it.
class FaultError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The window a fault of this kind has its address in (none: the kind has
// no address, and an empty window).
AddressRange fault_window(Fault::Kind kind);
// What keeps the board from carrying fault, said of the fault ("is
// outside the flash", "flips no bit"); empty where nothing does. The
// board, the image loader and the fault words all ask this.
std::string fault_refusal(const Fault& fault);
// The four kinds of a battery cell fault, and the Fault of one.
bool is_cell_fault(Fault::Kind kind);
Fault cell_fault(const CellFault& cell);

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
    void note_flash_access(bool write, uint8_t value, bool was_busy);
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

// A small deterministic generator for seeded board contents.
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t next();
    uint8_t next_byte() { return (uint8_t)(next() >> 56); }

private:
    uint64_t state_;
};

}  // namespace board
