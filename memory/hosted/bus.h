// The host's side of the bus seam: every access goes to the simulated board
// attached to this process (board/host_bus.h).
#pragma once

#include <stdint.h>

uint8_t bus_read(uint16_t segment, uint16_t offset);
void bus_write(uint16_t segment, uint16_t offset, uint8_t value);
void bus_cli();
void bus_sti();
