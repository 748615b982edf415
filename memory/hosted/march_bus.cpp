/*
 * Runs the device test's element loops over the attached bus, keeps the window's copy in a host
 * vector, and serves the console and command tail from standard input and a stored string. The
 * element loops use the segment bus_select last set, while the copy's loops are given the device
 * segment. bus_copy_memory must come before saving, comparing or restoring.
 */
#include "march_bus.h"

#include <poll.h>
#include <unistd.h>

#include <vector>

#include "hosted_bus.h"

namespace {

std::vector<uint8_t> copy_bytes;
// While this is false, save and restore touch neither the device nor copy_bytes.
bool copy_given = false;
bool input_ended = false;
std::string tail;

// The segment DOS gives the first block after a .COM's own 64 KB at 0800h
// (its memory block's header takes a paragraph).
const uint16_t COPY_SEGMENT = 0x1801;

}  // namespace

bool bus_march_up(uint16_t& at, uint16_t blocks, uint8_t expect, uint8_t write, uint8_t& bits)
{
    for (; blocks; --blocks, at = (uint16_t)(at + MARCH_BLOCK))
        for (uint16_t k = 0; k < MARCH_BLOCK; ++k) {
            bits = (uint8_t)(bus_read_at((uint16_t)(at + k)) ^ expect);
            if (bits) {
                // at becomes the failing cell's own offset, and the return comes before the write,
                // so the cell is left as it was read.
                at = (uint16_t)(at + k);
                return true;
            }
            bus_write_at((uint16_t)(at + k), write);
        }
    return false;
}

bool bus_march_down(uint16_t& at, uint16_t blocks, uint8_t expect, uint8_t write, uint8_t& bits)
{
    // k is tested before it is decremented, so it runs from MARCH_BLOCK - 1 to 0 within each
    // block.
    for (; blocks; --blocks, at = (uint16_t)(at - MARCH_BLOCK))
        for (uint16_t k = MARCH_BLOCK; k-- > 0;) {
            bits = (uint8_t)(bus_read_at((uint16_t)(at + k)) ^ expect);
            if (bits) {
                at = (uint16_t)(at + k);
                return true;
            }
            bus_write_at((uint16_t)(at + k), write);
        }
    return false;
}

bool bus_march_read_up(uint16_t& at, uint16_t blocks, uint8_t expect, uint8_t& bits)
{
    for (; blocks; --blocks, at = (uint16_t)(at + MARCH_BLOCK))
        for (uint16_t k = 0; k < MARCH_BLOCK; ++k) {
            bits = (uint8_t)(bus_read_at((uint16_t)(at + k)) ^ expect);
            if (bits) {
                at = (uint16_t)(at + k);
                return true;
            }
        }
    return false;
}

void bus_march_write_up(uint16_t at, uint16_t blocks, uint8_t write)
{
    for (; blocks; --blocks, at = (uint16_t)(at + MARCH_BLOCK))
        for (uint16_t k = 0; k < MARCH_BLOCK; ++k)
            bus_write_at((uint16_t)(at + k), write);
}

uint16_t bus_copy_memory(uint16_t paragraphs, uint16_t& largest)
{
    // 0xF00 paragraphs make 0xF000 bytes, zero until bus_save_window fills them.
    copy_bytes.assign((size_t)paragraphs * 16, 0);
    copy_given = true;
    largest = paragraphs;
    return COPY_SEGMENT;
}

void bus_free_copy_memory(uint16_t)
{
    copy_bytes.clear();
    copy_given = false;
}

void bus_save_window(uint16_t device_segment, uint16_t, uint16_t count)
{
    // copy_bytes is indexed directly, so count must stay within the size asked of bus_copy_memory.
    for (uint16_t k = 0; k < count && copy_given; ++k)
        copy_bytes[k] = bus_read(device_segment, k);
}

void bus_restore_window(uint16_t device_segment, uint16_t, uint16_t count)
{
    for (uint16_t k = 0; k < count && copy_given; ++k)
        bus_write(device_segment, k, copy_bytes[k]);
}

uint16_t bus_compare_window(uint16_t device_segment, uint16_t, uint16_t at, uint16_t count,
                            bool& differs)
{
    differs = false;
    // at moves on past a byte that differs too: a difference at offset 5 returns 6. A count of 0
    // reads nothing and returns at unchanged.
    for (; count && !differs; --count, ++at)
        differs = bus_read(device_segment, at) != copy_bytes[at];
    return at;
}

bool bus_key_pressed()
{
    if (input_ended)
        return false;
    // The timeout of 0 makes poll return at once, so a test can ask between steps without waiting
    // for a key.
    struct pollfd in = {0, POLLIN, 0};
    if (poll(&in, 1, 0) != 1)
        return false;
    char byte;
    // read takes one byte past stdio, whose buffer could hold input that poll does not see. At end
    // of input read gives 0.
    if (read(0, &byte, 1) == 1)
        return true;
    input_ended = true;  // its end, or nothing to read there
    return false;
}

void attach_command_tail(const std::string& text)
{
    tail = text;
}

const char* bus_command_tail(uint16_t& length)
{
    length = (uint16_t)tail.size();
    // Points into tail, so it holds only until the next attach_command_tail.
    return tail.c_str();
}

uint8_t bus_copy_byte(uint16_t, uint16_t offset)
{
    // Offsets beyond the copy, or any offset once it is freed, give 0.
    return offset < copy_bytes.size() ? copy_bytes[offset] : 0;
}
