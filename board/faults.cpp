/*
 * Decides which faults and which saved flash state the board accepts, and maps each kind of fault
 * to the addresses it may name. The refusal functions share one convention: an empty string means
 * accepted, other text says why not. Those for one fault return a phrase that the caller puts
 * after an address or value, while those for a list or a state return a whole message. The list
 * checks test each entry alone before looking for two on the same place.
 */
#include "faults.h"

#include <stdio.h>

#include <algorithm>
#include <utility>

namespace board {

// The size also tells whether a kind takes an address at all: {0, 0} makes parse_plain expect none
// and fault_refusal skip the range test.
AddressRange fault_window(Fault::Kind kind)
{
    switch (kind) {
    case Fault::Kind::IgnoreCommands:
    case Fault::Kind::StuckCell:
        return FLASH_WINDOW;
    case Fault::Kind::BadRead:
        return WHOLE_BUS;
    case Fault::Kind::CellBit:
    case Fault::Kind::Coupling:
    case Fault::Kind::Decoder:
    case Fault::Kind::Flaky:
        return BATTERY_WINDOW;
    default:
        return {0, 0};
    }
}

bool is_cell_fault(Fault::Kind kind)
{
    return kind == Fault::Kind::CellBit || kind == Fault::Kind::Coupling ||
           kind == Fault::Kind::Decoder || kind == Fault::Kind::Flaky;
}

Fault cell_fault(const CellFault& cell)
{
    using K = CellFault::Kind;
    // The kind is derived from the cell, so the two cannot disagree; what is not coupling, decoder
    // or flaky becomes CellBit.
    Fault fault{cell.coupling()                ? Fault::Kind::Coupling
                : cell.decoder()               ? Fault::Kind::Decoder
                : cell.kind == K::Flaky        ? Fault::Kind::Flaky
                                               : Fault::Kind::CellBit};
    // The address is linear, while cell.cell stays an offset from the start of the battery RAM.
    fault.address = BATTERY_BASE + cell.cell;
    fault.cell = cell;
    return fault;
}

std::string fault_refusal(const Fault& fault)
{
    AddressRange window = fault_window(fault.kind);
    // Cell faults leave here, so the address test below sees only the flash or whole-bus window,
    // and its two phrases cover both.
    if (is_cell_fault(fault.kind))
        return cell_fault_refusal(fault.cell);
    if (window.size && !window.contains(fault.address))
        return window.first == FLASH_BASE ? "is outside the flash" : "is outside the address space";
    if (fault.kind == Fault::Kind::BadRead && fault.value == 0)
        return "flips no bit";
    if (fault.kind == Fault::Kind::Line)
        return line_fault_refusal(fault.line);
    return "";
}

const char* fault_kind_word(Fault::Kind kind)
{
    switch (kind) {
    case Fault::Kind::IgnoreCommands:
        return "ignore-commands";
    case Fault::Kind::StuckCell:
        return "stuck-cell";
    case Fault::Kind::Line:
        return "line";
    case Fault::Kind::CellBit:
        return "cell";
    case Fault::Kind::Coupling:
        return "coupling";
    case Fault::Kind::Decoder:
        return "decoder";
    case Fault::Kind::Flaky:
        return "flaky";
    default:
        return "bad-read";
    }
}

namespace {

std::string hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%05x", (unsigned)value);
    return text;
}

// The first of values that is there twice (sorted), if any.
bool twice(std::vector<uint32_t> values, uint32_t* found)
{
    // Sorting puts equal values side by side, where adjacent_find can see them. The vector is a
    // copy, so the caller's order survives, and the value found is the smallest repeated one.
    std::sort(values.begin(), values.end());
    auto at = std::adjacent_find(values.begin(), values.end());
    if (at == values.end())
        return false;
    *found = *at;
    return true;
}

}  // namespace

std::string timing_refusal(const DeviceTiming& t)
{
    const std::pair<uint32_t, const char*> timings[] = {
        {t.program_reads, "program"}, {t.erase_reads, "erase"}, {t.timeout_reads, "timeout"}};
    // Stops at the first zero, in the order program, erase, timeout.
    for (auto [reads, what] : timings)
        if (reads == 0)
            return std::string(what) + " timing is 0 status reads; an operation takes at least 1";
    return "";
}

