// nvmarch: the device test of the battery RAM, segment 0x3000 below offset
// 0xF000 (linear 30000-3efff). March C- (van de Goor) over every cell,
// once with the data background 00/ff and once with 55/aa:
//   M0 up w b; M1 up r b, w c; M2 up r c, w b; M3 down r b, w c;
//   M4 down r c, w b; M5 up r b          (b the background, c = ~b)
// ten operations a cell a background, which find every stuck-at,
// transition and address-decoder fault and the unlinked coupling faults;
// the second background sets the bits of a byte unlike each other.
//
// The window is saved first into memory asked of DOS, and put back after
// each background: interrupts are masked from the first write of a
// background to the last write that puts the window back, and only then.
// After the last pass the window is read against the copy. A cell that
// failed is looked at again (with interrupts masked, and the window put
// back after): which of its reads failed says whether a bit is stuck (or
// cannot move one way), and where not, a second look finds a second
// address of the cell (a decoder fault) or the cell whose write disturbs
// it (a coupling fault); a bit that none of these explains reads wrong
// now and then.
//
// NVMARCH [PASSES]: PASSES passes (1 if left out), or until a key is
// pressed for 0; a key pressed ends the run after the pass it falls in.
// Exit status 0 passed, 1 a fault found, 3 could not run.
#include <stdio.h>

#include "board_map.h"
#include "march.h"

