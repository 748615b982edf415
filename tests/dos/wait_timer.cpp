// The flash layer's wait timer on a PC that is not ours: its erase bound,
// timed against the BIOS tick count at 0040:006C, which the BIOS's IRQ 0
// handler advances from the 8254's channel 0 (18.2065 ticks a second).
// The flash layer's own source is compiled in here, so that the bound is
// counted by the very code of the erase wait (out_of_time, close_timer),
// with the board build's figures; only interrupts stay enabled, since the
// BIOS clock is what times it. It prints the bound in timer ticks, the
// BIOS ticks it lasted, and the writable bits of port 0x61 (the gate of
// channel 2, the speaker's data, the parity and channel checks) before
// and after it, and after a byte's bound from each state of the gate and
// the speaker: tests/dos/wait_timer_check.sh checks them under DOSBox.
#include "../../flash/flash.cpp"

#include <stdio.h>

namespace {

// The low word of the BIOS tick count (the bound is far less than 65536
// ticks); a word read is one access, so an IRQ 0 cannot split it.
uint16_t bios_ticks()
{
    uint16_t ticks;
    __asm__ volatile("pushw %%es\n\t"
                     "movw $0x40, %%ax\n\t"
                     "movw %%ax, %%es\n\t"
                     "movw %%es:0x6c, %%ax\n\t"
                     "popw %%es"
                     : "=a"(ticks)
                     :
                     : "memory");
    return ticks;
}

uint8_t port_b()
{
    uint8_t value;
    __asm__ volatile("inb $0x61, %%al" : "=a"(value));
    return value;
}

void set_port_b(uint8_t value)
{
    __asm__ volatile("outb %%al, $0x61" : : "a"(value));
}

const uint8_t PORT_B_WRITABLE = 0x0F;

}  // namespace

int main()
{
    uint8_t before = port_b() & PORT_B_WRITABLE;
    // From the edge of a tick, so that the count is off by less than one.
    uint16_t start = bios_ticks();
    while (bios_ticks() == start) {
    }
    start = bios_ticks();
    // The erase wait asks every ERASE_TIMER_EVERY polls; asked at once
    // again here, the bound is counted the same, only overrun by less.
    while (!out_of_time(ERASE_TIME_LIMIT)) {
    }
    close_timer();
    uint16_t lasted = (uint16_t)(bios_ticks() - start);
    uint8_t after = port_b() & PORT_B_WRITABLE;
    printf("erase bound: %d timer ticks\n", (int)ERASE_TIME_LIMIT);
    printf("lasted: %d BIOS ticks\n", (int)lasted);
    printf("port 61h: %x before, %x after\n", before, after);
    // A byte's bound (far less than a tick) from each state the gate and
    // the speaker's data can be found in: each left as it was.
    uint8_t found = port_b();
    for (uint8_t bits = 0; bits <= 3; ++bits) {
        set_port_b((uint8_t)((found & ~3) | bits));
        uint8_t set = port_b() & PORT_B_WRITABLE;
        while (!out_of_time(PROGRAM_TIME_LIMIT)) {
        }
        close_timer();
        printf("port 61h: %x before a byte's bound, %x after\n", set, port_b() & PORT_B_WRITABLE);
    }
    set_port_b(found);
    return 0;
}
