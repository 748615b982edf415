// A 5 V 8-bit JEDEC NOR flash part of 256 KB in four 64 KB sectors, as its
// datasheet describes it to a driver:
//  - command cycles are decoded on A14..A0 only (0x5555, 0x2AAA), so the
//    higher address bits are don't-care; a cycle that does not fit the
//    command in progress returns the part to read mode;
//  - programming can only pull bits to zero (stored = old AND data); an
//    erase sets its sector to 0xFF, and only once it has finished;
//  - while busy every read returns status: DQ7 the complement of the data's
//    bit 7 (program) or 0 (erase), DQ6 toggling on each read, DQ3 set while
//    erasing, DQ2 toggling on reads inside the erasing sector, DQ5 once the
//    internal limit is exceeded; a timed-out part keeps showing status until
//    it is given the reset command 0xF0;
//  - autoselect (0x90 after the unlock cycles) reads the identifier codes
//    on A1..A0 instead of the array: 0 the manufacturer, 1 the device, 2
//    whether the sector A17..A16 name is protected (01; a sector that
//    ignores program and erase commands is one), 3 reads 00; the reset
//    command 0xF0 ends it, and every other write is ignored meanwhile;
//  - time is counted in status reads: an operation finishes after a set
//    number of them, never at once; or, for a part with datasheet timings
//    (part_profile.h), on the board clock: an operation ends its time after
//    the cycle that started it, and the first access from then on finds
//    the part ready (or timed out).
#pragma once

#include <stdint.h>

#include <array>
#include <vector>

#include "address_map.h"
#include "part_profile.h"

namespace board {

constexpr uint32_t SECTOR_SIZE = 0x10000;
constexpr uint32_t SECTOR_COUNT = FLASH_SIZE / SECTOR_SIZE;

// The command decoder, the one on the board: what a write cycle is to the
// part, by the address bits it decodes (A14..A0: a linear address and a
// device offset decode alike, the flash window starting on a multiple of
// 32 KB) and the data. Which step of a command the part takes it for
// depends on the state it is in (FlashDevice::write); a waveform names
// the cycles with it too.
constexpr uint32_t UNLOCK_ADDRESS_1 = 0x5555;
constexpr uint32_t UNLOCK_ADDRESS_2 = 0x2AAA;
enum class CommandCycle : uint8_t {
    FirstUnlock,   // AA at 5555
    SecondUnlock,  // 55 at 2AAA
    ProgramSetup,  // A0 at 5555: the next write is the data
    EraseSetup,    // 80 at 5555
    Autoselect,    // 90 at 5555
    SectorErase,   // 30 anywhere: in the sector to erase
    Reset,         // F0 anywhere
    Other,
};
CommandCycle command_cycle(uint32_t address, uint8_t value);

// What the part on the status-read model (no part profile) answers to
// autoselect.
constexpr uint8_t MODEL_MANUFACTURER_CODE = 0x01;
constexpr uint8_t MODEL_DEVICE_CODE = 0xA4;

// How many status reads an operation takes. Part of the board image.
struct DeviceTiming {
    uint32_t program_reads = 3;   // status reads before a byte program finishes
    uint32_t erase_reads = 40;    // status reads before a sector erase finishes
    uint32_t timeout_reads = 12;  // status reads before a failing program raises DQ5
};

// What is wrong with the part itself (the bus faults live in Board).
struct DeviceFaults {
    struct StuckCell {
        uint32_t offset;  // device offset, 0 .. FLASH_SIZE-1
        uint8_t value;    // what the cell holds, whatever it is told
    };
    std::vector<StuckCell> stuck_cells;
    std::array<bool, SECTOR_COUNT> ignores_commands{};  // per sector
    bool never_finishes = false;  // busy forever, DQ5 never rises
};

class FlashDevice {
public:
    FlashDevice();

    // A bus cycle at a device offset (0 .. FLASH_SIZE-1).
    uint8_t read(uint32_t offset);
    void write(uint32_t offset, uint8_t value);

    // The cells, as the part holds them (no command decoding, no faults).
    std::vector<uint8_t>& cells() { return cells_; }
    const std::vector<uint8_t>& cells() const { return cells_; }

    DeviceTiming timing;
    DeviceFaults faults;
    // Datasheet timings; without a profile, time is counted in status reads.
    PartTimer timer;
    // The board clock at the end of the bus cycle being made (the board sets
    // it): the moment a JEDEC part latches a write or drives a read.
    uint64_t now_ps = 0;

    // A cell sticks at value from now on: it holds value at once, and
    // replaces an earlier stuck cell at the same offset.
    void stick_cell(uint32_t offset, uint8_t value);

    // Completed and failed erases per sector, as a wear counter.
    std::array<uint32_t, SECTOR_COUNT> erase_cycles{};

    // The command state: what the part is doing between bus
    // cycles. Kept in the board image, since the part keeps it between
    // programs while the board stays on.
    enum class State : uint8_t {
        Read,
        Unlock1,        // AA at 5555 seen
        Unlock2,        // 55 at 2AAA seen
        ProgramSetup,   // A0 at 5555: the next write is the data
        EraseSetup,     // 80 at 5555
        EraseUnlock1,   // AA at 5555 after 80
        EraseUnlock2,   // 55 at 2AAA after 80: the next write picks the sector
        Programming,
        Erasing,
        Autoselect,     // 90 at 5555: reads give the identifier codes until F0
        Last = Autoselect,
    };
    struct CommandState {
        State state = State::Read;
        uint32_t target = 0;      // program: the byte; erase: the sector base
        uint8_t data = 0;         // program: the data byte
        bool will_fail = false;   // the operation cannot verify and will time out
        uint32_t reads_left = 0;  // status reads until it finishes or times out
        uint64_t ends_at_ps = 0;  // timed part: when it finishes or times out
        bool timed_out = false;   // DQ5 raised; held until reset
        bool dq6 = false;
        bool dq2 = false;
    };
    const CommandState& command_state() const { return m_; }
    void restore(const CommandState& state) { m_ = state; }

    // The identifier codes autoselect gives: the part profile's, or the
    // status-read model's own.
    uint8_t manufacturer_code() const;
    uint8_t device_code() const;

    bool in_read_mode() const { return m_.state == State::Read; }
    // Running an embedded algorithm (or timed out in one): RY/BY# low.
    bool busy() const { return m_.state == State::Programming || m_.state == State::Erasing; }

    // What a power cycle does to the command state machine: back to read mode.
    void power_on();

private:
    void take_while_busy(uint8_t value);
    void start_program(uint32_t offset, uint8_t data);
    void start_erase(uint32_t sector);
    void finish();
    void settle();
    uint8_t status(uint32_t offset);
    bool sector_ignores(uint32_t offset) const;
    const DeviceFaults::StuckCell* stuck_at(uint32_t offset) const;
    // What a program of data leaves in the cell at offset: the one rule
    // the start (will it verify?) and the end of a program both ask.
    uint8_t programmed(uint32_t offset, uint8_t data) const;

    std::vector<uint8_t> cells_;
    CommandState m_;
};

}  // namespace board
