#include "flash_device.h"

#include <algorithm>

namespace board {

namespace {

const uint8_t DQ7 = 0x80;
const uint8_t DQ6 = 0x40;
const uint8_t DQ5 = 0x20;
const uint8_t DQ3 = 0x08;
const uint8_t DQ2 = 0x04;

const uint8_t CMD_RESET = 0xF0;

// The command decoder sees A14..A0 only.
uint32_t command_address(uint32_t offset)
{
    return offset & 0x7FFF;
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

void FlashDevice::write(uint32_t offset, uint8_t value)
{
    offset %= FLASH_SIZE;
    uint32_t a = command_address(offset);
    // A timed part whose time is up takes the next command, polled or not.
    if (timer.timed() && busy() && !faults.never_finishes && !m_.timed_out &&
        now_ps >= m_.ends_at_ps)
        settle();

    switch (m_.state) {
    case State::Programming:
    case State::Erasing:
        // A running algorithm ignores every cycle; once it has timed out,
        // only the reset command brings the part back.
        if (m_.timed_out && value == CMD_RESET) {
            m_.state = State::Read;
            m_.timed_out = false;
        }
        return;
    default:
        break;
    }

    // The fourth cycle of a program command is the data, whatever it is;
    // anywhere else 0xF0 is the reset command.
    if (m_.state == State::ProgramSetup) {
        start_program(offset, value);
        return;
    }
    if (value == CMD_RESET) {
        m_.state = State::Read;
        return;
    }

    switch (m_.state) {
    case State::Read:
        m_.state = (a == 0x5555 && value == 0xAA) ? State::Unlock1 : State::Read;
        break;
    case State::Unlock1:
        m_.state = (a == 0x2AAA && value == 0x55) ? State::Unlock2 : State::Read;
        break;
    case State::Unlock2:
        if (a == 0x5555 && value == 0xA0)
            m_.state = State::ProgramSetup;
        else if (a == 0x5555 && value == 0x80)
            m_.state = State::EraseSetup;
        else if (a == 0x5555 && value == 0x90)
            m_.state = State::Autoselect;
        else
            m_.state = State::Read;
        break;
    case State::EraseSetup:
        m_.state = (a == 0x5555 && value == 0xAA) ? State::EraseUnlock1 : State::Read;
        break;
    case State::EraseUnlock1:
        m_.state = (a == 0x2AAA && value == 0x55) ? State::EraseUnlock2 : State::Read;
        break;
    case State::EraseUnlock2:
        if (value == 0x30)
            start_erase(offset - offset % SECTOR_SIZE);
        else
            m_.state = State::Read;
        break;
    case State::Autoselect:  // only the reset ends it
    case State::ProgramSetup:
    case State::Programming:
    case State::Erasing:
        break;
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
