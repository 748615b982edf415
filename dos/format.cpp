#include "format.h"

namespace {

struct Output {
    FORMAT_SINK sink;
    void* context;
    int count;

    void put(char c)
    {
        sink(c, context);
        ++count;
    }
};

// Digits of value in base, most significant first, into digits[]; gives
// how many.
int to_digits(unsigned long value, unsigned base, bool upper, char* digits)
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = 0;
    do {
        digits[n++] = set[value % base];
        value /= base;
    } while (value != 0);
    for (int i = 0; i < n / 2; ++i) {
        char t = digits[i];
        digits[i] = digits[n - 1 - i];
        digits[n - 1 - i] = t;
    }
    return n;
}

void put_field(Output& out, const char* sign, const char* body, int length, int width,
               bool left, bool zero)
{
    int sign_length = sign[0] ? 1 : 0;
    int pad = width - length - sign_length;
    if (!left && !zero)
        for (; pad > 0; --pad)
            out.put(' ');
    if (sign_length)
        out.put(sign[0]);
    if (!left && zero)
        for (; pad > 0; --pad)
            out.put('0');
    for (int i = 0; i < length; ++i)
        out.put(body[i]);
    for (; pad > 0; --pad)
        out.put(' ');
}

}  // namespace

int format_to(FORMAT_SINK sink, void* context, const char* format, va_list args)
{
    Output out{sink, context, 0};
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        const char* start = p++;
        bool left = false, zero = false;
        for (;; ++p) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                zero = true;
            else
                break;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');
        bool is_long = false;
        if (*p == 'l') {
            is_long = true;
            ++p;
        } else if (*p == 'h') {
            ++p;
        }

        char digits[24];
        switch (*p) {
        case 'd':
        case 'i': {
            long value = is_long ? va_arg(args, long) : va_arg(args, int);
            // The magnitude as unsigned, so that the most negative value
            // needs no negation that overflows.
            unsigned long magnitude = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
            int n = to_digits(magnitude, 10, false, digits);
            put_field(out, value < 0 ? "-" : "", digits, n, width, left, zero);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long value = is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned);
            int n = to_digits(value, *p == 'u' ? 10 : 16, *p == 'X', digits);
            put_field(out, "", digits, n, width, left, zero);
            break;
        }
        case 'c': {
            char c = (char)va_arg(args, int);
            put_field(out, "", &c, 1, width, left, false);
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s)
                s = "(null)";
            int n = 0;
            while (s[n])
                ++n;
            put_field(out, "", s, n, width, left, false);
            break;
        }
        case '%':
            out.put('%');
            break;
        default:
            // Not a conversion this runtime knows: print it as it stands.
            for (const char* q = start; q <= p && *q; ++q)
                out.put(*q);
            if (!*p)
                return out.count;
            break;
        }
    }
    return out.count;
}
