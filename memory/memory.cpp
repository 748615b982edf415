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
    tail = bus_hex_digits(tail, pattern);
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
            i = bus_scan((USHORT)memory_segment, i, run, pattern, differs);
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
