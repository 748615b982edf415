// A step window's finder (vcd.h): the JEDEC command sequence that starts
// a step of the program, and where the step ends.
#include "vcd.h"

#include <vector>

namespace board {

namespace {

// The JEDEC command sequences a step is found by, their writes as the
// part's decoder takes them (flash_device.h): the unlock writes, then the
// erase setup, the unlock again and the sector erase at the sector, or
// the program setup and the data at its address (a byte program).
enum class Sequence { Broken, Partial, Erase, Program };

Sequence match(const std::vector<BusCycle>& cycles)
{
    using C = CommandCycle;
    // Any: the program's data, whatever it is.
    const C ANY = C::Other;
    auto is = [&](size_t k, C cycle) {
        const Access& a = cycles[k].access;
        return a.write && (cycle == ANY || command_cycle(a.address, a.value) == cycle);
    };
    size_t n = cycles.size();
    if (!is(0, C::FirstUnlock) || (n > 1 && !is(1, C::SecondUnlock)))
        return Sequence::Broken;
    if (n < 3)
        return Sequence::Partial;
    if (is(2, C::ProgramSetup))
        return n < 4 ? Sequence::Partial : is(3, ANY) ? Sequence::Program : Sequence::Broken;
    if (!is(2, C::EraseSetup) || (n > 3 && !is(3, C::FirstUnlock)) || (n > 4 && !is(4, C::SecondUnlock)))
        return Sequence::Broken;
    if (n < 6)
        return Sequence::Partial;
    return is(5, C::SectorErase) ? Sequence::Erase : Sequence::Broken;
}

bool unlocks(const Access& a)
{
    return a.write && command_cycle(a.address, a.value) == CommandCycle::FirstUnlock;
}


}  // namespace

// A step window waits for the command sequence that starts its step,
// holding the few cycles of a sequence that might be it.
void VcdWriter::find_step(uint64_t index, const BusCycle& c)
{
    if (sequence_.empty()) {
        if (!unlocks(c.access))
            return;
        sequence_index_ = index;
        sequence_interrupts_ = interrupts_known_ ? interrupts_ : c.access.interrupts_enabled;
    }
    sequence_.push_back(c);
    Sequence found = match(sequence_);
    if (found == Sequence::Partial)
        return;
    bool wanted = false;
    const uint32_t sector = ~(SECTOR_SIZE - 1);
    if (found == Sequence::Erase)
        wanted = window_.step == VcdWindow::Step::FirstErase ||
                 (window_.step == VcdWindow::Step::Erase &&
                  (sequence_[5].access.address & sector) == (window_.address & sector));
    else if (found == Sequence::Program)
        wanted = (window_.step == VcdWindow::Step::Program || window_.step == VcdWindow::Step::Byte) &&
                 sequence_[3].access.address == window_.address;
    if (wanted) {
        std::vector<BusCycle> cycles;
        cycles.swap(sequence_);
        begin(cycles[0].start_ps, cycles[0], sequence_interrupts_);
        for (size_t k = 0; k < cycles.size(); ++k)
            emit(sequence_index_ + k, cycles[k]);
        return;
    }
    sequence_.clear();
    // A broken sequence may be where the next one starts.
    if (found == Sequence::Broken && unlocks(c.access)) {
        sequence_.push_back(c);
        sequence_index_ = index;
        sequence_interrupts_ = interrupts_known_ ? interrupts_ : c.access.interrupts_enabled;
    }
}

// A step ends where interrupts are enabled again after its operation; a
// byte's program also at the next command sequence of its run.
bool VcdWriter::step_ends(const BusCycle& c) const
{
    return c.access.interrupts_enabled || (window_.step == VcdWindow::Step::Byte && unlocks(c.access));
}

}  // namespace board
