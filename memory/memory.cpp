#include "memory.h"

BYTE read_mem(int memory_segment, USHORT i)
{
    return bus_read((USHORT)memory_segment, i);
}

namespace {

const char ERROR_LINE[] = "error count=";
const char LINE_TEXT_END[] = LINE_END;
const USHORT LINE_END_LENGTH = sizeof LINE_TEXT_END - 1;
const USHORT DIGITS_MAX = 10;  // of a 32-bit number in decimal

// A line of text made of a prefix, a number in decimal and a tail, kept in
// a buffer from line to line: the digits are made backwards from the tail,
// and the prefix, just before them, is copied in again only when the
// number's length has changed. The line goes out in one piece.
struct NUMBER_LINE {
    const char* prefix;
    unsigned prefix_length;
    char* start;  // of the prefix as it is in the buffer; 0 before the first line
    char* tail;   // after the digits
};

// Prints the line with value, up to end (the tail's end, or the tail
// itself for none).
void print_number(NUMBER_LINE& line, ULONG value, const char* end)
{
    char* p = line.tail;
    do {
        *--p = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    p -= line.prefix_length;
    if (p != line.start) {
        line.start = p;
        const char* from = line.prefix;
        char* to = p;
        for (unsigned k = line.prefix_length; k; --k)
            *to++ = *from++;
    }
    print_text(p, (USHORT)(end - p));
}

// The lines' buffers and state, program-wide, as the one output stream
// is (one pass at a time): reached at fixed addresses, no frame to set up.
// The error line keeps its prefix from pass to pass.
char progress_text[PROGRESS_PREFIX_MAX + DIGITS_MAX + 1 + 2 + LINE_END_LENGTH];
char error_text[sizeof ERROR_LINE - 1 + DIGITS_MAX + LINE_END_LENGTH];
char* const progress_end = progress_text + sizeof progress_text;
char* const error_end = error_text + sizeof error_text;
NUMBER_LINE progress_line;
NUMBER_LINE error_line = {ERROR_LINE, sizeof ERROR_LINE - 1, 0, error_end - LINE_END_LENGTH};
// A hexadecimal digit, lower case.
inline char hex_digit(unsigned value)
{
    return (char)(value + (value < 10 ? '0' : 'a' - 10));
}

}  // namespace

// Between two offsets that are multiples of 1000 a matching byte prints
// nothing, so those bytes are read by one scan, which stops at the first
// that differs; the progress offsets are read one at a time. Either way
// each byte is read once, in ascending order.
//
// The lines are made here, not by printf, whose engine takes each
// character of a format one at a time: what stays the same from line to
// line is made once, and only the number is made for each line.
void verify_mem(int memory_segment, USHORT length, BYTE pattern,
                const char* progress, USHORT progress_length, ERROR_COUNT& error)
{
    // The progress line's tail: "=", the byte in lower-case hexadecimal (a
    // progress line shows a byte that matched: the pattern), the line end.
    // The error line's: the line end.
    char* tail = progress_end - LINE_END_LENGTH;
    for (unsigned k = 0; k < LINE_END_LENGTH; ++k)
        tail[k] = (error_end - LINE_END_LENGTH)[k] = LINE_TEXT_END[k];
    *--tail = hex_digit(pattern & 0xF);
    if (pattern >> 4)
        *--tail = hex_digit(pattern >> 4);
    *--tail = '=';
    progress_line.prefix = progress;
    progress_line.prefix_length = progress_length;
    progress_line.start = 0;
    progress_line.tail = tail;

    USHORT i = 0;
    USHORT to_progress = 0;  // bytes from i to the next multiple of 1000
    USHORT thousands = 0;    // i / 1000, once i is there
    while (i < length) {
        bool differs;  // the byte before i was read and differs
        if (!to_progress) {
            differs = bus_read((USHORT)memory_segment, i++) != pattern;
            if (!differs)
                print_number(progress_line, thousands, progress_end);
            to_progress = 1000 - 1;
            ++thousands;
        } else {
            USHORT left = (USHORT)(length - i);
            USHORT run = to_progress < left ? to_progress : left;
            USHORT at = bus_scan((USHORT)memory_segment, i, run, pattern, differs);
            to_progress = (USHORT)(to_progress - (at - i));
            i = at;
        }
        if (differs)
            print_number(error_line, (ULONG)++error, error_end);
    }
    print_number(error_line, (ULONG)error, error_end - LINE_END_LENGTH);
}
