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

void DosServices::int21()
{
    EmulatedCpu& cpu = cpu_;
    uint16_t ax = cpu.reg16(UC_X86_REG_AX);
    uint8_t ah = (uint8_t)(ax >> 8);
    switch (ah) {
    case 0x02: {  // write the character in DL
        uint8_t c = cpu.reg16(UC_X86_REG_DX) & 0xFF;
        put(out_, &c, 1);
        cpu.set_reg16(UC_X86_REG_AX, (uint16_t)((ax & 0xFF00) | c));
        return;
    }
    case 0x09: {  // write the '$'-terminated string at DS:DX
        uint32_t at = (uint32_t)cpu.reg16(UC_X86_REG_DS) * 16 + cpu.reg16(UC_X86_REG_DX);
        std::vector<uint8_t> text;
        for (uint32_t n = 0; n < 0x10000; ++n) {
            uint8_t c = cpu.read_byte(at + n);
            if (c == '$')
                break;
            text.push_back(c);
        }
        put(out_, text.data(), text.size());
        cpu.set_reg16(UC_X86_REG_AX, (uint16_t)((ax & 0xFF00) | '$'));
        return;
    }
    case 0x30:  // DOS version: 5.0
        cpu.set_reg16(UC_X86_REG_AX, 0x0005);
        cpu.set_reg16(UC_X86_REG_BX, 0x0000);
        cpu.set_reg16(UC_X86_REG_CX, 0x0000);
        return;
    case 0x40: {  // write CX bytes at DS:DX to handle BX
        uint16_t handle = cpu.reg16(UC_X86_REG_BX);
        uint16_t count = cpu.reg16(UC_X86_REG_CX);
        FILE* to = handle == 1 ? out_ : handle == 2 ? err_ : nullptr;
        if (!to) {
            cpu.set_reg16(UC_X86_REG_AX, 6);  // invalid handle
            cpu.set_carry(true);
            return;
        }
        std::vector<uint8_t> bytes(count);
        uint16_t offset = cpu.reg16(UC_X86_REG_DX);
        uint32_t segment = (uint32_t)cpu.reg16(UC_X86_REG_DS) * 16;
        for (uint16_t k = 0; k < count; ++k)
            bytes[k] = cpu.read_byte(segment + (uint16_t)(offset + k));
        cpu.set_reg16(UC_X86_REG_AX, (uint16_t)put(to, bytes.data(), count));
        cpu.set_carry(false);
        return;
    }
    case 0x44:
        if ((ax & 0xFF) == 0x00) {  // device information of handle BX
            uint16_t handle = cpu.reg16(UC_X86_REG_BX);
            if (handle > 2) {
                cpu.set_reg16(UC_X86_REG_AX, 6);
                cpu.set_carry(true);
                return;
            }
            // Bit 7: a character device (console: bits 0 and 1 too);
            // clear: a file on drive C (bits 0-5 the drive number, 2).
            bool device = handle != 1 || stdout_is_device_;
            cpu.set_reg16(UC_X86_REG_DX, device ? 0x80D3 : 0x0002);
            cpu.set_carry(false);
            return;
        }
        break;
    case 0x4C:  // end with the status in AL
        cpu.finish(ax & 0xFF);
        return;
    case 0x48:
    case 0x49:
    case 0x4A:
        memory_call(ah);
        return;
    case 0x0B: {  // a character waiting on standard input: AL FFh, else 00h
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
        cpu.set_reg16(UC_X86_REG_AX, (uint16_t)((ax & 0xFF00) | (waiting ? 0xFF : 0x00)));
        return;
    }
    case 0x08:  // the character waiting (this board has no other), no echo
        if (has_pending_key_) {
            has_pending_key_ = false;
            cpu.set_reg16(UC_X86_REG_AX, (uint16_t)((ax & 0xFF00) | pending_key_));
            return;
        }
        break;
    default:
        break;
    }
    char text[96];
    snprintf(text, sizeof text, "int 21h function AX=%04xh, which this board's DOS does not serve, at %s",
             ax, cpu.where(2).c_str());
    cpu.stop(text);
}

uint16_t DosServices::room_at(uint16_t segment) const
{
    uint16_t next = DOS_MEMORY_TOP;
    for (const MemoryBlock& b : blocks_)
        if (b.segment > segment && b.segment - 1 < next)
            next = (uint16_t)(b.segment - 1);  // its header
    return (uint16_t)(next - segment);
}

// As DOS 5 answers: carry and AX 7, 8 or 9 (blocks damaged, not enough
// memory with BX the most there is, no such block).
void DosServices::memory_call(uint8_t function)
{
    EmulatedCpu& cpu = cpu_;
    uint16_t bx = cpu.reg16(UC_X86_REG_BX);
    uint16_t es = cpu.reg16(UC_X86_REG_ES);
    auto fail = [&](uint16_t error) {
        cpu.set_reg16(UC_X86_REG_AX, error);
        cpu.set_carry(true);
    };
    auto block_at = [&](uint16_t segment) {
        for (size_t k = 0; k < blocks_.size(); ++k)
            if (blocks_[k].segment == segment)
                return (int)k;
        return -1;
    };
    if (function == 0x48) {  // allocate BX paragraphs: the first gap that holds them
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
                cpu.set_reg16(UC_X86_REG_AX, start);
                cpu.set_carry(false);
                return;
            }
            if (room > largest)
                largest = room;
        }
        cpu.set_reg16(UC_X86_REG_BX, largest);
        fail(8);
        return;
    }
    int k = block_at(es);
    if (k < 0) {
        fail(9);
        return;
    }
    if (function == 0x49) {  // free the block at ES (the program's own stays)
        if (k == 0) {
            fail(9);
            return;
        }
        blocks_.erase(blocks_.begin() + k);
        cpu.set_carry(false);
        return;
    }
    // 4Ah: the block at ES to BX paragraphs, if the room after it holds them.
    uint16_t room = room_at(es);
    if (bx > room) {
        cpu.set_reg16(UC_X86_REG_BX, room);
        fail(8);
        return;
    }
    blocks_[k].paragraphs = bx;
    cpu.set_carry(false);
}

}  // namespace boardsim
