#include "flash_device.h"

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
    state_ = State::Read;
    timed_out_ = false;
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

void FlashDevice::write(uint32_t offset, uint8_t value)
{
    offset %= FLASH_SIZE;
    uint32_t a = command_address(offset);

    switch (state_) {
    case State::Programming:
    case State::Erasing:
        // A running algorithm ignores every cycle; once it has timed out,
        // only the reset command brings the part back.
        if (timed_out_ && value == CMD_RESET) {
            state_ = State::Read;
            timed_out_ = false;
        }
        return;
    default:
        break;
    }

    // The fourth cycle of a program command is the data, whatever it is;
    // anywhere else 0xF0 is the reset command.
    if (state_ == State::ProgramSetup) {
        start_program(offset, value);
        return;
    }
    if (value == CMD_RESET) {
        state_ = State::Read;
        return;
    }

    switch (state_) {
    case State::Read:
        state_ = (a == 0x5555 && value == 0xAA) ? State::Unlock1 : State::Read;
        break;
    case State::Unlock1:
        state_ = (a == 0x2AAA && value == 0x55) ? State::Unlock2 : State::Read;
        break;
    case State::Unlock2:
        if (a == 0x5555 && value == 0xA0)
            state_ = State::ProgramSetup;
        else if (a == 0x5555 && value == 0x80)
            state_ = State::EraseSetup;
        else
            state_ = State::Read;
        break;
    case State::EraseSetup:
        state_ = (a == 0x5555 && value == 0xAA) ? State::EraseUnlock1 : State::Read;
        break;
    case State::EraseUnlock1:
        state_ = (a == 0x2AAA && value == 0x55) ? State::EraseUnlock2 : State::Read;
        break;
    case State::EraseUnlock2:
        if (value == 0x30)
            start_erase(offset - offset % SECTOR_SIZE);
        else
            state_ = State::Read;
        break;
    case State::ProgramSetup:
    case State::Programming:
    case State::Erasing:
        break;
    }
}

void FlashDevice::start_program(uint32_t offset, uint8_t data)
{
    if (sector_ignores(offset)) {
        state_ = State::Read;
        return;
    }
    // Programming only pulls bits to zero; a bit asked to rise, or a cell
    // that cannot change, never verifies and the part times out.
    uint8_t result = cells_[offset] & data;
    if (const auto* cell = stuck_at(offset))
        result = cell->value;
    state_ = State::Programming;
    target_ = offset;
    data_ = data;
    will_fail_ = result != data;
    reads_left_ = will_fail_ ? timing.timeout_reads : timing.program_reads;
}

void FlashDevice::start_erase(uint32_t sector)
{
    if (sector_ignores(sector)) {
        state_ = State::Read;
        return;
    }
    state_ = State::Erasing;
    target_ = sector;
    will_fail_ = false;
    for (const auto& cell : faults.stuck_cells)
        if (cell.offset / SECTOR_SIZE == sector / SECTOR_SIZE && cell.value != 0xFF)
            will_fail_ = true;
    reads_left_ = timing.erase_reads;
    ++erase_cycles[sector / SECTOR_SIZE];
}

// The end of the embedded algorithm, done or timed out: the cells take what
// they could. Stuck cells keep their value.
void FlashDevice::finish()
{
    if (state_ == State::Programming) {
        uint8_t result = cells_[target_] & data_;
        if (const auto* cell = stuck_at(target_))
            result = cell->value;
        cells_[target_] = result;
    } else {
        for (uint32_t i = 0; i < SECTOR_SIZE; ++i)
            cells_[target_ + i] = 0xFF;
        for (const auto& cell : faults.stuck_cells)
            if (cell.offset / SECTOR_SIZE == target_ / SECTOR_SIZE)
                cells_[cell.offset] = cell.value;
    }
}

uint8_t FlashDevice::status(uint32_t offset)
{
    dq6_ = !dq6_;
    uint8_t s = (dq6_ ? DQ6 : 0) | (timed_out_ ? DQ5 : 0);
    if (state_ == State::Programming) {
        s |= ~data_ & DQ7;
    } else {
        s |= DQ3;
        if (offset / SECTOR_SIZE == target_ / SECTOR_SIZE) {
            dq2_ = !dq2_;
            s |= dq2_ ? DQ2 : 0;
        }
    }
    return s;
}

uint8_t FlashDevice::read(uint32_t offset)
{
    offset %= FLASH_SIZE;
    if (state_ != State::Programming && state_ != State::Erasing)
        return cells_[offset];

    if (faults.never_finishes || timed_out_)
        return status(offset);
    if (reads_left_ > 0) {
        --reads_left_;
        return status(offset);
    }
    finish();
    if (will_fail_) {
        timed_out_ = true;
        return status(offset);
    }
    state_ = State::Read;
    return cells_[offset];
}

}  // namespace board
