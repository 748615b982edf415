// The board image's layout, written once and walked by the writer, the
// reader and the measure of the largest image, and the checks the loader
// makes beyond it (image.h; the files themselves are image_file.cpp's).
#include "image.h"

#include <string.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "crc32.h"

namespace board {

namespace {

// 2: the flash part's profile, its times and their generator, and a timed
// part's time left.
const uint32_t VERSION = 2;
// A board on the status-read model (no part profile) is written in the
// version 1 layout, byte for byte as before the profiles: its images, and
// those older builds made, stay as they were.
const uint32_t UNTIMED_VERSION = 1;
// 3: the version 2 layout (the part's profile may be none) with the
// wiring faults and the battery chip's cells above the window. Written
// only for a board whose wiring is in use (wiring.h), so that every
// other board keeps the layout it had.
const uint32_t WIRED_VERSION = 3;
// 4: the version 3 layout with each wiring fault's bus (address, data or
// control) for both lines of a short, and the open lines: written only
// for a board with a fault that version 3 cannot hold (a control line, a
// short between two buses, an open line).
const uint32_t PINS_VERSION = 4;

bool needs_pins(const Wiring& wiring)
{
    for (const LineFault& f : wiring.faults)
        if (f.bus == Bus::Control || f.mode == LineFault::Mode::Open || (f.shorted() && f.other_bus != f.bus))
            return true;
    return false;
}

// On top of any of these layouts: the battery RAM's cell faults, a section
// of their own before the checksum (walk_cells), set in the version word
// as this flag. Only a board with cell faults has it, so every other
// board's image stays byte for byte as it was; an older build refuses one
// that has it as the work of a newer boardsim.
const uint32_t CELLS_FLAG = 0x100;

// The cell faults' section: u32 count, then each fault's kind (u8), cell
// (u32, a chip offset), bit (u8), other cell (u32), other bit (u8), a
// flaky bit's rate in millionths (u32), seed (u32) and generator state
// (u64).
template <class Io, class Cells>
void walk_cells(Io& io, Cells& cells)
{
    io.list(cells, "battery cell faults", [&](auto& f) {
        io.enumerated(f.kind, CellFault::Kind::Last, "battery cell fault");
        io.u32(f.cell);
        io.u8(f.bit);
        io.u32(f.other);
        io.u8(f.other_bit);
        io.u32(f.rate_ppm);
        io.u32(f.seed);
        io.u64(f.random_state);
    }, MAX_CELL_FAULTS);
}

// The image layout, written once: encoding and decoding both walk it, and
// so does the measure of the largest image. An Io is a Writer, a Reader or
// a Sizer; B is const Board when writing. walk() is the file from its
// magic to its checksum, each step below one stretch of it, in order.
//
// "MEMBOARD", u32 version: 4 for a board with a wiring fault only it
// holds, 3 for a board with its wiring in use, else 2 for a timed part,
// else 1.
template <class B>
uint32_t layout_version(B& board)
{
    return needs_pins(board.wiring)    ? PINS_VERSION
           : board.wiring.in_use()     ? WIRED_VERSION
           : board.flash.timer.profile ? VERSION
                                       : UNTIMED_VERSION;
}

// The sizes, the part's timing and profile, and what is fitted, faulty
// and worn in the part.
template <class Io, class B>
void walk_part(Io& io, B& board, bool timed)
{
    auto& flash = board.flash;
    io.constant(FLASH_SIZE, "flash size");
    io.constant(BATTERY_SIZE, "battery size");
    io.u32(flash.timing.program_reads);
    io.u32(flash.timing.erase_reads);
    io.u32(flash.timing.timeout_reads);
    if (timed) {
        io.part(flash.timer.profile);  // u8: its id, 0 for status reads
        io.enumerated(flash.timer.corner, Corner::Last, "part times");
        io.u64(flash.timer.random_state);
    }
    io.flag(board.flash_fitted);
    io.flag(flash.faults.never_finishes);
    for (auto& ignores : flash.faults.ignores_commands)
        io.flag(ignores);
    for (auto& cycles : flash.erase_cycles)
        io.u32(cycles);
}

// The part's command state, kept between programs while the board stays on.
template <class Io, class B>
void walk_command_state(Io& io, B& board, bool timed)
{
    auto& flash = board.flash;
    FlashDevice::CommandState m = flash.command_state();
    // A timed part's operation keeps its time left: the next run's clock
    // starts at 0.
    if constexpr (std::is_const_v<B>)
        m.ends_at_ps -= std::min(m.ends_at_ps, board.clock.now_ps());
    io.enumerated(m.state, FlashDevice::State::Last, "flash command state");
    io.u32(m.target);
    io.u8(m.data);
    io.flag(m.will_fail);
    io.u32(m.reads_left);
    if (timed)
        io.u64(m.ends_at_ps);
    io.flag(m.timed_out);
    io.flag(m.dq6);
    io.flag(m.dq2);
    if constexpr (!std::is_const_v<B>)
        flash.restore(m);
}

// The stuck cells and the bad reads.
template <class Io, class B>
void walk_stuck_cells_and_bad_reads(Io& io, B& board)
{
    io.list(board.flash.faults.stuck_cells, "stuck cells", [&](auto& cell) {
        io.u32(cell.offset);
        io.u8(cell.value);
    });
    io.list(board.bad_reads, "bad reads", [&](auto& fault) {
        io.u32(fault.address);
        io.u8(fault.flip);
    });
}

// The wiring faults (a wired layout only): version 4 with each line's bus,
// version 3 with a flag, data or address, for both lines.
template <class Io, class B>
void walk_wiring_faults(Io& io, B& board, bool pins)
{
    io.list(board.wiring.faults, "wiring faults", [&](auto& line) {
        io.enumerated(line.chip, Chip::Last, "chip");
        if (pins) {
            io.enumerated(line.bus, Bus::Last, "wiring fault's bus");
        } else {
            bool data = line.bus == Bus::Data;
            io.flag(data);
            if constexpr (!std::is_const_v<B>)
                line.bus = line.other_bus = data ? Bus::Data : Bus::Address;
        }
        io.u8(line.line);
        io.enumerated(line.mode, pins ? LineFault::Mode::Last : LineFault::Mode::ShortOr, "wiring fault");
        if (pins)
            io.enumerated(line.other_bus, Bus::Last, "wiring fault's bus");
        io.u8(line.other);
    }, MAX_WIRING_FAULTS);
}

// The cells: the flash, the battery RAM's window, and (a wired layout
// only) the battery chip's cells above it.
template <class Io, class B>
void walk_contents(Io& io, B& board, bool wired)
{
    io.bytes(board.flash.cells().data(), FLASH_SIZE);
    io.bytes(board.battery.data(), BATTERY_SIZE);
    if (wired)
        io.bytes(board.wiring.battery_top.data(), BATTERY_CHIP_SIZE - BATTERY_TOP);
}

template <class Io, class B>
void walk(Io& io, B& board)
{
    const uint32_t version = io.header(layout_version(board));
    const bool timed = version >= 2;
    const bool wired = version >= WIRED_VERSION;
    walk_part(io, board, timed);
    walk_command_state(io, board, timed);
    walk_stuck_cells_and_bad_reads(io, board);
    if (wired)
        walk_wiring_faults(io, board, version >= PINS_VERSION);
    walk_contents(io, board, wired);
    io.battery_cells(board.cells);
    io.checksum();  // u32 CRC-32 of all that comes before
}

class Writer {
public:
    uint32_t header(uint32_t version)
    {
        bytes((const uint8_t*)IMAGE_MAGIC, sizeof IMAGE_MAGIC);
        u32(version | (cells ? CELLS_FLAG : 0));
        return version;
    }
    void battery_cells(const BatteryCells& board_cells)
    {
        if (cells)
            walk_cells(*this, board_cells.faults());
    }
    bool cells = false;  // the board has cell faults: their section follows
    void constant(uint32_t v, const char*) { u32(v); }
    void u8(uint8_t v) { out.push_back(v); }
    void flag(bool v) { u8(v); }
    template <class E>
    void enumerated(E v, E, const char*)
    {
        u8((uint8_t)v);
    }
    void u32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            out.push_back((uint8_t)(v >> (8 * k)));
    }
    void u64(uint64_t v)
    {
        u32((uint32_t)v);
        u32((uint32_t)(v >> 32));
    }
    void part(const PartProfile* profile) { u8(profile ? profile->id : 0); }
    template <class T, class Each>
    void list(const std::vector<T>& items, const char*, Each each, uint32_t = MAX_FAULTS)
    {
        u32((uint32_t)items.size());
        for (const T& item : items)
            each(item);
    }
    void bytes(const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); }
    void checksum() { u32(crc32(out.data(), out.size())); }

