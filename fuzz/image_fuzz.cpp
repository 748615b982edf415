// libFuzzer target for the board image loader. An input is either a whole
// image, or (shorter than an image's flash and battery) the fields before
// the flash cells: the target then adds cells, battery RAM and a checksum
// that fits, so that mutations reach the fields rather than stop at the
// checksum. An image the loader takes must save to the same bytes, load
// again, and run on the model without fault.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "image.h"

namespace {

std::vector<uint8_t> whole_image(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> cells_and_battery = [] {
        std::vector<uint8_t> tail(board::FLASH_SIZE + board::BATTERY_SIZE);
        for (uint32_t k = 0; k < tail.size(); ++k)
            tail[k] = (uint8_t)(k * 7 + (k >> 9));
        return tail;
    }();
    std::vector<uint8_t> bytes(data, data + size);
    if (size >= cells_and_battery.size())
        return bytes;
    bytes.insert(bytes.end(), cells_and_battery.begin(), cells_and_battery.end());
    // A wired board's layout (versions 3 and 4) has the battery chip's top after
    // the battery RAM.
    if (size > 8 && (data[8] == 3 || data[8] == 4))
        bytes.insert(bytes.end(), board::BATTERY_CHIP_SIZE - board::BATTERY_TOP, 0x5A);
    uint32_t crc = board::image_checksum(bytes.data(), bytes.size());
    for (int k = 0; k < 4; ++k)
        bytes.push_back((uint8_t)(crc >> (8 * k)));
    return bytes;
}

// Drives the loaded board a little: what a run does first with it.
void exercise(board::Board& b)
{
    uint32_t target = board::FLASH_BASE + b.flash.command_state().target;
    for (int k = 0; k < 64 && b.flash_in_command(); ++k)
        b.read(target);
    for (uint32_t sector = 0; sector < board::SECTOR_COUNT; ++sector) {
        uint32_t base = board::FLASH_BASE + sector * board::SECTOR_SIZE;
        b.read(base);
        b.read(base + board::SECTOR_SIZE - 1);
    }
    for (const auto& fault : b.bad_reads)
        b.read(fault.address);
    b.write(board::FLASH_BASE, 0xF0);
    b.power_cycle({{board::BATTERY_BASE, board::BATTERY_BASE + 15}}, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes = whole_image(data, size);
    board::Board loaded;
    try {
        loaded = board::decode_image(bytes, "input");
    } catch (const board::ImageError&) {
        return 0;
    }
    std::vector<uint8_t> saved = board::encode_image(loaded);
    if (saved != bytes)
        abort();  // loaded, but saves to other bytes
    board::Board again = board::decode_image(saved, "saved");
    if (board::encode_image(again) != saved)
        abort();
    exercise(again);
    return 0;
}
