// The DOS of the emulated board: the int 20h and int 21h calls a small C
// runtime makes, served from here.
#pragma once

#include <stdio.h>

#include <string>

#include "emulated_cpu.h"

namespace boardsim {

class DosServices : public SoftwareInterrupts {
public:
    // What a program writes to standard output goes to out, byte for byte;
    // standard error to err. stdout_is_device: what AX=4400h says of handle 1.
    DosServices(EmulatedCpu& cpu, FILE* out, FILE* err, bool stdout_is_device)
        : cpu_(cpu), out_(out), err_(err), stdout_is_device_(stdout_is_device)
    {
    }

    bool serve(uint8_t vector) override;

    // Why a write to standard output did not reach the host's ("" where
    // every one did). From then on the program is told that its writes
    // there write nothing, as DOS says of a full disk.
    const std::string& output_lost() const { return output_lost_; }

private:
    void int21();
    // Writes size bytes to handle 1 or 2; gives how many reached it.
    size_t put(FILE* to, const uint8_t* bytes, size_t size);

    EmulatedCpu& cpu_;
    FILE* out_;
    FILE* err_;
    bool stdout_is_device_;
    std::string output_lost_;
};

}  // namespace boardsim
