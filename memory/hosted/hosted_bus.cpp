/*
 * Carries the memory window's accesses to one attached HostBus. Every read and write, scans and
 * polls included, ends in bus_read or bus_write, which form the linear address and stop the
 * process if no bus is attached. attach_bus therefore comes first, and bus_select before the calls
 * that take only an offset, since they share the segment it stored.
 */
#include "hosted_bus.h"

#include <stdio.h>
#include <stdlib.h>

#include "memory.h"

namespace {

HostBus* attached = nullptr;
uint16_t selected = 0;  // the segment bus_select gave

// An access that no bus can take: the program was started without its
// board, so it cannot run.
[[noreturn]] void no_bus(const char* access)
{
    fflush(stdout);
    fprintf(stderr, "memory window: %s with no board attached to the bus\n", access);
    exit(STATUS_NOT_RUN);
}

HostBus& bus(const char* access, uint16_t segment, uint16_t offset)
{
    if (!attached) {
        char what[40];
        snprintf(what, sizeof what, "%s at %04x:%04x", access, segment, offset);
        no_bus(what);
    }
    return *attached;
}

HostBus& bus(const char* access)
{
    if (!attached)
        no_bus(access);
    return *attached;
}

// base + index as the board's CPU forms an offset; past the end of the
// segment it faults instead of reaching a byte, so the program stops here.
uint16_t indexed(const char* access, uint32_t base, int32_t index)
{
    // A negative index wraps modulo 2^32 and lands below base: 0x10000 with -1 gives 0xFFFF, while
    // 0 with -1 gives 0xFFFFFFFF and stops.
    uint32_t offset = base + (uint32_t)index;
    if (offset > 0xFFFF) {
        fflush(stdout);
        fprintf(stderr, "memory window: %s at %04x:%x, past the end of the segment\n",
                access, selected, (unsigned)offset);
        abort();
    }
    return (uint16_t)offset;
}

// Real mode: physical = segment * 16 + offset.
uint32_t linear(uint16_t segment, uint16_t offset)
{
    return ((uint32_t)segment << 4) + offset;
}

}  // namespace

void attach_bus(HostBus* bus)
{
    attached = bus;
}

uint8_t bus_read(uint16_t segment, uint16_t offset)
{
    return bus("read", segment, offset).read(linear(segment, offset));
}

void bus_write(uint16_t segment, uint16_t offset, uint8_t value)
{
    bus("write", segment, offset).write(linear(segment, offset), value);
}

void bus_select(uint16_t segment)
{
    selected = segment;
}

uint8_t bus_read_at(uint16_t offset)
{
    return bus_read(selected, offset);
}

void bus_write_at(uint16_t offset, uint8_t value)
{
    bus_write(selected, offset, value);
}

uint8_t bus_read_indexed(uint32_t base, int32_t index)
{
    return bus_read(selected, indexed("read", base, index));
}

uint8_t bus_read_xor_indexed(uint32_t base, int32_t index, uint8_t with, bool& bit7_clear)
{
    uint8_t value = (uint8_t)(bus_read_indexed(base, index) ^ with);
    bit7_clear = !(value & 0x80);
    return value;
}

uint8_t bus_read_pair_xor_indexed(uint32_t base, int32_t index)
{
    uint8_t first = bus_read_indexed(base, index);
    return (uint8_t)(first ^ bus_read_indexed(base, index));
}

void bus_write_indexed(uint32_t base, int32_t index, uint8_t value)
{
    bus_write(selected, indexed("write", base, index), value);
}

void bus_write_selected(uint16_t segment, uint16_t offset, uint8_t value)
{
    if (segment != selected) {
        fflush(stdout);
        fprintf(stderr, "memory window: write at %04x:%04x with segment %04x selected\n",
                segment, offset, selected);
        abort();
    }
    bus_write(segment, offset, value);
}

void bus_fill(uint16_t segment, uint16_t offset, uint16_t count, uint8_t value)
{
    for (; count != 0; --count, offset = (uint16_t)(offset + 1))
        bus_write(segment, offset, value);
}

// Gives the offset one past the last byte read: a mismatch at 0x12 returns 0x13. A zero count
// reads nothing, and offsets wrap from 0xFFFF to 0.
uint16_t bus_scan(uint16_t segment, uint16_t offset, uint16_t count, uint8_t pattern,
                  bool& differs)
{
    differs = false;
    while (count != 0 && !differs) {
        differs = bus_read(segment, offset) != pattern;
        offset = (uint16_t)(offset + 1);
        --count;
    }
    return offset;
}

uint16_t bus_poll_toggling(uint16_t offset, uint8_t previous, uint16_t count, uint8_t& status)
{
    for (uint16_t left = count; left != 0; --left) {
        status = bus_read_at(offset);
        // Polling goes on only while bit 6 changed and bit 5 did not: 0x00 then 0x40 continues,
        // 0x00 then 0x60 stops. The read that stops it is still counted in left, so a stop at the
        // first read gives count and 0 means every read toggled.
        if (((status ^ previous) & 0x60) != 0x40)
            return left;
        previous = status;
    }
    return 0;
}

int bus_poll_pairs(uint16_t offset, uint8_t data, uint16_t count)
{
    for (uint16_t left = count; left != 0; --left) {
        uint8_t first = bus_read_at(offset);
        uint8_t second = bus_read_at(offset);
        // Bit 7 of the second read is tested before the failure bits, so data 0x55 read as 0xA0
        // then 0x55 is done although the first read had bit 5 set.
        if (!((second ^ data) & 0x80))
            return POLL_DONE;
        if ((first & 0x20) || !((first ^ second) & 0x40))
            return POLL_FAILED;
    }
    return POLL_GOES_ON;
}

uint8_t bus_timer_open()
{
    // Looked up only so that a missing bus stops the program at the open.
    bus("the timer");
    return 0;
}

uint16_t bus_timer_count()
{
    // Negating makes the rising ticks fall: 5 then 8 give 0xFFFB then 0xFFF8, and earlier minus
    // later is 3, across a wrap too.
    return (uint16_t)(0 - bus("the timer").timer_ticks());
}

void bus_timer_close(uint8_t) {}

void bus_cli()
{
    bus("cli").set_interrupt_flag(false);
}

void bus_sti()
{
    bus("sti").set_interrupt_flag(true);
}

void bus_print_number(NUMBER_LINE& line, uint32_t value, const char* end)
{
    char* p = line.tail;
    do {
        *--p = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    p -= line.prefix_length;
    // The prefix is copied only when the digit count moves the start, as from 9 to 10; otherwise
    // the one from the last call still stands in front. A null start forces the first copy.
    if (p != line.start) {
        line.start = p;
        const char* from = line.prefix;
        char* to = p;
        for (unsigned k = line.prefix_length; k; --k)
            *to++ = *from++;
    }
    bus_write_text(p, (uint16_t)(end - p));
}
