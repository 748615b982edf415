// The real-mode runtime's standard output: printf to handle 1 through
// int 21h, as a text stream. crt0 opens and closes it through empty weak
// stand-ins that these replace; they are linked only with printf, so a
// program that prints nothing carries none of this.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "format.h"

namespace {

const uint16_t STDOUT_HANDLE = 1;

// int 21h AH=40h: write CX bytes at DS:DX to handle BX.
void dos_write(uint16_t handle, const char* data, uint16_t length)
{
    uint16_t ax = 0x4000;
    __asm__ volatile("int $0x21"
                     : "+a"(ax)
                     : "b"(handle), "c"(length), "d"((uint16_t)(uintptr_t)data)
                     : "memory", "cc");
}

// int 21h AX=4400h: device information; DX bit 7 set for a character
// device (the console), clear for a file. A handle DOS cannot tell about
// (carry set) is taken as a file.
bool is_character_device(uint16_t handle)
{
    uint16_t ax = 0x4400, dx;
    __asm__ volatile("int $0x21\n\t"
                     "jnc 1f\n\t"
                     "xorw %%dx, %%dx\n"
                     "1:"
                     : "+a"(ax), "=d"(dx)
                     : "b"(handle)
                     : "cc");
    return dx & 0x80;
}

void flush_buffer(FORMAT_BUFFER& buffer);

char stdout_data[512];

}  // namespace

struct dos_file {
    FORMAT_BUFFER buffer;
    bool unbuffered;
};

namespace {

// Unbuffered on a character device (the text is out before printf
// returns), fully buffered on a file; decided when the program starts.
dos_file standard_output = {
    {stdout_data, stdout_data + sizeof stdout_data, flush_buffer, true}, false};

// The only buffer is standard output's. A write of 0 bytes would cut the
// file short at the current position, so none is made.
void flush_buffer(FORMAT_BUFFER& buffer)
{
    uint16_t used = (uint16_t)(buffer.next - stdout_data);
    if (used) {
        dos_write(STDOUT_HANDLE, stdout_data, used);
        buffer.next = stdout_data;
    }
}

}  // namespace

FILE* const stdout = &standard_output;

int fflush(FILE* stream)
{
    flush_buffer(stream->buffer);
    return 0;
}

void printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    format_to(stdout->buffer, format, args);
    va_end(args);
    if (stdout->unbuffered)
        fflush(stdout);
}

// Called by crt0 before the constructors and after main.
extern "C" void dos_stdio_open()
{
    standard_output.unbuffered = is_character_device(STDOUT_HANDLE);
}

extern "C" void dos_stdio_close()
{
    fflush(stdout);
}
