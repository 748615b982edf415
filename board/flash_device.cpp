#include "flash_device.h"

#include <algorithm>

namespace board {

namespace {

const uint8_t DQ7 = 0x80;
const uint8_t DQ6 = 0x40;
const uint8_t DQ5 = 0x20;
const uint8_t DQ3 = 0x08;
const uint8_t DQ2 = 0x04;

// The command codes, as the data of a write.
const uint8_t CMD_UNLOCK_1 = 0xAA;
const uint8_t CMD_UNLOCK_2 = 0x55;
const uint8_t CMD_PROGRAM = 0xA0;
const uint8_t CMD_ERASE_SETUP = 0x80;
const uint8_t CMD_AUTOSELECT = 0x90;
const uint8_t CMD_SECTOR_ERASE = 0x30;
const uint8_t CMD_RESET = 0xF0;

// The decoder sees A14..A0 only, of a linear address as of an offset.
constexpr uint32_t COMMAND_ADDRESS_BITS = 0x7FFF;
static_assert(FLASH_BASE % (COMMAND_ADDRESS_BITS + 1) == 0, "the window starts where A14..A0 are 0");

using State = FlashDevice::State;

// The command sequences, as the steps of the state machine: a write that
// fits none in its state returns the part to read mode. (The sector
// erase, the program data and the reset are taken before this table.)
struct Transition {
    State from;
    CommandCycle cycle;
    State to;
};
const Transition TRANSITIONS[] = {
    {State::Read, CommandCycle::FirstUnlock, State::Unlock1},
    {State::Unlock1, CommandCycle::SecondUnlock, State::Unlock2},
    {State::Unlock2, CommandCycle::ProgramSetup, State::ProgramSetup},
    {State::Unlock2, CommandCycle::EraseSetup, State::EraseSetup},
    {State::Unlock2, CommandCycle::Autoselect, State::Autoselect},
    {State::EraseSetup, CommandCycle::FirstUnlock, State::EraseUnlock1},
    {State::EraseUnlock1, CommandCycle::SecondUnlock, State::EraseUnlock2},
};

State next_state(State state, CommandCycle cycle)
{
    if (state == State::Autoselect)
        return state;  // only the reset ends it
    for (const Transition& t : TRANSITIONS)
        if (t.from == state && t.cycle == cycle)
            return t.to;
    return State::Read;
}

}  // namespace

FlashDevice::FlashDevice() : cells_(FLASH_SIZE, 0xFF) {}

void FlashDevice::power_on()
{
    // Whatever it was doing is gone, and with it any time it had left.
    m_.state = State::Read;
    m_.timed_out = false;
    m_.ends_at_ps = 0;
}

void FlashDevice::stick_cell(uint32_t offset, uint8_t value)
{
    offset %= FLASH_SIZE;
    auto& cells = faults.stuck_cells;
    cells.erase(std::remove_if(cells.begin(), cells.end(),
                               [&](const DeviceFaults::StuckCell& c) { return c.offset == offset; }),
                cells.end());
    cells.push_back({offset, value});
    cells_[offset] = value;
}

bool FlashDevice::sector_ignores(uint32_t offset) const
{
    return faults.ignores_commands[offset / SECTOR_SIZE];
}

const DeviceFaults::StuckCell* FlashDevice::stuck_at(uint32_t offset) const
{
    for (const auto& cell : faults.stuck_cells)
        if (cell.offset == offset)
            return &cell;
    return nullptr;
}

uint8_t FlashDevice::programmed(uint32_t offset, uint8_t data) const
{
    // Programming only pulls bits to zero; a stuck cell holds its value.
    if (const auto* cell = stuck_at(offset))
        return cell->value;
    return cells_[offset] & data;
}

CommandCycle command_cycle(uint32_t address, uint8_t value)
{
    uint32_t a = address & COMMAND_ADDRESS_BITS;
    if (a == UNLOCK_ADDRESS_1 && value == CMD_UNLOCK_1)
        return CommandCycle::FirstUnlock;
    if (a == UNLOCK_ADDRESS_2 && value == CMD_UNLOCK_2)
        return CommandCycle::SecondUnlock;
    if (a == UNLOCK_ADDRESS_1 && value == CMD_PROGRAM)
        return CommandCycle::ProgramSetup;
    if (a == UNLOCK_ADDRESS_1 && value == CMD_ERASE_SETUP)
        return CommandCycle::EraseSetup;
    if (a == UNLOCK_ADDRESS_1 && value == CMD_AUTOSELECT)
        return CommandCycle::Autoselect;
    if (value == CMD_SECTOR_ERASE)
        return CommandCycle::SectorErase;
    if (value == CMD_RESET)
        return CommandCycle::Reset;
    return CommandCycle::Other;
}

void FlashDevice::write(uint32_t offset, uint8_t value)
{
    offset %= FLASH_SIZE;
    // A timed part whose time is up takes the next command, polled or not.
    if (timer.timed() && busy() && !faults.never_finishes && !m_.timed_out &&
        now_ps >= m_.ends_at_ps)
        settle();
    if (busy()) {
        take_while_busy(value);
        return;
    }
    // The fourth cycle of a program command is the data, whatever it is;
    // anywhere else 0xF0 is the reset command.
    if (m_.state == State::ProgramSetup) {
        start_program(offset, value);
        return;
    }
    CommandCycle cycle = command_cycle(offset, value);
    if (cycle == CommandCycle::Reset)
        m_.state = State::Read;
    else if (m_.state == State::EraseUnlock2 && cycle == CommandCycle::SectorErase)
        start_erase(offset - offset % SECTOR_SIZE);
    else
        m_.state = next_state(m_.state, cycle);
}

// A running algorithm ignores every cycle; once it has timed out, only
// the reset command brings the part back.
void FlashDevice::take_while_busy(uint8_t value)
{
    if (m_.timed_out && value == CMD_RESET) {
        m_.state = State::Read;
        m_.timed_out = false;
    }
}

uint8_t FlashDevice::manufacturer_code() const
{
    return timer.profile ? timer.profile->manufacturer_code : MODEL_MANUFACTURER_CODE;
}

uint8_t FlashDevice::device_code() const
{
    return timer.profile ? timer.profile->device_code : MODEL_DEVICE_CODE;
}

void FlashDevice::start_program(uint32_t offset, uint8_t data)
{
    if (sector_ignores(offset)) {
        m_.state = State::Read;
        return;
    }
    // A bit asked to rise, or a cell that cannot change, never verifies
    // and the part times out.
    uint8_t result = programmed(offset, data);
    m_.state = State::Programming;
    m_.target = offset;
    m_.data = data;
    m_.will_fail = result != data;
    if (timer.timed())
        m_.ends_at_ps = now_ps + timer.duration_ps(Operation::Program, m_.will_fail);
    else
        m_.reads_left = m_.will_fail ? timing.timeout_reads : timing.program_reads;
}

void FlashDevice::start_erase(uint32_t sector)
{
    if (sector_ignores(sector)) {
        m_.state = State::Read;
        return;
    }
    m_.state = State::Erasing;
    m_.target = sector;
    m_.will_fail = false;
    for (const auto& cell : faults.stuck_cells)
        if (cell.offset / SECTOR_SIZE == sector / SECTOR_SIZE && cell.value != 0xFF)
            m_.will_fail = true;
    if (timer.timed())
        m_.ends_at_ps = now_ps + timer.duration_ps(Operation::Erase, m_.will_fail);
    else
        m_.reads_left = timing.erase_reads;
    // A wear counter: at its top it stays there rather than wrap to 0.
    uint32_t& cycles = erase_cycles[sector / SECTOR_SIZE];
    if (cycles != UINT32_MAX)
        ++cycles;
}

// The end of the embedded algorithm, done or timed out: the cells take what
// they could. Stuck cells keep their value.
void FlashDevice::finish()
{
    if (m_.state == State::Programming) {
        cells_[m_.target] = programmed(m_.target, m_.data);
    } else {
        for (uint32_t i = 0; i < SECTOR_SIZE; ++i)
            cells_[m_.target + i] = 0xFF;
        for (const auto& cell : faults.stuck_cells)
            if (cell.offset / SECTOR_SIZE == m_.target / SECTOR_SIZE)
                cells_[cell.offset] = cell.value;
    }
}

uint8_t FlashDevice::status(uint32_t offset)
{
    m_.dq6 = !m_.dq6;
    uint8_t s = (m_.dq6 ? DQ6 : 0) | (m_.timed_out ? DQ5 : 0);
    if (m_.state == State::Programming) {
        s |= ~m_.data & DQ7;
    } else {
        s |= DQ3;
        if (offset / SECTOR_SIZE == m_.target / SECTOR_SIZE) {
            m_.dq2 = !m_.dq2;
            s |= m_.dq2 ? DQ2 : 0;
        }
    }
    return s;
}

// The algorithm ends: ready with the result, or DQ5 raised.
void FlashDevice::settle()
{
    finish();
    if (m_.will_fail)
        m_.timed_out = true;
    else
        m_.state = State::Read;
}

uint8_t FlashDevice::read(uint32_t offset)
{
    offset %= FLASH_SIZE;
    if (m_.state == State::Autoselect) {
        switch (offset & 3) {
        case 0: return manufacturer_code();
        case 1: return device_code();
        case 2: return sector_ignores(offset) ? 0x01 : 0x00;
        default: return 0x00;
        }
    }
    if (m_.state != State::Programming && m_.state != State::Erasing)
        return cells_[offset];

    if (faults.never_finishes || m_.timed_out)
        return status(offset);
    if (timer.timed()) {
        if (now_ps < m_.ends_at_ps)
            return status(offset);
    } else if (m_.reads_left > 0) {
        --m_.reads_left;
        return status(offset);
    }
    settle();
    return m_.timed_out ? status(offset) : cells_[offset];
}

}  // namespace board
