#include "diagnosis.h"

#include "board_map.h"

#include <stdio.h>

PROBES probes;

const BYTE KNOWN_CODES[KNOWN_PARTS][2] = {{0x01, 0xA4}, {0x37, 0x86}, {0x89, 0x0B}};

void probe_operation(BYTE kind, ULONG offset, BYTE value, BYTE form)
{
    if (probes.count == MOST_CYCLES)
        return;
    CYCLE& c = probes.cycle[probes.count++];
    c.offset = offset;
    c.value = value;
    c.kind = kind;
    c.form = form;
}

void probe_write(ULONG offset, BYTE value)
{
    probe_operation(CYCLE_WRITE, offset, value, 0);
}

void probe_read(ULONG offset, BYTE value)
{
    probe_operation(CYCLE_READ, offset, value, 0);
}

ULONG test_offset(BYTE i)
{
    return i == 0 ? 0 : (ULONG)1 << (i - 1);
}

namespace {

// ---- the family ----

BYTE address_lines(BYTE chip)
{
    return chip == FLASH_CHIP ? 18 : 16;
}

BYTE line_count(BYTE chip)
{
    return (BYTE)(address_lines(chip) + 8 + 3);
}

// The net of line k of a chip: its address lines, D0-D7, CE#, OE#, WE#.
BYTE line_net(BYTE chip, BYTE k)
{
    BYTE a = address_lines(chip);
    return k < a ? k : k < a + 8 ? (BYTE)(DATA_NET + k - a) : (BYTE)(CONTROL_NET + k - a - 8);
}

const BYTE NET_CE = CONTROL_NET, NET_OE = CONTROL_NET + 1, NET_WE = CONTROL_NET + 2;

// The kinds: none on a line, then one line, then two (set_fault takes a
// fault's nets from these ranges). F_BOTH: two lines stuck, a at bit 0 of
// cell, b at bit 1 (two faults, asked of a short that fits, to say
// whether both stuck fit as well).
enum { F_NONE, F_CELL, F_STUCK_0, F_STUCK_1, F_OPEN, F_AND, F_OR, F_BOTH };

struct FAULT {
    BYTE kind;
    BYTE a, b;   // nets
    ULONG cell;  // a bad cell: the chip's offset; F_BOTH: the levels
};

BYTE test_offsets(BYTE chip)
{
    return (BYTE)(address_lines(chip) + 1);
}

// The faults no cycle can show: the board has none of them.
BOOL unseen(BYTE chip, const FAULT& f)
{
    BYTE other = chip == FLASH_CHIP ? NET_WE : NET_OE;
    if (f.kind == F_STUCK_0 && (f.a == NET_CE || f.a == other))
        return 1;
    return f.kind == F_AND && f.a == NET_CE && f.b == other;  // (a pair's first line comes first)
}

ULONG net_bit(BYTE net)
{
    return (ULONG)1 << net;
}


// ---- the chip, as the model has it ----

struct CELL {
    ULONG address;
    BYTE value;
    BYTE known;    // the bits of value the model is sure of
    BYTE seen;     // what a read of it gave, while seen_ok
    BYTE seen_ok;  // read since it last changed, through a short of two data lines
};

const BYTE MOST_CELLS = 80;

// The flash's command states. S_SECTOR_ERASE is no state the part stays
// in: the step that starts a sector's erase.
enum { S_READ, S_UNLOCK1, S_UNLOCK2, S_PROGRAM, S_ERASE_SETUP, S_ERASE1, S_ERASE2, S_AUTOSELECT, S_SECTOR_ERASE };

const ULONG ALL_NETS = 0xFFFFFFFF;
const ULONG DATA_NETS = (ULONG)0xFF << DATA_NET;

struct MODEL {
    BYTE chip;
    FAULT fault;
    // The fault as nets: its line (a) and the other of a pair (b), none
    // for a cell; the data lines among them (D0 at bit 0); the lines held
    // at a level whatever drives them (an open input floats high), and
    // those of them held high.
    ULONG net_a, net_b;
    BYTE data_bits;
    ULONG stuck, stuck_high;
    ULONG address_mask;  // the chip's address lines
    // A cycle on the chip's pins: the levels, and those the model is sure
    // of; in a read, the address and control levels (pins) and the byte on
    // the data lines (value, and its bits the model is sure of).
    ULONG levels, sure;
    ULONG pins;
    BYTE value, known;
    CELL cell[MOST_CELLS];
    BYTE slot[128];  // the cells by address: index + 1, 0 where none
    BYTE cells;
    BYTE erased;  // flash sectors erased: their cells not listed read ff
    BYTE state;
    BYTE held, held_known;  // what the chip last drove on its data pins
    BYTE bus, bus_known;    // the last byte on the CPU's side of the bus
    BOOL started;           // the flash began a program or an erase
    BYTE parts;   // the board's parts whose codes fit what was read
    BOOL lost;    // the model can say no more: every later read fits
};

MODEL m;

BYTE data_of(ULONG nets)
{
    return (BYTE)(nets >> DATA_NET);
}

BYTE slot_of(ULONG address)
{
    return (BYTE)((address ^ address >> 7 ^ address >> 14) & 127);
}

CELL* find_cell(ULONG address)
{
    for (BYTE h = slot_of(address);; h = (BYTE)((h + 1) & 127)) {
        BYTE i = m.slot[h];
        if (!i)
            return 0;
        if (m.cell[i - 1].address == address)
            return &m.cell[i - 1];
    }
}

void index_cell(BYTE i)
{
    BYTE h = slot_of(m.cell[i].address);
    while (m.slot[h])
        h = (BYTE)((h + 1) & 127);
    m.slot[h] = (BYTE)(i + 1);
}

// The cell at address as the model has it, in value and known.
void cell_value(ULONG address)
{
    CELL* c = find_cell(address);
    if (c) {
        m.value = c->value;
        m.known = c->known;
    } else if (m.chip == FLASH_CHIP && (m.erased >> (address >> 16) & 1)) {
        m.value = 0xFF;
        m.known = 0xFF;
    } else {
        m.value = 0;
        m.known = 0;  // as found: the model does not know it
    }
}

void set_cell(ULONG address, BYTE value, BYTE known)
{
    CELL* c = find_cell(address);
    if (!c) {
        if (m.cells == MOST_CELLS) {
            m.lost = 1;
            return;
        }
        c = &m.cell[m.cells];
        c->address = address;
        index_cell(m.cells++);
    }
    c->value = value;
    c->known = known;
    c->seen_ok = 0;
}

BOOL is_short()
{
    return m.fault.kind == F_AND || m.fault.kind == F_OR;
}

// Two data lines shorted: a cell reads the same each time until it
// changes (the short reads its two bits alike, which the known bits
// alone cannot say).
BOOL data_short()
{
    return is_short() && (m.data_bits & (m.data_bits - 1)) && m.state != S_AUTOSELECT;
}

// What a read of the cell at address gives, where an earlier one says.
BOOL seen_before(ULONG address)
{
    CELL* c = data_short() ? find_cell(address) : 0;
    if (!c || !c->seen_ok)
        return 0;
    m.value = c->seen;
    m.known = 0xFF;
    return 1;
}

void set_level(ULONG nets, BOOL high)
{
    m.levels = high ? m.levels | nets : m.levels & ~nets;
}

// The joint level of the shorted nets: on a wired-AND either line low
// pulls both low, on a wired-OR either line high pulls both high; sure
// where both lines are, or one sure at the level that wins.
void join()
{
    ULONG both = m.net_a | m.net_b;
    BOOL high_wins = m.fault.kind == F_OR;
    ULONG winning = (high_wins ? m.levels : ~m.levels) & both;  // the lines at the winning level
    BOOL sure = (winning & m.sure) != 0 || (m.sure & both) == both;
    set_level(both, winning ? high_wins : !high_wins);
    m.sure = sure ? m.sure | both : m.sure & ~both;
}

// The stuck lines at their levels.
void hold_stuck()
{
    m.levels = (m.levels & ~m.stuck) | m.stuck_high;
}

// The fault on the levels the CPU drives: a write's every line, a read's
// address and control lines (a read leaves its data lines to the chip,
// and a fault of them to read_data).
void drive()
{
    hold_stuck();
    if (m.fault.kind == F_OPEN && m.data_bits) {
        // An open data line keeps, on the chip's side, what it last drove.
        set_level(m.net_a, m.held & m.data_bits);
        if (!(m.held_known & m.data_bits))
            m.sure &= ~m.net_a;
    } else if (is_short())
        join();
}

// A read cycle: the address and control levels, before the data (pins).
void read_pins(ULONG offset)
{
    m.levels = offset | net_bit(NET_WE);
    m.sure = ALL_NETS;
    if (m.data_bits)
        hold_stuck();  // the rest of a fault of the data lines is read_data's
    else
        drive();
    m.pins = m.levels;
}

// The data in a read: what the chip drove (value and known; or ff, none),
// through the fault. cpu_side: the CPU's view (an open line unknown),
// else the chip's pins (an open line holds what the chip last drove).
void read_data(BOOL drives, BOOL cpu_side)
{
    if (!drives) {
        m.value = 0xFF;
        m.known = 0xFF;
    }
    BYTE stuck = data_of(m.stuck);
    m.value = (BYTE)((m.value & ~stuck) | data_of(m.stuck_high));
    m.known |= stuck;
    BYTE bit = m.data_bits;
    if (!bit)
        return;
    if (m.fault.kind == F_OPEN) {
        // The CPU's side of the break keeps the last level on the bus.
        BYTE keeps = cpu_side ? m.bus : m.held, keeps_known = cpu_side ? m.bus_known : m.held_known;
        m.value = (BYTE)((m.value & ~bit) | (keeps & bit));
        m.known = (BYTE)((m.known & ~bit) | (keeps_known & bit));
    } else if (is_short() && (drives || !(bit & (bit - 1)))) {
        // (Two data lines not driven both read high.)
        m.levels = (m.pins & ~DATA_NETS) | (ULONG)m.value << DATA_NET;
        m.sure = ~DATA_NETS | (ULONG)m.known << DATA_NET;
        if (!drives) {
            // Only the other line drives the joint net.
            ULONG nets = m.net_a | m.net_b;
            set_level(nets & DATA_NETS, (m.levels & nets & ~DATA_NETS) != 0);
        } else {
            join();
        }
        m.value = data_of(m.levels);
        m.known = data_of(m.sure);
    }
}

BOOL bad_cell(ULONG address)
{
    return m.fault.kind == F_CELL && m.fault.cell == address;
}

// What the chip drives from the cell at address (the codes in autoselect).
void chip_output(ULONG address)
{
    if (m.chip == FLASH_CHIP && m.state == S_AUTOSELECT) {
        m.value = address & 2 ? 0 : 0xFF;
        m.known = 0xFF;  // the codes themselves: see read_codes()
        return;
    }
    cell_value(address);
    // A bad cell of the RAM may read anything; one of the flash is stuck
    // at what it holds.
    if (bad_cell(address) && m.chip == BATTERY_CHIP)
        m.known = 0;
}

// Programming only clears bits; a bit asked to rise never verifies, and
// the part gives up with the cell as far as it got (the layer then resets
// it). A stuck cell does not change.
void program_cell(ULONG address, BYTE data)
{
    if (bad_cell(address))
        return;
    cell_value(address);
    set_cell(address, (BYTE)(m.value & data), (BYTE)(m.known | ~data));
}
// The steps of the flash's command decoder, on A14..A0: in state from, a
// write of data at address (ANY_ADDRESS: any) goes on to state to. Any
// other write (but the reset) goes back to read mode.
const USHORT ANY_ADDRESS = 0xFFFF;
struct COMMAND_STEP {
    BYTE from;
    USHORT address;
    BYTE data;
    BYTE to;
};
const COMMAND_STEP COMMAND_STEPS[] = {
    {S_READ, UNLOCK1, UNLOCK1_DATA, S_UNLOCK1},
    {S_UNLOCK1, UNLOCK2, UNLOCK2_DATA, S_UNLOCK2},
    {S_UNLOCK2, UNLOCK1, CMD_PROGRAM, S_PROGRAM},
    {S_UNLOCK2, UNLOCK1, CMD_ERASE, S_ERASE_SETUP},
    {S_UNLOCK2, UNLOCK1, CMD_AUTOSELECT, S_AUTOSELECT},
    {S_ERASE_SETUP, UNLOCK1, UNLOCK1_DATA, S_ERASE1},
    {S_ERASE1, UNLOCK2, UNLOCK2_DATA, S_ERASE2},
    {S_ERASE2, ANY_ADDRESS, CMD_SECTOR_ERASE, S_SECTOR_ERASE},
};

// The sector that holds address erased: its cells read ff, but a bad one,
// which stays at what it held.
void erase_sector(ULONG address)
{
    m.started = 1;
    BYTE sector = (BYTE)(address >> 16);
    m.erased = (BYTE)(m.erased | 1 << sector);
    for (CELL* c = m.cell; c < m.cell + m.cells; ++c) {
        if (c->address >> 16 == sector && !bad_cell(c->address)) {
            c->value = 0xFF;
            c->known = 0xFF;
            c->seen_ok = 0;
        }
    }
    if (m.fault.kind == F_CELL && m.fault.cell >> 16 == sector && !find_cell(m.fault.cell))
        set_cell(m.fault.cell, 0, 0);  // stuck at what it held, unread
}

// A write cycle the flash takes: the next step of a command.
void command(ULONG address, BYTE data, BYTE known)
{
    USHORT a = (USHORT)(address & 0x7FFF);
    if (known != 0xFF) {
        // Bits the model cannot say: a cycle that cannot be the next of a
        // command changes nothing where the part is in read mode or in
        // autoselect (which only the reset ends).
        BOOL may_unlock = a == UNLOCK1 && ((data ^ UNLOCK1_DATA) & known) == 0;
        BOOL may_reset = ((data ^ CMD_RESET) & known) == 0;
        if ((m.state == S_READ && !may_unlock) || (m.state == S_AUTOSELECT && !may_reset))
            return;
        m.lost = 1;
        return;
    }
    if (m.state == S_PROGRAM) {
        m.started = 1;
        program_cell(address, data);
        m.state = S_READ;
        return;
    }
    if (data == CMD_RESET) {
        m.state = S_READ;
        return;
    }
    if (m.state == S_AUTOSELECT)
        return;  // only the reset ends it
    BYTE next = S_READ;
    for (const COMMAND_STEP& step : COMMAND_STEPS)
        if (step.from == m.state && (step.address == ANY_ADDRESS || step.address == a) && step.data == data)
            next = step.to;
    if (next == S_SECTOR_ERASE) {
        erase_sector(address);
        next = S_READ;
    }
    m.state = next;
}

// A write the chip takes, where pins select it and strobe WE#: the RAM
// stores the byte, the flash takes it as the next step of a command (but
// where OE# is low too, which inhibits the part's writes).
void take_write(ULONG pins, BYTE data, BYTE known)
{
    if (pins & (net_bit(NET_CE) | net_bit(NET_WE)))
        return;
    ULONG address = pins & m.address_mask;
    if (m.chip == BATTERY_CHIP)
        set_cell(address, data, known);
    else if (pins & net_bit(NET_OE))
        command(address, data, known);
}

void write(ULONG offset, BYTE value)
{
    m.bus = value;
    m.bus_known = 0xFF;
    m.levels = offset | (ULONG)value << DATA_NET | net_bit(NET_OE);
    m.sure = ALL_NETS;
    drive();
    take_write(m.levels, data_of(m.levels), data_of(m.sure));
}

// The byte a read gives the CPU: value and known hold what the chip drove
// (drives), which it keeps on its data pins; they end as what the CPU got.
void cpu_byte(BOOL drives)
{
    if (drives) {
        m.held = m.value;
        m.held_known = m.known;
    }
    if (!(drives && seen_before(m.pins & m.address_mask)))
        read_data(drives, 1);
}

// A cell read for the first time holds what was seen, in the bits the
// fault leaves as they are on the way; 0 where no value of the cell reads
// as seen.
BOOL learn_cell(ULONG address, BYTE seen)
{
    cell_value(address);
    BYTE value_in = m.value, known_in = m.known;
    BYTE learn = (BYTE)(~m.data_bits & ~known_in);
    value_in = (BYTE)((value_in & known_in) | (seen & learn));
    known_in = (BYTE)(known_in | learn);
    // The fault's own bits (its data lines: two at most), as every value of
    // them which reads as seen agrees on.
    BYTE own = (BYTE)~known_in;
    if (own) {
        BYTE all_and = 0xFF, all_or = 0;
        BOOL any = 0;
        BYTE c = 0;
        do {
            BYTE cell = (BYTE)((value_in & ~own) | c);
            m.value = cell;
            m.known = 0xFF;
            read_data(1, 1);
            if (((m.value ^ seen) & m.known) == 0) {
                all_and &= cell;
                all_or |= cell;
                any = 1;
            }
            c = (BYTE)((c - own) & own);
        } while (c);
        if (!any)
            return 0;  // no cell reads so through the fault (a short reads its bits alike)
        BYTE sure = (BYTE)(own & ~(all_and ^ all_or));
        value_in = (BYTE)((value_in & ~sure) | (all_and & sure));
        known_in = (BYTE)(known_in | sure);
    }
    set_cell(address, value_in, known_in);
    return 1;
}

// The codes of each of the board's parts that still fits: 0 where none
// reads as seen.
BOOL read_codes(ULONG address, BYTE seen)
{
    m.held = m.value;
    BYTE parts = 0;
    for (BYTE p = 0; p < KNOWN_PARTS; ++p) {
        m.value = KNOWN_CODES[p][address & 1];
        m.known = 0xFF;
        read_data(1, 1);
        if (((m.value ^ seen) & m.known) == 0)
            parts = (BYTE)(parts | 1 << p);
    }
    m.parts &= parts;
    m.held_known = 0;
    return m.parts != 0;
}

// In a read, the chip drives its data where its pins select it and
// strobe OE#; but the RAM not where WE# is low too: it takes a write.
BOOL chip_drives()
{
    if (m.pins & (net_bit(NET_CE) | net_bit(NET_OE)))
        return 0;
    return m.chip == FLASH_CHIP || (m.pins & net_bit(NET_WE));
}

// A read cycle's pins, and the chip's output on its data pins (value,
// known) where it drives them: 0 where it does not.
BOOL chip_read(ULONG offset)
{
    read_pins(offset);
    m.value = 0;
    m.known = 0;
    if (!chip_drives())
        return 0;
    chip_output(m.pins & m.address_mask);
    return 1;
}

// A read cycle; 0 where it cannot give what was read.
BOOL read_cycle(ULONG offset, BYTE seen)
{
    BOOL drives = chip_read(offset);
    ULONG address = m.pins & m.address_mask;
    if (!drives) {
        // A write the chip may take with its data pins floating.
        read_data(0, 0);
        take_write(m.pins, m.value, m.known);
    }
    if (m.chip == FLASH_CHIP && drives && m.state == S_AUTOSELECT && (address & 3) < 2)
        return read_codes(address, seen);
    BYTE cell_known = m.known;
    cpu_byte(drives);
    if (((m.value ^ seen) & m.known) != 0)
        return 0;
    // A cell read for the first time holds what was seen.
    if (drives && cell_known != 0xFF && !(bad_cell(address) && m.chip == BATTERY_CHIP) &&
        !learn_cell(address, seen))
        return 0;
    CELL* c = drives && data_short() ? find_cell(address) : 0;
    if (c) {
        c->seen = seen;
        c->seen_ok = 1;
    }
    return 1;
}

BOOL read(ULONG offset, BYTE seen)
{
    BOOL fitted = read_cycle(offset, seen);
    m.bus = seen;
    m.bus_known = 0xFF;
    return fitted;
}

// The layer's polls at offset see the part's own status: the part drives
// the bus there and its status bits DQ7-DQ5 come through. Where they do
// not, a wait may end early or late, and the model cannot follow the part.
BOOL polls_faithful(ULONG offset)
{
    read_pins(offset);
    if (!chip_drives())
        return 0;
    ULONG status = net_bit(DATA_NET + 5) | net_bit(DATA_NET + 6) | net_bit(DATA_NET + 7);
    return !((m.net_a | m.net_b) & status);
}

// The two unlock cycles of a command, in the bank at base.
void unlock(ULONG base)
{
    write(base | UNLOCK1, UNLOCK1_DATA);
    write(base | UNLOCK2, UNLOCK2_DATA);
}

// An erase or a byte program through the flash layer: its command cycles
// (the unlock in its sector's bank, with A15 if asked), the part done at
// once; a reset after, where the layer gave up.
void operation(const CYCLE& c)
{
    ULONG bank = c.offset & (FLASH_LAST - FLASH_FIRST) & ~(ULONG)0xFFFF;  // the sector's own
    ULONG base = bank | (c.form ? UNLOCK_A15 : 0);
    if (c.kind == CYCLE_PROGRAM) {
        // The layer programs a byte only where its bits can be had by
        // clearing others: its read of the byte first (and a second, which
        // reads the same on a part that is not busy, as the model's is).
        cpu_byte(chip_read(c.offset));
        m.bus = m.value;
        m.bus_known = m.known;
        if ((BYTE)(~m.known & c.value)) {
            m.lost = 1;  // the bits it needs are not the model's to say
            return;
        }
        if ((m.value & c.value) != c.value)
            return;
    }
    unlock(base);
    if (c.kind == CYCLE_ERASE) {
        write(base | UNLOCK1, CMD_ERASE);
        unlock(base);
        write(c.offset, CMD_SECTOR_ERASE);
    } else {
        write(base | UNLOCK1, CMD_PROGRAM);
        write(c.offset, c.value);
    }
    // A part that began the operation is done (the model's part is at
    // once); the layer resets one that did not, and its reset is a write
    // cycle like any other (a part left waiting for a program's data takes
    // it as the data).
    if (!m.started) {
        write(base, CMD_RESET);
        // The reset taken as a program's data starts one the layer no
        // longer waits for.
        if (m.started)
            m.lost = 1;
    } else {
        if (!polls_faithful(c.offset))
            m.lost = 1;
        m.state = S_READ;  // the operation done
    }
    m.started = 0;
    // The layer's polls drove the bus and the chip's pins since.
    m.held_known = 0;
    m.bus_known = 0;
}

// The model's own form of fault f: its nets, the data lines among them,
// the lines it holds and at which levels.
void set_fault(const FAULT& f)
{
    m.fault = f;
    m.net_a = f.kind >= F_STUCK_0 ? net_bit(f.a) : 0;
    m.net_b = f.kind >= F_AND ? net_bit(f.b) : 0;
    m.data_bits = data_of(m.net_a | m.net_b);
    m.stuck = 0;
    m.stuck_high = 0;
    // A line stuck, or an open input (a cell or none holds no nets).
    if (f.kind <= F_STUCK_1 || (f.kind == F_OPEN && !m.data_bits)) {
        m.stuck = m.net_a;
        m.stuck_high = f.kind == F_STUCK_0 ? 0 : m.net_a;
    } else if (f.kind == F_BOTH) {
        // Two lines stuck: a at bit 0 of cell, b at bit 1.
        m.stuck = m.net_a | m.net_b;
        m.stuck_high = (f.cell & 1 ? m.net_a : 0) | (f.cell & 2 ? m.net_b : 0);
    }
}

// 1 if the chip with fault f explains every cycle seen.
BOOL fits(const FAULT& f)
{
    m.chip = probes.chip;
    set_fault(f);
    m.address_mask = net_bit(address_lines(m.chip)) - 1;
    m.cells = 0;
    for (BYTE h = 0; h < 128; ++h)
        m.slot[h] = 0;
    m.erased = 0;
    m.state = S_READ;
    m.held = 0;
    m.held_known = 0;
    m.bus = 0;
    m.bus_known = 0;
    m.started = 0;
    m.parts = (BYTE)((1 << KNOWN_PARTS) - 1);
    m.lost = 0;
    const CYCLE* end = probes.cycle + probes.count;
    for (const CYCLE* c = probes.cycle; c < end && !m.lost; ++c) {
        if (c->kind == CYCLE_WRITE)
            write(c->offset, c->value);
        else if (c->kind == CYCLE_READ) {
            if (!read(c->offset, c->value))
                return 0;
        } else
            operation(*c);
    }
    return 1;
}

// ---- pins, for the report ----

// The JEDEC 32-pin packages: the pin of each line, in the order of
// line_net (A0 up, D0-D7, CE#, OE#, WE#).
const BYTE FLASH_LINE_PINS[29] = {12, 11, 10, 9, 8, 7, 6, 5, 27, 26, 23, 25, 4, 28, 29, 3, 2, 30,
                                  13, 14, 15, 17, 18, 19, 20, 21, 22, 24, 31};
const BYTE BATTERY_LINE_PINS[27] = {12, 11, 10, 9, 8, 7, 6, 5, 27, 26, 23, 25, 4, 28, 3, 31,
                                    13, 14, 15, 17, 18, 19, 20, 21, 22, 24, 29};

const char* const CHIP_NAMES[2] = {"battery", "flash"};
const char* const CONTROL_NAMES[3] = {"CE#", "OE#", "WE#"};

// Line k of a chip: "flash A3 (pin 9)".
void print_line(BYTE chip, BYTE k)
{
    BYTE net = line_net(chip, k);
    BYTE pin = (chip == FLASH_CHIP ? FLASH_LINE_PINS : BATTERY_LINE_PINS)[k];
    printf("%s ", CHIP_NAMES[chip]);
    if (net >= DATA_NET)
        printf("D%d", net - DATA_NET);
    else if (net >= CONTROL_NET)
        printf("%s", CONTROL_NAMES[net - CONTROL_NET]);
    else
        printf("A%d", net);
    printf(" (pin %d)", pin);
}

}  // namespace

