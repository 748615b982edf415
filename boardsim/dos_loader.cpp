#include "dos_loader.h"

#include <unicorn/unicorn.h>

#include <stdexcept>

namespace boardsim {

namespace {

// DOS clears only the low halves it sets; a program must not count on
// the upper halves, so they start as something a real machine may leave.
const uint32_t GARBAGE_HIGH = 0xA5C30000;

}  // namespace

void check_command_tail(const std::string& command_tail)
{
    if (command_tail.size() > MAX_COMMAND_TAIL)
        throw std::length_error("the command tail is " + std::to_string(command_tail.size()) +
                                " characters; DOS takes " + std::to_string(MAX_COMMAND_TAIL));
}

void load_com(EmulatedCpu& cpu, const std::vector<uint8_t>& program, const std::string& command_tail)
{
    // The PSP: INT 20h at its start (a RET from the program ends it there),
    // the segment just past the program's memory at 02h (all of the
    // board's conventional memory, to the battery window: DOS_MEMORY_TOP),
    // and the command tail at 80h: its
    // length, its bytes, a CR.
    uint32_t psp = (uint32_t)PSP_SEGMENT * 16;
    uint8_t header[0x100] = {0xCD, 0x20};
    uint16_t top = DOS_MEMORY_TOP;
    header[2] = (uint8_t)top;
    header[3] = (uint8_t)(top >> 8);
    check_command_tail(command_tail);
    header[0x80] = (uint8_t)command_tail.size();
    for (size_t k = 0; k < command_tail.size(); ++k)
        header[0x81 + k] = (uint8_t)command_tail[k];
    header[0x81 + command_tail.size()] = 0x0D;
    cpu.write_memory(psp, header, sizeof header);
    cpu.write_memory(psp + 0x100, program.data(), program.size());
    // DOS pushes a zero word, so that a RET goes to the INT 20h at PSP:0.
    uint8_t zero_word[2] = {0, 0};
    cpu.write_memory(psp + 0xFFFE, zero_word, 2);

    // A .COM starts with every segment register at its PSP.
    for (int reg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
        cpu.set_reg32(reg, PSP_SEGMENT);
    // DOS never touches FS and GS; whatever ran before left them 0 here.
    cpu.set_reg32(UC_X86_REG_FS, 0);
    cpu.set_reg32(UC_X86_REG_GS, 0);
    cpu.set_reg32(UC_X86_REG_EIP, 0x0100);
    struct {
        int reg;
        uint16_t value;
    } const start[] = {
        {UC_X86_REG_ESP, 0xFFFE},       // the top of the segment, less the zero word
        {UC_X86_REG_EAX, 0x0000},       // AL, AH: the FCB drives of the tail are valid
        {UC_X86_REG_EBX, 0x0000},       // as MS-DOS 5 leaves it
        {UC_X86_REG_ECX, 0x00FF},       // as MS-DOS 5 leaves it
        {UC_X86_REG_EDX, PSP_SEGMENT},  // as MS-DOS 5 leaves it: the PSP segment
        {UC_X86_REG_ESI, 0x0100},       // as MS-DOS 5 leaves it: IP
        {UC_X86_REG_EDI, 0xFFFE},       // as MS-DOS 5 leaves it: SP
        {UC_X86_REG_EBP, 0x091C},       // as MS-DOS 5 leaves it: inside DOS's own stack
    };
    for (const auto& r : start)
        cpu.set_reg32(r.reg, GARBAGE_HIGH | r.value);
    // Interrupts enabled, as DOS starts a program; bit 1 always reads 1.
    cpu.set_reg32(UC_X86_REG_EFLAGS, 0x0202);
}

}  // namespace boardsim
