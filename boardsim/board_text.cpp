/*
 * Turns a board into the text that is shown to the user. describe_board builds it from the top
 * down: the flash with its command state and timing, a line for each sector, the battery RAM, then
 * the faults. The helpers reduce blocks of bytes to short phrases, trying the simplest description
 * first and falling back to counts. Everything works on const data and returns strings, so
 * describing a board does not change it.
 */
#include "board_text.h"

#include "fault_text.h"

#include <stdio.h>

#include <algorithm>
#include <array>

namespace boardsim {

namespace {

using board::FlashDevice;

// digits is a minimum width: a larger value is printed in full, not cut. The buffer holds up to 15
// characters, enough for the 8 of a 32-bit value.
std::string hex(uint32_t value, int digits)
{
    char text[16];
    snprintf(text, sizeof text, "%0*x", digits, (unsigned)value);
    return text;
}

// The end is inclusive, hence the - 1: first 0x30000 with size 0xf000 gives "30000-3efff". A size
// of 0 would give an end before the start.
std::string range(uint32_t first, uint32_t size)
{
    return hex(first, 5) + "-" + hex(first + size - 1, 5);
}

// "erased", "all aa", or empty where the bytes differ.
std::string uniform(const uint8_t* bytes, uint32_t size)
{
    // bytes[0] is the reference for the comparison and is read again below, so size must be at
    // least 1.
    if (!std::all_of(bytes, bytes + size, [&](uint8_t b) { return b == bytes[0]; }))
        return "";
    return bytes[0] == 0xFF ? "erased" : "all " + hex(bytes[0], 2);
}

// bytes points at the sector's own first byte; first is its address on the bus and is used only
// for the text.
std::string describe_sector(const uint8_t* bytes, uint32_t first)
{
    const uint32_t half = board::SECTOR_SIZE / 2;
    std::string whole = uniform(bytes, board::SECTOR_SIZE);
    if (!whole.empty())
        return whole;
    std::string lower = uniform(bytes, half);
    std::string upper = uniform(bytes + half, half);
    // Two uniform halves must differ here, or the whole sector would have been uniform. If just
    // one half is uniform, the count below is given instead.
    if (!lower.empty() && !upper.empty())
        return "mixed: " + range(first, half) + " " + lower + ", " + range(first + half, half) +
               " " + upper;
    auto erased = std::count(bytes, bytes + board::SECTOR_SIZE, 0xFF);
    return "mixed: " + std::to_string(erased) + " of " + std::to_string(board::SECTOR_SIZE) +
           " bytes erased";
}

std::string describe_battery(const std::vector<uint8_t>& battery)
{
    std::array<uint32_t, 256> counts{};
    for (uint8_t b : battery)
        ++counts[b];
    auto most = std::max_element(counts.begin(), counts.end()) - counts.begin();
    // An empty battery also ends here, as "all 00": every count is 0, so the first entry is the
    // maximum and equals the size.
    if (counts[most] == battery.size())
        return "all " + hex((uint32_t)most, 2);
    // Exactly half is still "mixed": of 10 bytes, a count of 5 stops here (10 <= 10), while 6 goes
    // on (12 > 10).
    if (counts[most] * 2 <= battery.size())
        return "mixed: no byte value in more than half of it";
    // This finds a byte, since a battery of one value has already returned.
    auto other = std::find_if(battery.begin(), battery.end(), [&](uint8_t b) { return b != most; });
    return hex((uint32_t)most, 2) + " in " + std::to_string(counts[most]) + " of " +
           std::to_string(battery.size()) + " bytes; first other byte at " +
           hex(board::BATTERY_BASE + (uint32_t)(other - battery.begin()), 5);
}

// A timed part keeps the time its operation has left (the board clock
// starts at 0 with each run).
std::string time_left(const FlashDevice& flash)
{
    if (!flash.timer.timed() || flash.faults.never_finishes)
        return "";
    return ", " + board::format_time(flash.command_state().ends_at_ps) + " left";
}

std::string describe_command_state(const FlashDevice& flash)
{
    const FlashDevice::CommandState& m = flash.command_state();
    // target is an offset into the flash, so the base is added to name a bus address. Only the
    // programming and erasing texts use it.
    std::string where = hex(board::FLASH_BASE + m.target, 5);
    switch (m.state) {
    case FlashDevice::State::Read:
        return "read mode";
    case FlashDevice::State::Programming:
        return m.timed_out ? "timed out programming " + where + " (DQ5), until reset"
                           : "busy programming " + where + time_left(flash);
    case FlashDevice::State::Erasing:
        return m.timed_out ? "timed out erasing " + where + " (DQ5), until reset"
                           : "busy erasing " + where + time_left(flash);
    case FlashDevice::State::Autoselect:
        return "in autoselect (reads the identifier codes) until reset";
    default:
        return "inside a command sequence";
    }
}

}  // namespace

std::string window_text(const board::AddressRange& window)
{
    return range(window.first, window.size);
}

std::string describe_board(const board::Board& b)
{
    const FlashDevice& flash = b.flash;
    std::string text;
    if (b.flash_fitted) {
        text += "flash " + window_text(board::FLASH_WINDOW) + ": " +
                describe_command_state(flash) + "; ";
        // A null profile means the board's operations are measured in status reads, not in time.
        if (const board::PartProfile* part = flash.timer.profile)
            text += std::string("part ") + part->name + " (" + part->summary +
                    ", DQ5 at twice the maximum), times " + board::corner_name(flash.timer.corner) +
                    "\n";
        else
            text += "an operation takes " + std::to_string(flash.timing.program_reads) +
                    " (program), " + std::to_string(flash.timing.erase_reads) +
                    " (erase) status reads, " + std::to_string(flash.timing.timeout_reads) +
                    " before a failing program times out\n";
    } else {
        text += "flash " + window_text(board::FLASH_WINDOW) +
                ": no part fitted (open bus); the cells below are the part's if it is refitted\n";
    }
    for (uint32_t sector = 0; sector < board::SECTOR_COUNT; ++sector) {
        uint32_t first = board::FLASH_BASE + sector * board::SECTOR_SIZE;
        // The cells are indexed by offset from the start of the flash, not by bus address, while
        // erase_cycles goes by sector number.
        text += "  sector " + range(first, board::SECTOR_SIZE) + ": " +
                describe_sector(flash.cells().data() + sector * board::SECTOR_SIZE, first) +
                " (erase cycles: " + std::to_string(flash.erase_cycles[sector]) + ")\n";
    }
    text += "battery RAM " + window_text(board::BATTERY_WINDOW) + ": " +
            describe_battery(b.battery) + "\n";
    std::vector<std::string> faults = describe_faults(b);
    if (faults.empty()) {
        text += "faults: none\n";
    } else {
        text += "faults:\n";
        for (const auto& fault : faults)
            text += "  " + fault + "\n";
    }
    return text;
}

// Keeps the order of b.faults(); an empty result is what describe_board prints as "none".
std::vector<std::string> describe_faults(const board::Board& b)
{
    std::vector<std::string> lines;
    for (const auto& fault : b.faults())
        lines.push_back(board::fault_words(fault));
    return lines;
}

}  // namespace boardsim
