/*
 * Turns each segment:offset access and interrupt-flag change into a call on the one Board last
 * given to attach, which must come first because the pointer starts null.
 */
#include "bus.h"

#include "host_bus.h"

namespace board {

namespace {
Board* current = nullptr;
}

void attach(Board* board)
{
    current = board;
}

Board& attached()
{
    return *current;
}

}  // namespace board

uint8_t bus_read(uint16_t segment, uint16_t offset)
{
    return board::attached().read(((uint32_t)segment << 4) + offset);
}

void bus_write(uint16_t segment, uint16_t offset, uint8_t value)
{
    board::attached().write(((uint32_t)segment << 4) + offset, value);
}

void bus_cli()
{
    board::attached().set_interrupts_enabled(false);
}

void bus_sti()
{
    board::attached().set_interrupts_enabled(true);
}
