#include "format.h"

#include <stdint.h>

namespace {

// One byte into the buffer, which is flushed first when full.
inline void put_byte(FORMAT_BUFFER& out, char c)
{
    if (out.next == out.end)
        out.flush(out);
    *out.next++ = c;
}

// n copies of c; a line feed on a text stream goes out as CR LF.
__attribute__((noinline)) void repeat(FORMAT_BUFFER& out, char c, int16_t n)
{
    for (; n > 0; --n) {
        if (c == '\n' && out.text)
            put_byte(out, '\r');
        put_byte(out, c);
        ++out.count;
    }
}

// The buffer flushed; gives where the next byte goes.
__attribute__((noinline)) char* flushed(FORMAT_BUFFER& out, char* next)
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
    const char* from = s;
    char* next = out.next;
    char* const end = out.end;  // a flush empties the buffer, never moves it
    for (;; ++s) {
        char c = *s;
        if ((uint8_t)c <= '%') {
            if (c == 0 || c == stop)
                break;
            if (c == '\n' && out.text) {
                if (next == end)
                    next = flushed(out, next);
                *next++ = '\r';
            }
        }
        if (next == end)
            next = flushed(out, next);
        *next++ = c;
    }
    out.next = next;
    out.count += (int)(s - from);
    return s;
}

// The digits of value for conversion c (x X hex, else decimal), written
// backwards from d; gives the first.
__attribute__((noinline)) char* to_digits(char* d, unsigned long value, char c)
{
    uint8_t base = c == 'x' || c == 'X' ? 16 : 10;
    char after_nine = (char)((c == 'X' ? 'A' : 'a') - 10);
    do {
        uint8_t digit = (uint8_t)(value % base);
        value /= base;
        *--d = (char)(digit + (digit < 10 ? '0' : after_nine));
    } while (value != 0);
    return d;
}

}  // namespace

// Each pass writes plain text up to a %, then one conversion with its
// padding.
int format_to(FORMAT_BUFFER& out, const char* p, va_list args)
{
    out.count = 0;
    while (*(p = emit(out, p, '%'))) {
        const char* start = p;
        int16_t width = 0;
        bool left = false;
        char pad = ' ';
        for (;;) {
            char f = *++p;
            if (f == '-')
                left = true;
            else if (f == '0')
                pad = '0';
            else
                break;
        }
        if (left)
            pad = ' ';
        for (; (uint8_t)(*p - '0') < 10; ++p)
            width = (int16_t)(width * 10 + (*p - '0'));
        bool is_long = *p == 'l';
        if (is_long || *p == 'h')
            ++p;
        char c = *p++;

        // The conversion's text, to its NUL; or the one character single.
        const char* text = nullptr;
        char single = 0;
        int16_t length = 1;
        char digits[24];  // a number, made from its NUL backwards
        if (c == 's') {
            text = va_arg(args, const char*);
            if (!text)
                text = "(null)";
            for (length = 0; text[length]; ++length) {
            }
            pad = ' ';
        } else if (c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'c') {
            unsigned long value = is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned);
            single = (char)value;
            if (c == 'c') {
                pad = ' ';
            } else {
                char* const last = digits + sizeof digits - 1;
                *last = 0;
                bool negative = false;
                if (c == 'd' || c == 'i') {
                    long v = is_long ? (long)value : (long)(int)value;
                    // The magnitude as unsigned, so that the most negative
                    // value needs no negation that overflows.
                    negative = v < 0;
                    value = negative ? 0ul - (unsigned long)v : (unsigned long)v;
                }
                char* d = to_digits(last, value, c);
                // Zeros go between the sign and the digits.
                if (negative) {
                    if (pad == '0') {
                        repeat(out, '-', 1);
                        --width;
                    } else {
                        *--d = '-';
                    }
                }
                text = d;
                length = (int16_t)(last - d);
            }
        } else {
            // %% prints %. A conversion this runtime does not know prints as
            // it stands: its % here, the rest as plain text.
            repeat(out, '%', 1);
            if (c != '%')
                p = start + 1;
            continue;
        }

        int16_t fill = (int16_t)(width - length);
        if (fill > 0 && !left)
            repeat(out, pad, fill);
        if (text)
            emit(out, text, 0);
        else
            repeat(out, single, 1);
        if (fill > 0 && left)
            repeat(out, ' ', fill);
    }
    return out.count;
}
