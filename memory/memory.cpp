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

// The lines' buffers and state, program-wide, as the one output stream
// is (one pass at a time): reached at fixed addresses, no frame to set up.
// The error line keeps its prefix from pass to pass.
char progress_text[PROGRESS_PREFIX_MAX + DIGITS_MAX + 1 + 2 + LINE_END_LENGTH];
char error_text[sizeof ERROR_LINE - 1 + DIGITS_MAX + LINE_END_LENGTH];
char* const progress_end = progress_text + sizeof progress_text;
char* const error_end = error_text + sizeof error_text;
NUMBER_LINE progress_line;
NUMBER_LINE error_line = {ERROR_LINE, sizeof ERROR_LINE - 1, 0, error_end - LINE_END_LENGTH};

#if defined(MEMORY_BUS_REALMODE)
// The board's own loops (realmode/realmode_loops.h): one REPE SCASB for
// the scan, its routines for the digits and the number line.
BUS_INLINE uint16_t scan(uint16_t segment, uint16_t offset, uint16_t count, uint8_t pattern,
                         bool& differs)
{
    return bus_scan(segment, offset, count, pattern, differs);
}

BUS_INLINE char* hex_digits(char* end, uint8_t value)
{
    return bus_hex_digits(end, value);
}

BUS_INLINE void print_number(NUMBER_LINE& line, ULONG value, const char* end)
{
    bus_print_number(line, value, end);
}
#else
// Reads segment:offset on, one byte at a time in ascending order, until a
// byte is not pattern or count bytes are read; gives the offset after the
// last byte read, and whether that byte differs.
uint16_t scan(uint16_t segment, uint16_t offset, uint16_t count, uint8_t pattern, bool& differs)
{
    differs = false;
    while (count != 0 && !differs) {
        differs = bus_read(segment, offset) != pattern;
        offset = (uint16_t)(offset + 1);
        --count;
    }
    return offset;
}

// value in lower-case hexadecimal, no leading zeros, written so that it
// ends just before end; gives where it starts.
char* hex_digits(char* end, uint8_t value)
{
    do {
        *--end = "0123456789abcdef"[value & 0xF];
        value = (uint8_t)(value >> 4);
    } while (value);
    return end;
}

// line with value in decimal, up to end (the tail's end, or the tail
// itself for none), as print_text prints: the digits backwards from the
// tail, the prefix in front of them again where they start elsewhere than
// last time.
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
    print_text(p, (uint16_t)(end - p));
}
#endif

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
    tail = hex_digits(tail, pattern);
    *--tail = '=';
    progress_line.prefix = progress;
    progress_line.prefix_length = progress_length;
    progress_line.start = 0;
    progress_line.tail = tail;

    USHORT i = 0;
    USHORT next = 0;       // the next progress offset (modulo 65536)
    USHORT thousands = 0;  // next / 1000, once i is past it
    while (i < length) {
        bool differs;  // the last byte read differs
        bool at_progress = i == next;
        if (at_progress) {
            differs = bus_read((USHORT)memory_segment, i++) != pattern;
            next = (USHORT)(next + 1000);
            ++thousands;
        } else {
            USHORT run = (USHORT)(next - i);
            if (run > (USHORT)(length - i))
                run = (USHORT)(length - i);
            i = scan((USHORT)memory_segment, i, run, pattern, differs);
        }
        // One call for either line.
        NUMBER_LINE* line = &error_line;
        ULONG value;
        char* end = error_end;
        if (differs)
            value = (ULONG)++error;
        else if (at_progress) {
            line = &progress_line;
            value = (USHORT)(thousands - 1);
            end = progress_end;
        } else
            continue;
        print_number(*line, value, end);
    }
    print_number(error_line, (ULONG)error, error_end - LINE_END_LENGTH);
}
