// The printf formatting engine, free of any platform, so that the host can
// test it: %d %i %u %x %X %s %c %%, the l and h length modifiers, the
// flags - and 0, and a field width.
#pragma once

#include <stdarg.h>

typedef void (*FORMAT_SINK)(char c, void* context);

// Writes the formatted text to sink one character at a time; gives the
// number of characters.
int format_to(FORMAT_SINK sink, void* context, const char* format, va_list args);
