/*
 * Carries the board's byte accesses, timer reads and interrupt-flag changes to the one attached
 * HostBus. Segment and offset become a linear address here, and the bus helpers end the process
 * when nothing is attached, so attach_bus must come before the first access. bus_select sets the
 * segment that the offset-only and indexed calls then share.
 */
#include "hosted_bus.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

HostBus* attached = nullptr;
uint16_t selected = 0;  // the segment bus_select gave

// An access that no bus can take: the program was started without its
// board, so it cannot run.
[[noreturn]] void no_bus(const char* access)
{
    // Flushed first so that the program's output so far comes out ahead of the message on stderr.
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
    // The sum wraps modulo 2^32: base 0x10 with index -1 gives 0xF, while base 0 with index -1
    // gives 0xFFFFFFFF and stops below.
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
    // 0x3000:0xEFFF gives 0x30000 + 0xEFFF = 0x3EFFF.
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
    // One bus cycle serves both results, as a second read could give another value. 0x80 read
    // against 0x80 gives 0, with bit7_clear true.
    uint8_t value = (uint8_t)(bus_read_indexed(base, index) ^ with);
    bit7_clear = !(value & 0x80);
    return value;
}

uint8_t bus_read_pair_xor_indexed(uint32_t base, int32_t index)
{
    // Two separate bus cycles: a bit set in the result is one that changed between them.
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

uint8_t bus_timer_open()
{
    // Called for its check that a board is attached; bus_timer_close ignores the 0.
    bus("the timer");
    return 0;
}

uint16_t bus_timer_count()
{
    // Negating the rising tick count makes it fall, and the cast keeps 16 bits: 1 tick gives
    // 0xFFFF, 65536 ticks give 0 again.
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
