// The faults a board can carry, as `boardsim fault add` names them, and
// the rules of the model that say which it can take: the board, the image
// loader and the fault words all ask here.
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "address_map.h"
#include "battery_cells.h"
#include "flash_device.h"
#include "wiring.h"

namespace board {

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

// "stuck-cell", "bad-read": the kind as a message names it.
const char* fault_kind_word(Fault::Kind kind);

// The model's rules for what a board holds, as only a run can leave it:
// each says what breaks it ("two stuck cells at 90010"), empty where it
// holds. The image loader asks them of every board it reads, so that no
// run starts from a board no run could have left.
//  - a timing of at least one status read an operation;
std::string timing_refusal(const DeviceTiming& timing);
//  - a command state the part can be in: its target in the flash, its
//    reads and time left within what the timing and the part give;
std::string command_state_refusal(const FlashDevice& flash);
//  - stuck cells in the flash, one at an address;
std::string stuck_cells_refusal(const DeviceFaults& faults);
//  - bad reads the board takes (fault_refusal), one at an address;
std::string bad_reads_refusal(const std::vector<BadRead>& bad_reads);
//  - wiring faults the board takes, one on a line;
std::string wiring_faults_refusal(const std::vector<LineFault>& lines);
//  - battery cell faults the board takes, one at a place.
std::string cell_faults_refusal(const std::vector<CellFault>& faults);

}  // namespace board
