// The real-mode runtime's standard output: printf to handle 1 through
// int 21h, as a text stream, and write_text for text as it stands. crt0
// opens and closes it through empty weak stand-ins that these replace;
// they are linked only with printf or write_text, so a program that prints
// nothing carries none of this.
//
// The writes are a few routines of 16-bit string steps and registers
// (every pointer is an offset in the program's one segment): compiled,
// each 32-bit pointer and each call of the disk-full path would cost
// prefixes and wide constants in every program that prints.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "format.h"

namespace {

// Filled before it is read: left out of what the start-up clears.
__attribute__((section(".bss.noinit"), used)) char stdout_data[512] __asm__("stdout_data");

// The DOS device information of standard output (int 21h AX=4400h), its
// low byte: bit 7 set for a character device (the console), clear for a
// file; 0, a file, when DOS cannot tell. Set when the program starts.
__attribute__((used)) uint8_t stdout_info __asm__("stdout_info");
const uint8_t CHARACTER_DEVICE = 0x80;

}  // namespace

// Standard output's buffer, as printf's engine fills it: next is where
// the next character goes (the routines below reach it at stdout_file).
// Unbuffered on a character device (the text is out before printf or
// write_text returns), fully buffered on a file.
struct dos_file {
    FORMAT_BUFFER buffer;
};

// The buffer out (below): it takes no argument, so it is the engine's
// flush as it stands.
extern "C" void flush_stdout() __asm__("flush_stdout");

namespace {

__attribute__((used)) dos_file standard_output __asm__("stdout_file") = {
    {stdout_data, stdout_data + sizeof stdout_data, reinterpret_cast<void (*)(FORMAT_BUFFER&)>(flush_stdout)}};

}  // namespace

// flush_stdout: the buffer out through int 21h AH=40h, handle 1, and
// emptied; a write of 0 bytes would cut the file short at the current
// position, so none is made. DOS says in AX how many it wrote (carry set:
// an error, none); fewer than asked is a full disk. The report is then
// cut short, so the program does not go on as if it were whole: it says
// so on standard error (handle 2), where it can, and ends with status 3
// (could not run). It changes AX, CX and DX, as a C function may, and
// keeps BX. It is also crt0's dos_stdio_close, called after main.
__asm__(".section .text.flush_stdout, \"ax\"\n\t"
        ".type flush_stdout, @function\n\t"
        ".globl dos_stdio_close\n"
        "dos_stdio_close:\n"
        "flush_stdout:\n\t"
        "movw stdout_file, %cx\n\t"
        "movw $stdout_data, %dx\n\t"
        "subw %dx, %cx\n\t"
        "jz 1f\n\t"
        "movw %dx, stdout_file\n\t"  // the pointer's upper half stays 0
        "pushw %bx\n\t"
        "movb $0x40, %ah\n\t"  // AL is not read
        "movw $1, %bx\n\t"
        "int $0x21\n\t"
        "jc 2f\n\t"
        "cmpw %ax, %cx\n\t"
        "jne 2f\n\t"
        "popw %bx\n"
        "1:\n\t"
        "retl\n"
        "2:\n\t"
        "movb $0x40, %ah\n\t"
        "incw %bx\n\t"  // standard error
        "movw $disk_full_end - disk_full, %cx\n\t"
        "movw $disk_full, %dx\n\t"
        "int $0x21\n\t"
        "movw $0x4c03, %ax\n\t"
        "int $0x21\n\t"
        ".size flush_stdout, . - flush_stdout\n\t"
        ".section .rodata.disk_full, \"a\"\n"
        "disk_full:\n\t"
        ".ascii \"standard output: disk full\\r\\n\"\n"
        "disk_full_end:");

// write_text(text, length), text in AX, length in DX: one string move a
// stretch that fits after what is in the buffer, the buffer flushed when
// it is full and more is left, as printf's engine does; out at once on a
// character device.
__asm__(".section .text.write_text, \"ax\"\n\t"
        ".type write_text, @function\n\t"
        ".globl write_text\n"
        "write_text:\n\t"
        "pushw %si\n\t"
        "pushw %di\n\t"
        "movw %ax, %si\n"
        "1:\n\t"
        "movw stdout_file, %di\n\t"
        "movw $stdout_data + 512, %cx\n\t"
        "subw %di, %cx\n\t"  // the room left
        "cmpw %cx, %dx\n\t"
        "jae 2f\n\t"
        "movw %dx, %cx\n"
        "2:\n\t"
        "subw %cx, %dx\n\t"
        "rep movsb\n\t"  // no change to the flags
        "movw %di, stdout_file\n\t"
        "jz 3f\n\t"
        "pushw %dx\n\t"
        "calll flush_stdout\n\t"
        "popw %dx\n\t"
        "jmp 1b\n"
        "3:\n\t"
        "popw %di\n\t"
        "popw %si\n\t"
        "testb $0x80, stdout_info\n\t"
        "jnz flush_stdout\n\t"  // which returns to the caller
        "retl\n\t"
        ".size write_text, . - write_text");

// dos_stdio_open: standard output's device information, int 21h
// AX=4400h. Called by crt0 alone, before the constructors, with nothing
// kept in BX, by a near call (its return is the 16-bit one).
__asm__(".section .text.dos_stdio_open, \"ax\"\n\t"
        ".type dos_stdio_open, @function\n\t"
        ".globl dos_stdio_open\n"
        "dos_stdio_open:\n\t"
        "movw $0x4400, %ax\n\t"
        "movw $1, %bx\n\t"
        "int $0x21\n\t"
        "jc 1f\n\t"
        "movb %dl, stdout_info\n"
        "1:\n\t"
        "retw\n\t"
        ".size dos_stdio_open, . - dos_stdio_open");

FILE* const stdout = &standard_output;

// Standard output is the one stream there is.
int fflush(FILE*)
{
    flush_stdout();
    return 0;
}

void printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    format_to(standard_output.buffer, format, args);
    va_end(args);
    if (stdout_info & CHARACTER_DEVICE)
        flush_stdout();
}
