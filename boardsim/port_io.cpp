/*
 * Hands the IN and OUT instructions Unicorn executes to the timer, a byte at a time. The static
 * callbacks recover the object from the user pointer and split wide accesses into calls of in()
 * and out(). After one refusal both stop serving for good, so the CPU is given only the first
 * message.
 */
#include "port_io.h"

#include <unicorn/unicorn.h>

#include <stdexcept>

#include "emulated_cpu.h"

namespace boardsim {

void PortIo::hook(uc_struct* uc)
{
    uc_hook in_hook, out_hook;
    // A begin of 1 above an end of 0 makes Unicorn call the hooks at every address.
    if (uc_hook_add(uc, &in_hook, UC_HOOK_INSN, (void*)on_in, this, 1, 0, UC_X86_INS_IN) != UC_ERR_OK ||
        uc_hook_add(uc, &out_hook, UC_HOOK_INSN, (void*)on_out, this, 1, 0, UC_X86_INS_OUT) != UC_ERR_OK)
        throw std::runtime_error("hooking the I/O ports");
}

uint8_t PortIo::in(uint16_t port)
{
    uint8_t value = 0xFF;  // nothing drives the bus
    std::string refused;
    if (refused_)
        return value;
    if (!timer_.in(port, &value, &refused)) {
        refused_ = true;
        cpu_.stop(refused + ", at " + cpu_.where());
        return 0xFF;
    }
    if (log_)
        log_->push_back({port, value, false, board_.clock.now_ps()});
    return value;
}

void PortIo::out(uint16_t port, uint8_t value)
{
    std::string refused;
    if (refused_)
        return;
    if (!timer_.out(port, value, &refused)) {
        refused_ = true;
        cpu_.stop(refused + ", at " + cpu_.where());
        return;
    }
    if (log_)
        log_->push_back({port, value, true, board_.clock.now_ps()});
}

uint32_t PortIo::on_in(uc_struct*, uint32_t port, int size, void* self)
{
    PortIo& io = *static_cast<PortIo*>(self);
    uint32_t value = 0;
    for (int k = 0; k < size; ++k)
        value |= (uint32_t)io.in((uint16_t)(port + k)) << (8 * k);
    return value;
}

void PortIo::on_out(uc_struct*, uint32_t port, int size, uint32_t value, void* self)
{
    PortIo& io = *static_cast<PortIo*>(self);
    // Low byte first: a 16-bit OUT of 0x1234 to port 0x42 writes 0x34 there, then 0x12 to 0x43.
    for (int k = 0; k < size; ++k)
        io.out((uint16_t)(port + k), (uint8_t)(value >> (8 * k)));
}

}  // namespace boardsim
