#include "dos_services.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <string>
#include <vector>

namespace boardsim {

bool DosServices::serve(uint8_t vector)
{
    if (vector == 0x20) {  // the end of a program that returns to PSP:0
        cpu_.finish(0);
        return true;
    }
    if (vector == 0x21) {
        int21();
        return true;
    }
    return false;
}

size_t DosServices::put(FILE* to, const uint8_t* bytes, size_t size)
{
    if (to == out_ && !output_lost_.empty())
        return 0;
    // Flushed at once, so that a write the host's file refuses (a full
    // disk, a closed pipe) is one the program hears of: DOS gives the
    // bytes written, fewer than asked.
    size_t written = size ? fwrite(bytes, 1, size, to) : 0;
    if (fflush(to) != 0 || written < size) {
        if (to == out_ && output_lost_.empty())
            output_lost_ = std::string("cannot write the program's report to standard output: ") +
                           strerror(errno);
        return 0;
    }
    return size;
}

// The int 21h functions this board's DOS serves, by AH. One that gives
// false is not served with the registers it was called with: the run
// stops, as at a function not here.
const DosServices::Function DosServices::FUNCTIONS[] = {
    {0x02, &DosServices::write_character},
    {0x08, &DosServices::read_character},
    {0x09, &DosServices::write_string},
    {0x0B, &DosServices::character_waiting},
    {0x30, &DosServices::dos_version},
    {0x40, &DosServices::write_handle},
    {0x44, &DosServices::device_information},
    {0x48, &DosServices::allocate},
    {0x49, &DosServices::free_block},
    {0x4A, &DosServices::resize_block},
    {0x4C, &DosServices::end_program},
};

void DosServices::int21()
{
    uint16_t ax = cpu_.reg16(UC_X86_REG_AX);
    uint8_t ah = (uint8_t)(ax >> 8);
    for (const Function& f : FUNCTIONS)
        if (f.ah == ah && (this->*f.serve)(ax))
            return;
    char text[96];
    snprintf(text, sizeof text, "int 21h function AX=%04xh, which this board's DOS does not serve, at %s",
             ax, cpu_.where(2).c_str());
    cpu_.stop(text);
}

// 02h: write the character in DL.
bool DosServices::write_character(uint16_t ax)
{
    uint8_t c = cpu_.reg16(UC_X86_REG_DX) & 0xFF;
    put(out_, &c, 1);
    cpu_.set_reg16(UC_X86_REG_AX, (uint16_t)((ax & 0xFF00) | c));
    return true;
}

// 09h: write the '$'-terminated string at DS:DX.
bool DosServices::write_string(uint16_t ax)
{
    uint32_t at = (uint32_t)cpu_.reg16(UC_X86_REG_DS) * 16 + cpu_.reg16(UC_X86_REG_DX);
    std::vector<uint8_t> text;
    for (uint32_t n = 0; n < 0x10000; ++n) {
        uint8_t c = cpu_.read_byte(at + n);
        if (c == '$')
            break;
        text.push_back(c);
    }
    put(out_, text.data(), text.size());
    cpu_.set_reg16(UC_X86_REG_AX, (uint16_t)((ax & 0xFF00) | '$'));
    return true;
}

// 30h: the DOS version, 5.0.
bool DosServices::dos_version(uint16_t)
{
    cpu_.set_reg16(UC_X86_REG_AX, 0x0005);
    cpu_.set_reg16(UC_X86_REG_BX, 0x0000);
    cpu_.set_reg16(UC_X86_REG_CX, 0x0000);
    return true;
}

// 40h: write CX bytes at DS:DX to handle BX.
bool DosServices::write_handle(uint16_t)
{
    uint16_t handle = cpu_.reg16(UC_X86_REG_BX);
    uint16_t count = cpu_.reg16(UC_X86_REG_CX);
    FILE* to = handle == 1 ? out_ : handle == 2 ? err_ : nullptr;
    if (!to) {
        refuse(6);  // invalid handle
        return true;
    }
    std::vector<uint8_t> bytes(count);
    uint16_t offset = cpu_.reg16(UC_X86_REG_DX);
    uint32_t segment = (uint32_t)cpu_.reg16(UC_X86_REG_DS) * 16;
    for (uint16_t k = 0; k < count; ++k)
        bytes[k] = cpu_.read_byte(segment + (uint16_t)(offset + k));
    cpu_.set_reg16(UC_X86_REG_AX, (uint16_t)put(to, bytes.data(), count));
    cpu_.set_carry(false);
    return true;
}

// 44h 00h: the device information of handle BX (no other 44h function).
bool DosServices::device_information(uint16_t ax)
{
    if ((ax & 0xFF) != 0x00)
        return false;
    uint16_t handle = cpu_.reg16(UC_X86_REG_BX);
    if (handle > 2) {
        refuse(6);
        return true;
    }
    // Bit 7: a character device (console: bits 0 and 1 too);
    // clear: a file on drive C (bits 0-5 the drive number, 2).
    bool device = handle != 1 || stdout_is_device_;
    cpu_.set_reg16(UC_X86_REG_DX, device ? 0x80D3 : 0x0002);
    cpu_.set_carry(false);
    return true;
}

// 4Ch: end with the status in AL.
bool DosServices::end_program(uint16_t ax)
{
    cpu_.finish(ax & 0xFF);
    return true;
}

// 0Bh: a character waiting on standard input: AL FFh, else 00h.
bool DosServices::character_waiting(uint16_t ax)
{
    bool waiting = false;
    struct pollfd in = {0, POLLIN, 0};
    if (!input_ended_ && poll(&in, 1, 0) == 1) {
        // Seen at its end: none ever comes, as a console that is
        // not there.
        char byte;
        waiting = read(0, &byte, 1) == 1;
        if (waiting)
            pending_key_ = (uint8_t)byte;
        else
            input_ended_ = true;
    }
    waiting = waiting || has_pending_key_;
    has_pending_key_ = waiting;
    cpu_.set_reg16(UC_X86_REG_AX, (uint16_t)((ax & 0xFF00) | (waiting ? 0xFF : 0x00)));
    return true;
}

// 08h: the character waiting (this board has no other), no echo; with
// none waiting, not served.
bool DosServices::read_character(uint16_t ax)
{
    if (!has_pending_key_)
        return false;
    has_pending_key_ = false;
    cpu_.set_reg16(UC_X86_REG_AX, (uint16_t)((ax & 0xFF00) | pending_key_));
    return true;
}

uint16_t DosServices::room_at(uint16_t segment) const
{
    uint16_t next = DOS_MEMORY_TOP;
    for (const MemoryBlock& b : blocks_)
        if (b.segment > segment && b.segment - 1 < next)
            next = (uint16_t)(b.segment - 1);  // its header
    return (uint16_t)(next - segment);
}

// DOS's memory calls answer as DOS 5 does: carry and AX 7, 8 or 9 (blocks
// damaged, not enough memory with BX the most there is, no such block).
void DosServices::refuse(uint16_t error)
{
    cpu_.set_reg16(UC_X86_REG_AX, error);
    cpu_.set_carry(true);
}

int DosServices::block_at(uint16_t segment) const
{
    for (size_t k = 0; k < blocks_.size(); ++k)
        if (blocks_[k].segment == segment)
            return (int)k;
    return -1;
}

// 48h: allocate BX paragraphs, in the first gap that holds them.
bool DosServices::allocate(uint16_t)
{
    uint16_t bx = cpu_.reg16(UC_X86_REG_BX);
    uint16_t largest = 0;
    std::vector<uint16_t> starts;  // after each block and its header
    for (const MemoryBlock& b : blocks_)
        starts.push_back((uint16_t)(b.segment + b.paragraphs + 1));
    for (uint16_t start : starts) {
        if (start >= DOS_MEMORY_TOP || block_at(start) >= 0)
            continue;
        bool inside = false;
        for (const MemoryBlock& b : blocks_)
            inside = inside || (start >= b.segment - 1 && start < b.segment + b.paragraphs + 1);
        if (inside)
            continue;
        uint16_t room = room_at(start);
        if (room >= bx && bx > 0) {
            blocks_.push_back({start, bx});
            cpu_.set_reg16(UC_X86_REG_AX, start);
            cpu_.set_carry(false);
            return true;
        }
        if (room > largest)
            largest = room;
    }
    cpu_.set_reg16(UC_X86_REG_BX, largest);
    refuse(8);
    return true;
}

// 49h: free the block at ES (the program's own, the first, stays).
bool DosServices::free_block(uint16_t)
{
    int k = block_at(cpu_.reg16(UC_X86_REG_ES));
    if (k <= 0) {
        refuse(9);
        return true;
    }
    blocks_.erase(blocks_.begin() + k);
    cpu_.set_carry(false);
    return true;
}

// 4Ah: the block at ES to BX paragraphs, if the room after it holds them.
bool DosServices::resize_block(uint16_t)
{
    uint16_t bx = cpu_.reg16(UC_X86_REG_BX);
    uint16_t es = cpu_.reg16(UC_X86_REG_ES);
    int k = block_at(es);
    if (k < 0) {
        refuse(9);
        return true;
    }
    uint16_t room = room_at(es);
    if (bx > room) {
        cpu_.set_reg16(UC_X86_REG_BX, room);
        refuse(8);
        return true;
    }
    blocks_[k].paragraphs = bx;
    cpu_.set_carry(false);
    return true;
}

}  // namespace boardsim