namespace {

const USHORT WINDOW_SEGMENT = BATTERY_SEGMENT;
const ULONG WINDOW_BASE = BATTERY_FIRST;
const USHORT WINDOW_SIZE = BATTERY_SIZE;
const USHORT BLOCKS = WINDOW_SIZE / MARCH_BLOCK;
const USHORT COPY_PARAGRAPHS = WINDOW_SIZE / 16;

// One element: its direction, what it reads and what it writes (0 none,
// 1 the background, 2 its complement).
struct Element {
    bool up;
    BYTE reads;
    BYTE writes;
};

const Element MARCH_C_MINUS[] = {
    {true, 0, 1}, {true, 1, 2}, {true, 2, 1}, {false, 1, 2}, {false, 2, 1}, {true, 1, 0},
};
const BYTE BACKGROUNDS[] = {0x00, 0x55};
// The reads of a pass: five a background (M1 to M5), so read r is element
// r % 5 + 1 of background r / 5.
const int READS = 10;

// A cell that failed in this pass: which of the pass's reads failed, bit
// by bit.
struct FailedCell {
    USHORT offset;
    USHORT reads[8];
};

const int MOST_KEPT = 16;   // cells of a pass looked at again
const int MOST_NAMED = 32;  // cells named in the run, each once
const int MOST_SEARCHES = 4;  // second looks of a pass that search the window

FailedCell kept[MOST_KEPT];
int kept_count;
ULONG unkept;  // wrong reads of this pass at cells not kept
USHORT named[MOST_NAMED];
int named_count;

ULONG pass;
ULONG failures;  // wrong reads in the run
ULONG pass_failures;
bool have_first;
USHORT first_cell;
int first_bit;
ULONG first_pass;
USHORT copy_segment;
int read_index;  // of the element running: its number among the pass's reads

const char* plural(ULONG count)
{
    return count == 1 ? "" : "s";
}

int lowest_bit(BYTE bits)
{
    int bit = 0;
    while (!(bits & 1 << bit))
        ++bit;
    return bit;
}

void record(USHORT offset, BYTE bits)
{
    ++failures;
    ++pass_failures;
    if (!have_first) {
        have_first = true;
        first_cell = offset;
        first_bit = lowest_bit(bits);
        first_pass = pass;
    }
    FailedCell* cell = 0;
    for (int k = 0; k < kept_count; ++k)
        if (kept[k].offset == offset)
            cell = &kept[k];
    if (!cell) {
        if (kept_count == MOST_KEPT) {
            ++unkept;
            return;
        }
        cell = &kept[kept_count++];
        cell->offset = offset;
        for (int bit = 0; bit < 8; ++bit)
            cell->reads[bit] = 0;
    }
    for (int bit = 0; bit < 8; ++bit)
        if (bits & 1 << bit)
            cell->reads[bit] = (USHORT)(cell->reads[bit] | 1 << read_index);
}

// What a pass's element does with a read that differs.
typedef void (*MISS)(USHORT offset, BYTE bits);

// One cell of an element by hand: the rest of a block after a miss.
void step_cell(USHORT offset, BYTE expect, BYTE write, bool writes, MISS miss)
{
    BYTE bits = (BYTE)(read_at(offset) ^ expect);
    if (bits)
        miss(offset, bits);
    if (writes)
        write_at(offset, write);
}

// An element over the whole window of the selected segment.
void run_element(const Element& e, BYTE background, MISS miss)
{
    BYTE expect = e.reads == 1 ? background : (BYTE)~background;
    BYTE write = e.writes == 1 ? background : (BYTE)~background;
    bool writes = e.writes != 0;
    if (!e.reads) {
        march_write_up(0, BLOCKS, write);
        return;
    }
    USHORT at = e.up ? 0 : (USHORT)(WINDOW_SIZE - MARCH_BLOCK);
    USHORT left = BLOCKS;
    while (left) {
        USHORT start = at;
        BYTE bits;
        bool missed = !e.up   ? march_down(at, left, expect, write, bits)
                      : writes ? march_up(at, left, expect, write, bits)
                               : march_read_up(at, left, expect, bits);
        if (!missed)
            return;
        USHORT block = (USHORT)(at - at % MARCH_BLOCK);
        left = (USHORT)(left - (e.up ? block - start : start - block) / MARCH_BLOCK - 1);
        miss(at, bits);
        if (writes)
            write_at(at, write);
        if (e.up) {
            for (USHORT c = (USHORT)(at + 1); c < block + MARCH_BLOCK; ++c)
                step_cell(c, expect, write, writes, miss);
            at = (USHORT)(block + MARCH_BLOCK);
        } else {
            for (USHORT c = at; c-- > block;)
                step_cell(c, expect, write, writes, miss);
            at = (USHORT)(block - MARCH_BLOCK);
        }
    }
}

// The window as it was found, from the copy; interrupts back on.
void put_back()
{
    restore_window(WINDOW_SEGMENT, copy_segment, WINDOW_SIZE);
    unmask_interrupts();
}

// One pass: each background with interrupts masked until the window is
// put back.
void march_pass()
{
    read_index = 0;
    for (BYTE background : BACKGROUNDS) {
        select_segment(WINDOW_SEGMENT);
        mask_interrupts();
        for (const Element& e : MARCH_C_MINUS) {
            run_element(e, background, record);
            if (e.reads)
                ++read_index;
        }
        put_back();
    }
}

ULONG linear(USHORT offset)
{
    return WINDOW_BASE + offset;
}

bool was_named(USHORT offset)
{
    for (int k = 0; k < named_count; ++k)
        if (named[k] == offset)
            return true;
    return false;
}

void name(USHORT offset)
{
    if (named_count < MOST_NAMED && !was_named(offset))
        named[named_count++] = offset;
}

// The second looks: each runs with interrupts masked on the selected
// window, which the caller puts back after.
USHORT found_alias;
bool alias_seen;
USHORT alias_of;

void note_alias(USHORT offset, BYTE bits)
{
    if (offset != alias_of && bits == 0xFF && !alias_seen) {
        alias_seen = true;
        found_alias = offset;
    }
}

void ignore_miss(USHORT, BYTE) {}

// Another address that reaches the cell at offset: with every cell 00
// and ff written at offset, an address that reads ff.
bool find_alias(USHORT offset, USHORT& other)
{
    const Element fill = {true, 0, 1};
    const Element scan = {true, 1, 0};
    run_element(fill, 0x00, ignore_miss);
    write_at(offset, 0xFF);
    alias_seen = false;
    alias_of = offset;
    run_element(scan, 0x00, note_alias);
    if (!alias_seen || read_at(offset) != 0xFF)
        return false;
    write_at(offset, 0x00);
    if (read_at(found_alias) != 0x00)
        return false;
    other = found_alias;
    return true;
}

// Every cell from to to but skip written with value, upwards: whole blocks
// by the element loop, the cells at either end and around skip one by one.
void fill(USHORT from, USHORT to, USHORT skip, BYTE value)
{
    USHORT c = from;
    while (c < to) {
        USHORT blocks = c % MARCH_BLOCK ? 0 : (USHORT)((to - c) / MARCH_BLOCK);
        if (skip >= c && (USHORT)((skip - c) / MARCH_BLOCK) < blocks)
            blocks = (USHORT)((skip - c) / MARCH_BLOCK);
        if (blocks) {
            march_write_up(c, blocks, value);
            c = (USHORT)(c + blocks * MARCH_BLOCK);
            continue;
        }
        if (c != skip)
            write_at(c, value);
        ++c;
    }
}

bool bit_of(USHORT offset, int bit)
{
    return (read_at(offset) >> bit & 1) != 0;
}

// Whether writes that raise and then lower every bit of the cells from to
// to (all but victim) change the victim's bit, held at held.
bool disturbed_by_cells(USHORT from, USHORT to, USHORT victim, int bit, int held)
{
    fill(from, to, victim, 0x00);
    write_at(victim, (BYTE)(held << bit));
    fill(from, to, victim, 0xFF);
    bool changed = bit_of(victim, bit) != (held != 0);
    fill(from, to, victim, 0x00);
    return changed || bit_of(victim, bit) != (held != 0);
}

// The same for one bit of one cell, which may be the victim's own.
int disturbed_by_bit(USHORT cell, int a, USHORT victim, int bit)
{
    int how = 0;
    for (int held = 0; held < 2; ++held) {
        BYTE base = cell == victim ? (BYTE)(held << bit) : 0;
        write_at(cell, base);
        write_at(victim, (BYTE)(held << bit));
        write_at(cell, (BYTE)(base | 1 << a));
        bool changed = bit_of(victim, bit) != (held != 0);
        write_at(cell, base);
        if (changed || bit_of(victim, bit) != (held != 0))
            how |= 1 << held;
    }
    return how;
}

// The same answer three times over: not a bit that reads wrong by chance.
int confirmed(USHORT cell, int a, USHORT victim, int bit)
{
    int how = disturbed_by_bit(cell, a, victim, bit);
    for (int again = 0; again < 2 && how; ++again)
        if (disturbed_by_bit(cell, a, victim, bit) != how)
            return 0;
    return how;
}

// The cell and bit whose write disturbs the victim's bit: its own other
// bits, then the window halved until one cell is left.
int find_aggressor(USHORT victim, int bit, USHORT& cell, int& a)
{
    for (a = 0; a < 8; ++a)
        if (a != bit && disturbed_by_bit(victim, a, victim, bit)) {
            cell = victim;
            return confirmed(victim, a, victim, bit);
        }
    // The victim held at 0 shows a set or an inversion, at 1 a clear.
    int held = 0;
    if (!disturbed_by_cells(0, WINDOW_SIZE, victim, bit, held)) {
        held = 1;
        if (!disturbed_by_cells(0, WINDOW_SIZE, victim, bit, held))
            return 0;
    }
    USHORT from = 0, to = WINDOW_SIZE;
    while (to - from > 1) {
        USHORT middle = (USHORT)(from + (to - from) / 2);
        if (disturbed_by_cells(from, middle, victim, bit, held))
            to = middle;
        else if (disturbed_by_cells(middle, to, victim, bit, held))
            from = middle;
        else
            return 0;
    }
    cell = from;
    for (a = 0; a < 8; ++a)
        if (disturbed_by_bit(cell, a, victim, bit))
            return confirmed(cell, a, victim, bit);
    return 0;
}

const char* const COUPLING_WORDS[] = {"", "sets", "clears", "inverts"};

// Whether a bit written alone holds what is written: 0 (twice, so that a
// write that changed the cell's other bits disturbs nothing at the read),
// 1, 0 again. HOLDS, or the way it cannot move; the same answer three
// times over, else HOLDS (a bit that reads wrong by chance).
const int HOLDS = 0, CANNOT_RISE = 1, CANNOT_FALL = 2;

int hold_once(USHORT offset, int bit)
{
    BYTE one = (BYTE)(1 << bit);
    write_at(offset, 0x00);
    write_at(offset, 0x00);
    int how = HOLDS;
    if (read_at(offset) & one)
        how = CANNOT_FALL;
    write_at(offset, one);
    if (!(read_at(offset) & one))
        how |= CANNOT_RISE;
    write_at(offset, 0x00);
    if (read_at(offset) & one)
        how |= CANNOT_FALL;
    return how;
}

int hold_test(USHORT offset, int bit)
{
    int how = hold_once(offset, bit);
    for (int again = 0; again < 2; ++again)
        if (hold_once(offset, bit) != how)
            return HOLDS;
    return how;
}

// Says what each failed bit of cell is, from a second look at it: a bit
// that does not hold what is written alone is stuck or cannot move one
// way (which, the march cannot tell; the copy made first can, where it
// read the bit the other way); a bit that holds it, in a cell that
// another address reaches, is a decoder fault; else the search for the
// write that disturbs it, and a bit none disturbs reads wrong now and then.
void name_cell(const FailedCell& cell, int& searches)
{
    USHORT offset = cell.offset;
    ULONG at = linear(offset);
    BYTE failed = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (cell.reads[bit])
            failed = (BYTE)(failed | 1 << bit);
    name(offset);
    int holds[8];
    USHORT cells[8];
    int bits[8], hows[8];
    BYTE rise = 0, fall = 0, other = 0;
    select_segment(WINDOW_SEGMENT);
    mask_interrupts();
    for (int bit = 0; bit < 8; ++bit) {
        if (!(failed & 1 << bit))
            continue;
        holds[bit] = hold_test(offset, bit);
        if (holds[bit] == HOLDS)
            other = (BYTE)(other | 1 << bit);
        else if (holds[bit] & CANNOT_RISE)
            rise = (BYTE)(rise | 1 << bit);
        else
            fall = (BYTE)(fall | 1 << bit);
    }
    bool searched = other && searches < MOST_SEARCHES;
    USHORT alias;
    bool aliased = false;
    if (searched) {
        ++searches;
        aliased = find_alias(offset, alias);
        for (int bit = 0; bit < 8; ++bit)
            if (!aliased && other & 1 << bit)
                hows[bit] = find_aggressor(offset, bit, cells[bit], bits[bit]);
    }
    put_back();
    if (fall == 0xFF) {
        printf("%x reads ff whatever is written: no cell answers there, or every bit is stuck at 1\n",
               (int)at);
        return;
    }
    BYTE found = copy_byte(copy_segment, offset);
    for (int bit = 0; bit < 8; ++bit) {
        if (rise & 1 << bit)
            printf(found & 1 << bit ? "%x bit %d: cannot rise (it read 1 before the test)\n"
                                    : "%x bit %d: stuck at 0, or cannot rise\n",
                   (int)at, bit);
        if (fall & 1 << bit)
            printf(found & 1 << bit ? "%x bit %d: stuck at 1, or cannot fall\n"
                                    : "%x bit %d: cannot fall (it read 0 before the test)\n",
                   (int)at, bit);
    }
    if (!other)
        return;
    if (!searched) {
        printf("%x bits %x: read wrong (not looked at again in this pass)\n", (int)at, other);
        return;
    }
    if (aliased) {
        name(alias);
        printf("%x and %x reach one cell (an address decoder fault)\n", (int)at, (int)linear(alias));
        return;
    }
    for (int bit = 0; bit < 8; ++bit) {
        if (!(other & 1 << bit))
            continue;
        if (hows[bit])
            printf("%x bit %d: a write that changes %x bit %d %s it (a coupling fault)\n", (int)at, bit,
                   (int)linear(cells[bit]), bits[bit], COUPLING_WORDS[hows[bit]]);
        else
            printf("%x bit %d: reads wrong now and then (a flaky bit)\n", (int)at, bit);
    }
}

void name_failures()
{
    int searches = 0;
    for (int k = 0; k < kept_count; ++k)
        if (!was_named(kept[k].offset))
            name_cell(kept[k], searches);
    if (unkept)
        printf("and %d more wrong read%s at cells not looked at\n", (int)unkept, plural(unkept));
}

const char USAGE[] =
    "usage: NVMARCH [PASSES]\n"
    "March C- over the battery RAM " BATTERY_WINDOW_TEXT ", with backgrounds 00 and 55; the RAM\n"
    "is put back as it was found. PASSES: 1 to 65535 passes (1 if left out; a key\n"
    "ends them sooner), or 0: until a key is pressed.\n"
    "Exit status: 0 passed, 1 a fault found, 3 could not run.\n";

// The passes the command tail asks for (0: until a key); false when it
// names none.
bool read_passes(ULONG& passes, bool& help)
{
    USHORT length;
    const char* tail = command_tail(length);
    USHORT at = 0;
    while (at < length && tail[at] == ' ')
        ++at;
    passes = 1;
    help = false;
    if (at == length)
        return true;
    if (length - at >= 2 && tail[at] == '/' && tail[at + 1] == '?') {
        help = true;
        at = (USHORT)(at + 2);
    } else {
        passes = 0;
        USHORT digits = 0;
        for (; at < length && tail[at] >= '0' && tail[at] <= '9'; ++at, ++digits)
            passes = passes * 10 + (ULONG)(tail[at] - '0');
        if (!digits || digits > 5 || passes > 0xFFFF)
            return false;
    }
    while (at < length && tail[at] == ' ')
        ++at;
    return at == length;
}

// The window read against the copy: how many bytes differ, the first.
ULONG check_window(USHORT& first)
{
    ULONG differ = 0;
    USHORT at = 0;
    while (at < WINDOW_SIZE) {
        bool differs;
        at = compare_window(WINDOW_SEGMENT, copy_segment, at, (USHORT)(WINDOW_SIZE - at), differs);
        if (differs && differ++ == 0)
            first = (USHORT)(at - 1);
    }
    return differ;
}

}  // namespace

