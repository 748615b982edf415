// The names the memory window and both sides of its bus seam share: the
// integer types of the programs, their exit statuses, the number line of
// the verification pass and the verdicts of a status poll. No access, no
// code: every other header of memory/ stands above this one.
#pragma once

#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t USHORT;
typedef uint32_t ULONG;
typedef uint16_t BOOL;

// The mismatch counter carried through the verification passes. 32 bits, so
// that a flash with every byte wrong (4 x 65536 mismatches) shows its true
// count instead of wrapping to 0.
typedef int32_t ERROR_COUNT;

// What a program tells the batch file that started it: its exit status,
// ERRORLEVEL on DOS. The same on the board and on the host.
const int STATUS_PASSED = 0;       // the test found nothing wrong
const int STATUS_FAULT_FOUND = 1;  // the test found a fault
const int STATUS_FLASH_UNUSABLE = 2;  // bustest: a fault that leaves the flash untested or its lines at fault
const int STATUS_NOT_RUN = 3;      // could not run: an older CPU, an unusable board image

// A line of text made of a prefix, a number in decimal and a tail, kept in
// a buffer from line to line: the digits are made backwards from the tail,
// and the prefix, just before them, is copied in again only when the
// number's length has changed. The line goes out in one piece. (The
// board's routine reaches the members at their offsets there, where a
// pointer is 4 bytes: 0, 4, 8, 12.)
struct NUMBER_LINE {
    const char* prefix;
    uint16_t prefix_length;
    char* start;  // of the prefix as it is in the buffer; 0 before the first line
    char* tail;   // after the digits
};

// What a status poll of the flash waits ends on (flash/poll.h gives the
// rule): every pass went on, the part was seen done, or seen failed.
const int POLL_GOES_ON = 0;
const int POLL_DONE = 1;
const int POLL_FAILED = 2;

// The cells of one block of the march's element loops (march.h).
const uint16_t MARCH_BLOCK = 16;
