#include "format.h"

#include <stdint.h>

namespace {

// The buffer flushed; gives where the next byte goes.
inline char* flushed(FORMAT_BUFFER& out, char* next)
{
    out.next = next;
    out.flush(out);
    return out.next;
}

// The text at s up to its NUL, or up to stop; gives where it stopped. This
// is the way of nearly every character: straight into the buffer, with one
// test for the few below '%' (NUL, the line feed, %).
__attribute__((noinline)) const char* emit(FORMAT_BUFFER& out, const char* s, char stop)
{
    char* next = out.next;
    for (;; ++s) {
        char c = *s;
        if ((uint8_t)c <= '%') {
            if (c == 0 || c == stop)
                break;
            if (c == '\n') {
                if (next == out.end)
                    next = flushed(out, next);
                *next++ = '\r';
            }
        }
        if (next == out.end)
            next = flushed(out, next);
        *next++ = c;
    }
    out.next = next;
    return s;
}

// A number's text, made backwards from the end: up to 10 digits and a
// sign, then the NUL, the last byte, which nothing writes. Program-wide, as
// the one output stream is, so that the engine needs no stack frame.
char digits[12];

// The digits of value for conversion c (%d signed decimal, %x or %X
// hexadecimal); gives the first.
__attribute__((noinline)) const char* number(unsigned value, char c)
{
    char* d = digits + sizeof digits - 1;
    unsigned base = 16;
    if (c == 'd') {
        base = 10;
        // The magnitude as unsigned, so that the most negative value needs
        // no negation that overflows.
        if ((int)value < 0) {
            value = 0u - value;
            c = '-';
        }
    }
    do {
        unsigned digit = value % base;
        value /= base;
        digit += '0';
        // Past '9' to 'a' or 'A': the conversion's case bit (0x20) is the
        // letters'.
        if (digit > '9')
            digit += 'A' - '9' - 1 + (c & 0x20);
        *--d = (char)digit;
    } while (value != 0);
    if (c == '-')
        *--d = c;
    return d;
}

}  // namespace

// Each pass writes plain text up to a %, then one conversion.
void format_to(FORMAT_BUFFER& out, const char* p, va_list args)
{
    while (*(p = emit(out, p, '%'))) {
        char c = p[1];
        p += 2;
        // %% prints %. A conversion this engine does not know prints as it
        // stands: its % here, the rest as plain text.
        const char* text = "%";
        if (c == 's')
            text = va_arg(args, const char*);
        else if (c == 'd' || c == 'x' || c == 'X')
            text = number(va_arg(args, unsigned), c);
        else if (c != '%')
            --p;
        emit(out, text, 0);
    }
}
