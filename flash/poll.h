// The status polls of the flash waits: the rule, written once. Each poll
// is one byte-wide read of offset in the segment select_segment selected,
// and every read reaches the part (none cached or merged): a busy part
// answers each read with its status, and what changes between two reads
// is what the rule looks at.
//  - DQ6 (bit 6) toggles on every read while the part is at work; a part
//    in read mode gives the same byte twice.
//  - DQ5 (bit 5) set: the part exceeded its internal time limit. DQ5 and
//    the other bits may not change together, so the read after one with
//    DQ5 set decides.
//  - DQ7 (bit 7) is the complement of the data's bit 7 while a byte
//    program runs, the data's own once it is done.
//
// Where the seam has the loops of its own (BUS_OWN_POLL_LOOPS: the
// board's asm, realmode/realmode_loops.h, as tight as its CPU can make
// them), they make exactly these reads with these outcomes; the host runs
// the C below over the plain read. The tests hold both to one table of status sequences
// (tests/scenarios/polls.txt).
#pragma once

#include "memory.h"

// The status bits, read back at the address being worked on.
const BYTE DQ7 = 0x80;  // data polling: complement of the data's bit 7 while busy
const BYTE DQ6 = 0x40;  // toggles on every read while the part is busy
const BYTE DQ5 = 0x20;  // the part exceeded its internal time limit

// One read a poll, at most count polls (count >= 1), for as long as each
// read has DQ5 clear and DQ6 changed from the read before (previous, for
// the first, whose DQ5 is clear). Gives how many of count were left when
// a read ended the polls (at least 1), 0 if none did; status is the last
// read.
//
// Two reads a pass, at most count passes (count >= 1), of a byte program
// of data: a pass whose second read shows DQ7 of data is done; one whose
// first read has DQ5 set is judged by its second (done, or failed); one
// whose two reads do not differ in DQ6 has failed. Gives POLL_DONE,
// POLL_FAILED, or POLL_GOES_ON when every pass went on. The reads of a
// pass come close together and the next pass follows at once, so that a
// part that finishes is seen soon after. poll_pairs_compact makes the same
// passes, on the board in fewer bytes and a little further apart: for a
// wait that only a slow part reaches.
#if defined(BUS_OWN_POLL_LOOPS)
BUS_INLINE USHORT poll_toggling(USHORT offset, BYTE previous, USHORT count, BYTE& status)
{
    return bus_poll_toggling(offset, previous, count, status);
}

BUS_INLINE int poll_pairs(USHORT offset, BYTE data, USHORT count)
{
    return bus_poll_pairs(offset, data, count);
}

BUS_INLINE int poll_pairs_compact(USHORT offset, BYTE data, USHORT count)
{
    return bus_poll_pairs_compact(offset, data, count);
}
#else
inline USHORT poll_toggling(USHORT offset, BYTE previous, USHORT count, BYTE& status)
{
    for (USHORT left = count; left != 0; --left) {
        status = read_at(offset);
        if (((status ^ previous) & (DQ6 | DQ5)) != DQ6)  // no toggle, or DQ5 set
            return left;
        previous = status;
    }
    return 0;
}

inline int poll_pairs(USHORT offset, BYTE data, USHORT count)
{
    for (USHORT left = count; left != 0; --left) {
        BYTE first = read_at(offset);
        BYTE second = read_at(offset);
        if (!((second ^ data) & DQ7))
            return POLL_DONE;
        if ((first & DQ5) || !((first ^ second) & DQ6))
            return POLL_FAILED;
    }
    return POLL_GOES_ON;
}

inline int poll_pairs_compact(USHORT offset, BYTE data, USHORT count)
{
    return poll_pairs(offset, data, count);
}
#endif
