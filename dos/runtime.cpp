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
const uint16_t STDERR_HANDLE = 2;

// The calls below load their constants into the 16-bit registers
// themselves: the compiler's loads would be 32-bit, twice the bytes.

// int 21h AH=40h: write CX bytes at DS:DX to standard output. DOS says in
// AX how many it wrote (carry set: an error, none); fewer than asked is a
// full disk. The report is then cut short, so the program does not go on
// as if it were whole: it says so on standard error, where it can, and
// ends with status 3 (could not run).
const char DISK_FULL[] = "standard output: disk full\r\n";

void dos_write(const char* data, uint16_t length)
{
    uint16_t written;
    __asm__ volatile("movw $0x4000, %%ax\n\t"
                     "movw %[handle], %%bx\n\t"
                     "int $0x21\n\t"
                     "jnc 1f\n\t"
                     "xorw %%ax, %%ax\n"
                     "1:"
                     : "=a"(written)
                     : [handle] "i"(STDOUT_HANDLE), "c"(length), "d"((uint16_t)(uintptr_t)data)
                     : "bx", "memory", "cc");
    if (written == length)
        return;
    __asm__ volatile("movw $0x4000, %%ax\n\t"
                     "movw %[handle], %%bx\n\t"
                     "int $0x21\n\t"
                     "movw $0x4c03, %%ax\n\t"
                     "int $0x21"
                     :
                     : [handle] "i"(STDERR_HANDLE), "c"(sizeof DISK_FULL - 1),
                       "d"((uint16_t)(uintptr_t)DISK_FULL)
                     : "ax", "bx", "memory", "cc");
    __builtin_unreachable();
}

// int 21h AX=4400h: device information; DX bit 7 set for a character
// device (the console), clear for a file. Standard output, when DOS cannot
// tell about it (carry set), is taken as a file.
bool stdout_is_character_device()
{
    uint16_t dx;
    __asm__ volatile("movw $0x4400, %%ax\n\t"
                     "movw %[handle], %%bx\n\t"
                     "int $0x21\n\t"
                     "jnc 1f\n\t"
                     "xorw %%dx, %%dx\n"
                     "1:"
                     : "=d"(dx)
                     : [handle] "i"(STDOUT_HANDLE)
                     : "ax", "bx", "cc");
    return dx & 0x80;
}

void flush_buffer(FORMAT_BUFFER& buffer);

// Filled before it is read: left out of what the start-up clears.
__attribute__((section(".bss.noinit"))) char stdout_data[512];

}  // namespace

struct dos_file {
    FORMAT_BUFFER buffer;
    bool unbuffered;
};

namespace {

// Unbuffered on a character device (the text is out before printf
// returns), fully buffered on a file; decided when the program starts.
dos_file standard_output = {
    {stdout_data, stdout_data + sizeof stdout_data, flush_buffer}, false};

// A write of 0 bytes would cut the file short at the current position, so
// none is made.
void flush_stdout()
{
    char*& next = standard_output.buffer.next;
    unsigned used = (unsigned)(next - stdout_data);
    if (used) {
        dos_write(stdout_data, (uint16_t)used);
        next = stdout_data;
    }
}

// The engine's flush: the only buffer is standard output's.
void flush_buffer(FORMAT_BUFFER&)
{
    flush_stdout();
}

}  // namespace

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
    format_to(stdout->buffer, format, args);
    va_end(args);
    if (stdout->unbuffered)
        fflush(stdout);
}

// Text as it stands (a line end in it already CR LF) after what printf
// wrote: one string move a stretch that fits, the buffer flushed when it
// is full, as printf's engine does.
void write_text(const char* text, unsigned short length)
{
    FORMAT_BUFFER& out = standard_output.buffer;
    for (;;) {
        uint16_t room = (uint16_t)(out.end - out.next);
        uint16_t part = length < room ? length : room;
        length = (uint16_t)(length - part);
        char* next = out.next;
        __asm__ volatile("rep movsb" : "+S"(text), "+D"(next), "+c"(part) : : "memory");
        out.next = next;
        if (!length)
            break;
        flush_stdout();
    }
    if (standard_output.unbuffered)
        flush_stdout();
}

// Called by crt0 before the constructors and after main.
extern "C" void dos_stdio_open()
{
    standard_output.unbuffered = stdout_is_character_device();
}

extern "C" void dos_stdio_close()
{
    fflush(stdout);
}