namespace {

// What fault f, where it fits, adds to the verdict.
void judge(VERDICT& v, const FAULT& f)
{
    if (unseen(probes.chip, f) || !fits(f))
        return;
    ++v.fitting;
    v.part_fits = v.part_fits || m.parts != 0;
    if (f.kind == F_CELL) {
        if (!v.cells)
            v.cell = f.cell;
        v.cells = 1;
        v.common = 0;
        return;
    }
    ULONG lines = m.net_a | m.net_b;
    v.lines |= lines;
    v.common &= lines;
    v.ways = (BYTE)(v.ways | 1 << f.kind);
    if (f.kind >= F_AND)
        v.shorted[f.kind - F_AND] |= lines;
}

}  // namespace

void diagnose(VERDICT& v)
{
    BYTE chip = probes.chip;
    FAULT f = {F_NONE, 0, 0, 0};
    v = VERDICT();
    v.sound = fits(f);
    v.part_fits = v.sound && m.parts != 0;
    if (v.sound)
        return;  // nothing to explain
    // The family: each line three ways, each pair two ways, a bad cell at
    // each test offset.
    v.common = 0xFFFFFFFF;
    BYTE lines = line_count(chip);
    for (BYTE i = 0; i < lines; ++i) {
        f.a = line_net(chip, i);
        for (f.kind = F_STUCK_0; f.kind <= F_OPEN; ++f.kind)
            judge(v, f);
        for (BYTE j = (BYTE)(i + 1); j < lines; ++j) {
            f.b = line_net(chip, j);
            for (f.kind = F_AND; f.kind <= F_OR; ++f.kind)
                judge(v, f);
        }
    }
    f.kind = F_CELL;
    for (BYTE i = 0; i < test_offsets(chip); ++i) {
        f.cell = test_offset(i);
        judge(v, f);
    }
    if (!v.fitting)
        v.common = 0;
    // A short named between two lines: both lines stuck may read the same.
    if (v.common && (v.common & (v.common - 1)) && !v.cells) {
        // The two in the report's order.
        BYTE net[2], found = 0;
        for (BYTE k = 0; found < 2; ++k)
            if (v.common >> line_net(chip, k) & 1)
                net[found++] = line_net(chip, k);
        for (BYTE levels = 0; levels < 4; ++levels) {
            FAULT both = {F_BOTH, net[0], net[1], levels};
            if (fits(both))
                v.both = (BYTE)(v.both | 1 << levels);
        }
    }
}