    std::vector<uint8_t> out;
};

// Counts the bytes of the largest image: every list at its limit.
class Sizer {
public:
    uint32_t header(uint32_t)
    {
        size += sizeof IMAGE_MAGIC + 4;
        return PINS_VERSION;  // the largest layout
    }
    void constant(uint32_t, const char*) { size += 4; }
    void u8(uint8_t) { size += 1; }
    void flag(bool) { size += 1; }
    template <class E>
    void enumerated(E, E, const char*)
    {
        size += 1;
    }
    void u32(uint32_t) { size += 4; }
    void u64(uint64_t) { size += 8; }
    void part(const PartProfile*) { size += 1; }
    template <class T, class Each>
    void list(const std::vector<T>&, const char*, Each each, uint32_t most = MAX_FAULTS)
    {
        size_t before = size;
        T item{};
        each(item);
        size = before + 4 + (size - before) * most;
    }
    void bytes(const uint8_t*, size_t n) { size += n; }
    void battery_cells(const BatteryCells& cells) { walk_cells(*this, cells.faults()); }
    void checksum() { size += 4; }

    size_t size = 0;
};

class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    uint32_t version() const { return version_; }

    // The magic and version say what the file is; then the checksum, over
    // all that comes before it, is checked before any count or size inside
    // is trusted.
    uint32_t header(uint32_t)
    {
        if (bytes_.size() < sizeof IMAGE_MAGIC || memcmp(bytes_.data(), IMAGE_MAGIC, sizeof IMAGE_MAGIC) != 0)
            throw ImageError(name_ + ": not a board image (no MEMBOARD magic at its start)");
        if (bytes_.size() < sizeof IMAGE_MAGIC + 4 + 4)
            throw ImageError(name_ + ": board image is truncated");
        end_ = bytes_.size() - 4;
        at_ = sizeof IMAGE_MAGIC;
        uint32_t& version = version_;
        u32(version);
        cells_ = (version & CELLS_FLAG) != 0;
        version &= ~CELLS_FLAG;
        if (version < UNTIMED_VERSION || version > PINS_VERSION)
            throw ImageError(name_ + ": board image version " + std::to_string(version) +
                             ", this build reads versions " + std::to_string(UNTIMED_VERSION) +
                             " to " + std::to_string(PINS_VERSION) +
                             (version > PINS_VERSION ? " (a newer boardsim made it)" : ""));
        uint32_t stored = 0;
        for (int k = 0; k < 4; ++k)
            stored |= (uint32_t)bytes_[end_ + k] << (8 * k);
        if (crc32(bytes_.data(), end_) != stored)
            throw ImageError(name_ + ": board image is damaged or truncated (checksum mismatch)");
        return version;
    }
    void constant(uint32_t expected, const char* what)
    {
        uint32_t v = 0;
        u32(v);
        if (v != expected)
            fail(std::string(what) + " " + std::to_string(v) + " differs from this board's " +
                 std::to_string(expected));
    }
    void u8(uint8_t& v)
    {
        need(1);
        v = bytes_[at_++];
    }
    void flag(bool& v)
    {
        uint8_t byte = 0;
        u8(byte);
        if (byte > 1)
            fail("a flag holds " + std::to_string(byte));
        v = byte == 1;
    }
    template <class E>
    void enumerated(E& v, E last, const char* what)
    {
        uint8_t byte = 0;
        u8(byte);
        if (byte > (uint8_t)last)
            fail(std::string("unknown ") + what + " " + std::to_string(byte));
        v = (E)byte;
    }
    void u32(uint32_t& v)
    {
        need(4);
        v = 0;
        for (int k = 0; k < 4; ++k)
            v |= (uint32_t)bytes_[at_++] << (8 * k);
    }
    void u64(uint64_t& v)
    {
        uint32_t low = 0, high = 0;
        u32(low);
        u32(high);
        v = (uint64_t)high << 32 | low;
    }
    void part(const PartProfile*& profile)
    {
        uint8_t id = 0;
        u8(id);
        profile = id == 0 ? nullptr : part_profile_by_id(id);
        if (id != 0 && !profile)
            fail("unknown flash part profile " + std::to_string(id));
    }
    template <class T, class Each>
    void list(std::vector<T>& items, const char* what, Each each, uint32_t most = MAX_FAULTS)
    {
        uint32_t count = 0;
        u32(count);
        if (count > most)
            fail(std::string("too many ") + what + " (" + std::to_string(count) + ", at most " +
                 std::to_string(most) + ")");
        items.assign(count, T{});
        for (T& item : items)
            each(item);
    }
    void bytes(uint8_t* out, size_t size)
    {
        need(size);
        memcpy(out, bytes_.data() + at_, size);
        at_ += size;
    }
    void battery_cells(BatteryCells& board_cells)
    {
        if (!cells_)
            return;
        walk_cells(*this, board_cells.kept_faults());
        if (board_cells.empty())
            fail("a section of battery cell faults that holds none");
    }
    void checksum()
    {
        if (at_ != end_)
            fail("unexpected bytes after the battery RAM");
    }
    [[noreturn]] void fail(const std::string& what) const
    {
        throw ImageError(name_ + ": damaged board image: " + what);
    }

