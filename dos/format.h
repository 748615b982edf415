// The printf formatting engine: portable C, which the host's tests run, and
// on the board the same rules as one routine of string steps (format.cpp;
// RUNTIME.COM tests that one on DOS and on the emulated board). It has what the programs print with and no more: %d, %x, %X, %s
// and %%, with no flags, widths or length modifiers (an int is 32 bits on
// the board as on the host), and no count of what it wrote.
#pragma once

#include <stdarg.h>

// The engine writes into a buffer and calls flush when it is full; flush
// must empty it (next back to the buffer's start). A line feed goes out as
// CR LF: the output is a DOS text stream.
struct FORMAT_BUFFER {
    char* next;
    char* end;
    void (*flush)(FORMAT_BUFFER& buffer);
};

void format_to(FORMAT_BUFFER& out, const char* format, va_list args);