std::string command_state_refusal(const FlashDevice& flash)
{
    using State = FlashDevice::State;
    const DeviceTiming& t = flash.timing;
    const FlashDevice::CommandState& m = flash.command_state();
    std::string target = "flash command target " + hex(m.target);
    // Tested first, since the later checks and messages take the target as an offset inside the
    // flash.
    if (!FLASH_WINDOW.holds_offset(m.target))
        return target + " is outside the flash";
    bool busy = m.state == State::Programming || m.state == State::Erasing;
    if (m.state == State::Erasing && m.target % SECTOR_SIZE != 0)
        return target + ": an erase runs from a sector's start";
    // The limit for an idle part is the largest of the three timings. A running operation gets its
    // own: with program_reads 4 and timeout_reads 10, a program bound to fail may have 10 reads
    // left, one bound to succeed only 4.
    uint32_t most = std::max({t.program_reads, t.erase_reads, t.timeout_reads});
    if (busy)
        most = m.state == State::Erasing ? t.erase_reads
               : m.will_fail             ? t.timeout_reads
                                         : t.program_reads;
    if (m.reads_left > most)
        return "flash command reads left " + std::to_string(m.reads_left) + " is more than the " +
               std::to_string(most) + " the timing gives";
    // The two tests together allow timed_out only on a running operation that was to fail and has
    // used up its reads.
    if (m.timed_out && !busy)
        return "flash command state: timed out, but no operation is running";
    if (m.timed_out && (!m.will_fail || m.reads_left != 0))
        return "flash command state: timed out, but the operation was to succeed or has reads left";
    // A timed part's time left: none on a part counted in status reads, and
    // never more than its operation's limit.
    uint64_t longest = 0;
    // The profile is read only when the part is timed. Otherwise, and for an idle or timed-out
    // part, the limit stays 0 and a nonzero ends_at_ps is refused.
    if (flash.timer.timed() && busy && !m.timed_out)
        longest = m.state == State::Erasing ? flash.timer.profile->erase.limit_ps
                                            : flash.timer.profile->program.limit_ps;
    if (m.ends_at_ps > longest)
        return "flash command time left " + std::to_string(m.ends_at_ps) + " ps is more than the " +
               std::to_string(longest) + " ps the part gives";
    return "";
}

std::string stuck_cells_refusal(const DeviceFaults& faults)
{
    std::vector<uint32_t> offsets;
    for (const auto& cell : faults.stuck_cells) {
        // Stuck cells are held as offsets into the flash; the message on duplicates adds
        // FLASH_BASE to show the linear address.
        if (!FLASH_WINDOW.holds_offset(cell.offset))
            return "stuck cell at offset " + hex(cell.offset) + " is outside the flash";
        offsets.push_back(cell.offset);
    }
    uint32_t offset = 0;
    if (twice(offsets, &offset))
        return "two stuck cells at " + hex(FLASH_BASE + offset);
    return "";
}

std::string bad_reads_refusal(const std::vector<BadRead>& bad_reads)
{
    std::vector<uint32_t> addresses;
    for (const auto& fault : bad_reads) {
        // Builds a Fault so that the window and "flips no bit" rules are the same ones that apply
        // to a single fault.
        std::string refusal = fault_refusal({Fault::Kind::BadRead, fault.address, fault.flip});
        if (!refusal.empty())
            return "bad read at " + hex(fault.address) + " " + refusal;
        addresses.push_back(fault.address);
    }
    uint32_t address = 0;
    // Only addresses are compared, so two bad reads at one address are refused even if they flip
    // different bits.
    if (twice(addresses, &address))
        return "two bad reads at " + hex(address);
    return "";
}

std::string wiring_faults_refusal(const std::vector<LineFault>& lines)
{
    for (size_t k = 0; k < lines.size(); ++k) {
        std::string refusal = line_fault_refusal(lines[k]);
        if (!refusal.empty())
            return "wiring fault: " + refusal;
        // Compares with earlier entries only, so each pair is seen once. The mode is left out:
        // stuck-0 and open on the same line still clash, and so does a short that names this line
        // first.
        for (size_t j = 0; j < k; ++j)
            if (lines[j].chip == lines[k].chip && lines[j].bus == lines[k].bus &&
                lines[j].line == lines[k].line)
                return "two wiring faults on " + line_name(lines[k].chip, lines[k].bus, lines[k].line);
    }
    return "";
}

std::string cell_faults_refusal(const std::vector<CellFault>& faults)
{
    for (size_t k = 0; k < faults.size(); ++k) {
        std::string refusal = cell_fault_refusal(faults[k]);
        if (!refusal.empty())
            return "battery cell fault at " + hex(BATTERY_BASE + faults[k].cell) + " " + refusal;
        // same_place decides what counts as a clash, so two faults may share a cell if it tells
        // them apart.
        for (size_t j = 0; j < k; ++j)
            if (faults[j].same_place(faults[k]))
                return "two battery cell faults at one place, " + hex(BATTERY_BASE + faults[k].cell);
    }
    return "";
}

}  // namespace board
