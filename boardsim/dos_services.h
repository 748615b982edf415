// The DOS of the emulated board: the int 20h and int 21h calls a small C
// runtime makes, served from here.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "dos_loader.h"
#include "emulated_cpu.h"

namespace boardsim {

class DosServices : public SoftwareInterrupts {
public:
    // What a program writes to standard output goes to out, byte for byte;
    // standard error to err. stdout_is_device: what AX=4400h says of handle 1.
    DosServices(EmulatedCpu& cpu, FILE* out, FILE* err, bool stdout_is_device)
        : cpu_(cpu), out_(out), err_(err), stdout_is_device_(stdout_is_device)
    {
        blocks_.push_back({PSP_SEGMENT, (uint16_t)(DOS_MEMORY_TOP - PSP_SEGMENT)});
    }

    bool serve(uint8_t vector) override;

    // Why a write to standard output did not reach the host's ("" where
    // every one did). From then on the program is told that its writes
    // there write nothing, as DOS says of a full disk.
    const std::string& output_lost() const { return output_lost_; }

    // DOS's memory as blocks (int 21h 48h, 49h, 4Ah): each a segment and
    // its paragraphs, a header paragraph before each as DOS keeps one,
    // from the program's PSP up to DOS_MEMORY_TOP. The program's own
    // block is first and holds all of it when the program starts.
    struct MemoryBlock {
        uint16_t segment;
        uint16_t paragraphs;
    };
    const std::vector<MemoryBlock>& memory_blocks() const { return blocks_; }

private:
    void int21();
    // An int 21h function, called with AX: false where it is not served.
    struct Function {
        uint8_t ah;
        bool (DosServices::*serve)(uint16_t ax);
    };
    static const Function FUNCTIONS[];
    bool write_character(uint16_t ax);
    bool read_character(uint16_t ax);
    bool write_string(uint16_t ax);
    bool character_waiting(uint16_t ax);
    bool dos_version(uint16_t ax);
    bool write_handle(uint16_t ax);
    bool device_information(uint16_t ax);
    bool allocate(uint16_t ax);
    bool free_block(uint16_t ax);
    bool resize_block(uint16_t ax);
    bool end_program(uint16_t ax);
    // Carry set and the error in AX.
    void refuse(uint16_t error);
    // The index of the block at segment, or -1.
    int block_at(uint16_t segment) const;
    // The most paragraphs a block at segment can have below the next
    // block's header, or DOS's top.
    uint16_t room_at(uint16_t segment) const;
    // Writes size bytes to handle 1 or 2; gives how many reached it.
    size_t put(FILE* to, const uint8_t* bytes, size_t size);

    EmulatedCpu& cpu_;
    FILE* out_;
    FILE* err_;
    bool stdout_is_device_;
    std::string output_lost_;
    std::vector<MemoryBlock> blocks_;
    bool input_ended_ = false;
    // A character 0Bh saw, for 08h to give.
    bool has_pending_key_ = false;
    uint8_t pending_key_ = 0;
};

}  // namespace boardsim