void print_lines(BYTE chip, ULONG lines)
{
    BOOL first = 1;
    for (BYTE k = 0; k < line_count(chip); ++k) {
        if (!(lines >> line_net(chip, k) & 1))
            continue;
        if (!first)
            printf(", ");
        print_line(chip, k);
        first = 0;
    }
}

void print_ways(BYTE chip, const VERDICT& v)
{
    static const char* const WORDS[] = {"stuck at 0", "stuck at 1", "open", "shorted, wired-AND",
                                        "shorted, wired-OR"};
    // Two lines at fault: a short between them, one way or both. One: how
    // it is broken, and the lines it may be shorted to.
    BOOL pair = (v.common & (v.common - 1)) != 0;
    const char* separator = "";
    for (BYTE kind = F_STUCK_0; kind <= F_OR; ++kind) {
        if (!(v.ways >> kind & 1))
            continue;
        BOOL last = !(v.ways >> kind >> 1);
        printf("%s%s", last && *separator ? ", or " : separator, WORDS[kind - F_STUCK_0]);
        separator = ", ";
        if (kind >= F_AND && !pair) {
            ULONG with = v.shorted[kind - F_AND] & ~v.common;
            printf(", to %s", (with & (with - 1)) ? "one of " : "");
            print_lines(chip, with);
        }
    }
    // Two lines that are both stuck read as the short does.
    static const char* const BOTH[4] = {"both at 0", "the first at 1, the second at 0",
                                        "the first at 0, the second at 1", "both at 1"};
    if (v.both == 0xF) {
        printf(", or both stuck, each at 0 or at 1");
    } else {
        for (BYTE levels = 0; levels < 4; ++levels)
            if (v.both >> levels & 1)
                printf(", or both stuck, %s", BOTH[levels]);
    }
    if (v.fitting > 1 || v.both)
        printf("; no cycle tells these apart");
}

void print_checks(BYTE chip, ULONG lines)
{
    (void)chip;
    BOOL several = (lines & (lines - 1)) != 0;
    printf("check %s from the CPU's bus to the chip's pin for continuity%s", several ? "each of these" : "it",
           several ? ", and each pair of them and of their neighbouring pins for a short" : "");
}