private:
    uint32_t version_ = 0;
    bool cells_ = false;
    void need(size_t size)
    {
        if (end_ - at_ < size)
            throw ImageError(name_ + ": board image is truncated");
    }
    const std::vector<uint8_t>& bytes_;
    const std::string& name_;
    size_t end_ = 0;
    size_t at_ = 0;
};

// A rule of the model broken, as a damaged image.
void refuse(const Reader& r, const std::string& refusal)
{
    if (!refusal.empty())
        r.fail(refusal);
}

// What the loader takes beyond the layout: each layout the one its board
// is written in, and every field a state the model can be in (faults.h).
void check_model(const Board& board, const Reader& r)
{
    const FlashDevice& flash = board.flash;
    if (r.version() == VERSION && !flash.timer.profile)
        r.fail("flash part profile: none, in the layout of a timed part");
    refuse(r, timing_refusal(flash.timing));
    refuse(r, command_state_refusal(flash));
    refuse(r, stuck_cells_refusal(flash.faults));
    refuse(r, bad_reads_refusal(board.bad_reads));
    if (r.version() >= WIRED_VERSION && !board.wiring.in_use())
        r.fail("no wiring faults and the battery chip's top as new, in the layout of a wired board");
    if (r.version() == PINS_VERSION && !needs_pins(board.wiring))
        r.fail("no wiring fault that needs the layout of version 4");
    refuse(r, wiring_faults_refusal(board.wiring.faults));
    refuse(r, cell_faults_refusal(board.cells.faults()));
}

}  // namespace

std::vector<uint8_t> encode_image(const Board& board)
{
    Writer w;
    w.cells = !board.cells.empty();
    walk(w, board);
    return std::move(w.out);
}

Board decode_image(const std::vector<uint8_t>& bytes, const std::string& name)
{
    Reader r(bytes, name);
    Board board;
    walk(r, board);
    check_model(board, r);
    return board;
}

uint32_t image_checksum(const uint8_t* data, size_t size)
{
    return crc32(data, size);
}

size_t largest_image_size()
{
    static const size_t size = [] {
        Sizer s;
        const Board board;
        walk(s, board);
        return s.size;
    }();
    return size;
}

}  // namespace board
