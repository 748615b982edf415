#include "dos_services.h"

#include <errno.h>
#include <string.h>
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
    default:
        break;
    }
    char text[96];
    snprintf(text, sizeof text, "int 21h function AX=%04xh, which this board's DOS does not serve, at %s",
             ax, cpu.where(2).c_str());
    cpu.stop(text);
}

}  // namespace boardsim
