// The status polls of the flash waits (flash/poll.h) on a part that gives
// each status sequence of tests/scenarios/polls.txt: built as POLLS.COM
// with the board's asm loops and as the host's polls_fixture with the C
// rule, run from the same board image (tests/emulated/polls_check.sh),
// their verdicts, traces and reads held to the table.
//
// The command tail names one case, its numbers in hexadecimal:
//   p DATA COUNT   a byte program of DATA at 80010, then poll_pairs
//   c DATA COUNT   the same, then poll_pairs_compact
//   e COUNT        a sector erase of 80000, a status read, then
//                  poll_toggling (if that read has DQ5 clear)
//   r COUNT        no command: poll_toggling on a part in read mode,
//                  after one read of 80010
// It prints the verdict; the part is reset after every case, with
// interrupts masked from the first command cycle to the reset. Exit
// status 2 on a tail it does not know.
#include <stdio.h>

#include "board_map.h"
#include "command.h"
#include "march.h"
#include "memory.h"
#include "poll.h"

namespace {

const USHORT BYTE_AT = 0x0010;

// The next hexadecimal number of the tail from at on; at is left after it.
bool number(const char* tail, USHORT length, USHORT& at, USHORT& value)
{
    while (at < length && tail[at] == ' ')
        ++at;
    USHORT start = at;
    value = 0;
    for (; at < length; ++at) {
        char c = tail[at];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = (USHORT)(value * 16 + digit);
    }
    return at > start;
}

const char* verdict(int outcome)
{
    return outcome == POLL_DONE ? "done" : outcome == POLL_FAILED ? "failed" : "goes on";
}

// The read before the polls, whether it let them start (DQ5 clear), and
// what they gave.
struct Toggling {
    BYTE first;
    bool polled;
    USHORT left;
    BYTE last;
};

Toggling toggling(USHORT offset, USHORT count)
{
    Toggling t = {read_at(offset), false, 0, 0};
    if (!(t.first & DQ5)) {
        t.polled = true;
        t.left = poll_toggling(offset, t.first, count, t.last);
    }
    return t;
}

}  // namespace

int main()
{
    USHORT length;
    const char* tail = command_tail(length);
    USHORT at = 0;
    while (at < length && tail[at] == ' ')
        ++at;
    char kind = at < length ? tail[at++] : 0;
    USHORT first = 0, second = 0;
    bool two = number(tail, length, at, first) && number(tail, length, at, second);
    if (!((kind == 'p' || kind == 'c') && two) && !((kind == 'e' || kind == 'r') && first)) {
        printf("usage: POLLS p|c DATA COUNT, e COUNT, r COUNT\n");
        return 2;
    }
    mask_interrupts();
    select_segment(FLASH_SEGMENT);
    if (kind == 'p' || kind == 'c') {
        BYTE data = (BYTE)first;
        write_command(0, CMD_PROGRAM);
        write_at(BYTE_AT, data);
        int outcome = kind == 'p' ? poll_pairs(BYTE_AT, data, second) : poll_pairs_compact(BYTE_AT, data, second);
        write_at(0, CMD_RESET);
        unmask_interrupts();
        printf("pairs: %s\n", verdict(outcome));
        return 0;
    }
    Toggling t;
    if (kind == 'e') {
        write_command(0, CMD_ERASE);
        unlock(0);
        write_at(0, CMD_SECTOR_ERASE);
        t = toggling(0, first);
    } else {
        t = toggling(BYTE_AT, first);
    }
    write_at(0, CMD_RESET);
    unmask_interrupts();
    if (t.polled)
        printf("toggling: %x left of %x, last read %x\n", t.left, first, t.last);
    else
        printf("first read %x: DQ5 set, no polls\n", t.first);
    return 0;
}
