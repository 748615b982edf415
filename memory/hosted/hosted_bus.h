// The host's side of the bus seam: the bus cycles, each one call. The
// memory window's accesses go to whatever HostBus the host program has
// attached: the simulated board, for the programs and the tests
// (board/host_bus.h adapts it), or a test's own double. Nothing here knows
// what is behind it, and nothing here loops: the loops the board makes in
// asm of its own (realmode/realmode_loops.h) the host makes in C over
// these cycles (flash/poll.h, memory.h, memory.cpp).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "memory_types.h"

// The bus as the CPU drives it: byte-wide cycles at a linear address (20
// bits) and the interrupt flag; and the board's time, as the 8254 timer
// counts it.
class HostBus {
public:
    virtual ~HostBus() = default;
    virtual uint8_t read(uint32_t address) = 0;
    virtual void write(uint32_t address, uint8_t value) = 0;
    virtual void set_interrupt_flag(bool enabled) = 0;
    // Periods of the board's 1.193182 MHz timer input since the board's
    // clock started.
    virtual uint64_t timer_ticks() = 0;
};

// Every access of this process goes to bus from now on; nullptr detaches.
// An access with nothing attached stops the program: a message on stderr,
// exit status 3 (could not run).
void attach_bus(HostBus* bus);

#define BUS_INLINE inline

// Program-wide data the program fills before it reads it: on the board left
// out of what the start-up clears; here as any other.
#define BUS_NOINIT

uint8_t bus_read(uint16_t segment, uint16_t offset);
void bus_write(uint16_t segment, uint16_t offset, uint8_t value);

// The segment of the accesses that follow, held as the board's FS is.
void bus_select(uint16_t segment);
uint8_t bus_read_at(uint16_t offset);
void bus_write_at(uint16_t offset, uint8_t value);

// The byte at offset base + index (modulo 2^32, as the board's CPU forms
// it) of the selected segment. An offset of 0x10000 or more, which the
// board's CPU refuses with a fault, stops the program.
uint8_t bus_read_indexed(uint32_t base, int32_t index);
void bus_write_indexed(uint32_t base, int32_t index, uint8_t value);
// The read at base + index XOR with; bit7_clear says whether bit 7 of
// that is clear.
uint8_t bus_read_xor_indexed(uint32_t base, int32_t index, uint8_t with, bool& bit7_clear);
// Two reads at base + index, one after the other; gives the first XOR the
// second.
uint8_t bus_read_pair_xor_indexed(uint32_t base, int32_t index);

// A write at segment:offset where segment must be the one selected: the
// board's FS holds it. Any other stops the program.
void bus_write_selected(uint16_t segment, uint16_t offset, uint8_t value);

// The board's timer as the board's own side of the seam reads channel 2 of
// its 8254 (realmode_bus.h): a count falling by one every tick, modulo
// 65536. Opening and closing touch nothing on the host; the open gives a
// byte for the close, as the board's gives its port 0x61.
uint8_t bus_timer_open();
uint16_t bus_timer_count();
void bus_timer_close(uint8_t port_b);

void bus_cli();
void bus_sti();

// Text to standard output as it stands, after whatever printf wrote
// before it; a line ends in LF, as the host's text streams do.
#define BUS_LINE_END "\n"

inline void bus_write_text(const char* text, uint16_t length)
{
    fwrite(text, 1, length, stdout);
}
