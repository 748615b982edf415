// The real-mode runtime: start and exit, standard output, and the memory
// helpers the compiler may call. Everything goes through int 21h.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "format.h"

int main();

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
// device (the console), clear for a file.
bool is_character_device(uint16_t handle)
{
    uint16_t ax = 0x4400, dx = 0;
    uint8_t failed;
    __asm__ volatile("int $0x21\n\t"
                     "setc %2"
                     : "+a"(ax), "=d"(dx), "=qm"(failed)
                     : "b"(handle)
                     : "cc");
    return !failed && (dx & 0x80);
}

[[noreturn]] void dos_exit(uint8_t status)
{
    uint16_t ax = (uint16_t)(0x4C00 | status);
    __asm__ volatile("int $0x21" : : "a"(ax));
    __builtin_unreachable();
}

}  // namespace

struct dos_file {
    char buffer[512];
    uint16_t used;
    bool unbuffered;
};

namespace {

dos_file standard_output;

void put_raw(dos_file& f, char c)
{
    if (f.used == sizeof f.buffer)
        fflush(&f);
    f.buffer[f.used++] = c;
}

// Text mode: a line feed goes out as CR LF.
void put_text(char c, void* context)
{
    dos_file& f = *(dos_file*)context;
    if (c == '\n')
        put_raw(f, '\r');
    put_raw(f, c);
}

}  // namespace

FILE* const stdout = &standard_output;

int fflush(FILE* stream)
{
    if (stream->used) {
        dos_write(STDOUT_HANDLE, stream->buffer, stream->used);
        stream->used = 0;
    }
    return 0;
}

int printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int count = format_to(put_text, stdout, format, args);
    va_end(args);
    // Unbuffered on a device: the text is out before printf returns.
    if (stdout->unbuffered)
        fflush(stdout);
    return count;
}

int putchar(int c)
{
    put_text((char)c, stdout);
    if (stdout->unbuffered)
        fflush(stdout);
    return (unsigned char)c;
}

typedef void (*CONSTRUCTOR)();
extern "C" CONSTRUCTOR __init_array_start[], __init_array_end[];

// Called by crt0 with .bss cleared.
extern "C" [[noreturn]] void dos_start()
{
    standard_output.unbuffered = is_character_device(STDOUT_HANDLE);
    for (CONSTRUCTOR* c = __init_array_start; c != __init_array_end; ++c)
        (*c)();
    int status = main();
    fflush(stdout);
    dos_exit((uint8_t)status);
}

extern "C" {

void* memcpy(void* dest, const void* src, size_t n)
{
    char* d = (char*)dest;
    const char* s = (const char*)src;
    while (n--)
        *d++ = *s++;
    return dest;
}

void* memmove(void* dest, const void* src, size_t n)
{
    char* d = (char*)dest;
    const char* s = (const char*)src;
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        while (n--)
            d[n] = s[n];
    }
    return dest;
}

void* memset(void* dest, int c, size_t n)
{
    char* d = (char*)dest;
    while (n--)
        *d++ = (char)c;
    return dest;
}

int memcmp(const void* a, const void* b, size_t n)
{
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (; n; --n, ++x, ++y)
        if (*x != *y)
            return *x - *y;
    return 0;
}

size_t strlen(const char* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

}  // extern "C"