int main()
{
    // As the board's start-up leaves them, for a host that runs main again.
    failures = 0;
    have_first = false;
    named_count = 0;
    ULONG passes;
    bool help;
    if (!read_passes(passes, help) || help) {
        printf(help ? "%s" : "NVMARCH: not a number of passes\n%s", USAGE);
        return help ? STATUS_PASSED : STATUS_NOT_RUN;
    }
    USHORT largest;
    copy_segment = copy_memory(COPY_PARAGRAPHS, largest);
    if (!copy_segment) {
        printf("NVMARCH needs 60 KB beyond its own 64 KB for the copy of the battery RAM; DOS has %d KB\n",
               (int)(largest / 64));
        return STATUS_NOT_RUN;
    }
    if (passes == 0)
        printf("March C- on the battery RAM " BATTERY_WINDOW_TEXT ", backgrounds 00 and 55, until a key is pressed\n");
    else
        printf("March C- on the battery RAM " BATTERY_WINDOW_TEXT ", backgrounds 00 and 55, %d pass%s\n", (int)passes,
               passes == 1 ? "" : "es (a key ends them sooner)");
    // Nothing is changed yet: the copy is made with interrupts on.
    save_window(WINDOW_SEGMENT, copy_segment, WINDOW_SIZE);
    bool key = false;
    for (pass = 1; passes == 0 || pass <= passes; ++pass) {
        kept_count = 0;
        unkept = 0;
        pass_failures = 0;
        march_pass();
        name_failures();
        if (pass_failures)
            printf("pass %d: %d read%s wrong; %d failure%s so far\n", (int)pass, (int)pass_failures,
                   plural(pass_failures), (int)failures, plural(failures));
        else
            printf("pass %d: ok; %d failure%s so far\n", (int)pass, (int)failures, plural(failures));
        if (key_pressed()) {
            key = true;
            ++pass;
            break;
        }
    }
    --pass;
    USHORT first = 0;
    ULONG differ = check_window(first);
    free_copy_memory(copy_segment);
    if (differ)
        printf("battery RAM not as found: %d byte%s differ%s from what it held, the first at %x\n",
               (int)differ, plural(differ), differ == 1 ? "s" : "", (int)linear(first));
    else
        printf("battery RAM as found: put back and checked\n");
    if (key)
        printf("a key ended the run\n");
    if (have_first)
        printf("%d pass%s, %d failure%s; the first: %x bit %d in pass %d\n", (int)pass, pass == 1 ? "" : "es",
               (int)failures, plural(failures), (int)linear(first_cell), first_bit, (int)first_pass);
    else
        printf("%d pass%s, no failure\n", (int)pass, pass == 1 ? "" : "es");
    return have_first || differ ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
