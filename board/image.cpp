#include "image.h"

#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

namespace board {

namespace {

const char MAGIC[8] = {'M', 'E', 'M', 'B', 'O', 'A', 'R', 'D'};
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

uint32_t crc32(const uint8_t* data, size_t size)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The image layout, written once: encoding and decoding both walk it, and
// so does the measure of the largest image. An Io is a Writer, a Reader or
// a Sizer; B is const Board when writing.
template <class Io, class B>
void walk(Io& io, B& board)
{
    auto& flash = board.flash;
    // "MEMBOARD", u32 version: 4 for a board with a wiring fault only it
    // holds, 3 for a board with its wiring in use, else 2 for a timed
    // part, else 1.
    const uint32_t version = io.header(needs_pins(board.wiring)   ? PINS_VERSION
                                       : board.wiring.in_use()  ? WIRED_VERSION
                                       : flash.timer.profile    ? VERSION
                                                                : UNTIMED_VERSION);
    const bool pins = version >= PINS_VERSION;
    const bool timed = version >= 2;
    const bool wired = version >= WIRED_VERSION;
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
    io.list(flash.faults.stuck_cells, "stuck cells", [&](auto& cell) {
        io.u32(cell.offset);
        io.u8(cell.value);
    });
    io.list(board.bad_reads, "bad reads", [&](auto& fault) {
        io.u32(fault.address);
        io.u8(fault.flip);
    });
    if (wired)
        io.list(board.wiring.faults, "wiring faults", [&](auto& line) {
            io.enumerated(line.chip, Chip::Last, "chip");
            if (pins) {
                io.enumerated(line.bus, Bus::Last, "wiring fault's bus");
            } else {
                // Version 3: a flag, data or address, for both lines.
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
    io.bytes(flash.cells().data(), FLASH_SIZE);
    io.bytes(board.battery.data(), BATTERY_SIZE);
    if (wired)
        io.bytes(board.wiring.battery_top.data(), BATTERY_CHIP_SIZE - BATTERY_TOP);
    io.battery_cells(board.cells);
    io.checksum();  // u32 CRC-32 of all that comes before
}

class Writer {
public:
    uint32_t header(uint32_t version)
    {
        bytes((const uint8_t*)MAGIC, sizeof MAGIC);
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
        size += sizeof MAGIC + 4;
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
        if (bytes_.size() < sizeof MAGIC || memcmp(bytes_.data(), MAGIC, sizeof MAGIC) != 0)
            throw ImageError(name_ + ": not a board image (no MEMBOARD magic at its start)");
        if (bytes_.size() < sizeof MAGIC + 4 + 4)
            throw ImageError(name_ + ": board image is truncated");
        end_ = bytes_.size() - 4;
        at_ = sizeof MAGIC;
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

std::string hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%05x", (unsigned)value);
    return text;
}

// What the loader takes beyond the layout: every field a state the model
// can be in, so that no run starts from a board no run could have left.
void check_model(const Board& board, const Reader& r)
{
    const FlashDevice& flash = board.flash;
    // Each layout is the one its board is written in.
    if (r.version() == VERSION && !flash.timer.profile)
        r.fail("flash part profile: none, in the layout of a timed part");
    const DeviceTiming& t = flash.timing;
    const std::pair<uint32_t, const char*> timings[] = {
        {t.program_reads, "program"}, {t.erase_reads, "erase"}, {t.timeout_reads, "timeout"}};
    for (auto [reads, what] : timings)
        if (reads == 0)
            r.fail(std::string(what) + " timing is 0 status reads; an operation takes at least 1");

    using State = FlashDevice::State;
    const FlashDevice::CommandState& m = flash.command_state();
    std::string target = "flash command target " + hex(m.target);
    if (!FLASH_WINDOW.holds_offset(m.target))
        r.fail(target + " is outside the flash");
    bool busy = m.state == State::Programming || m.state == State::Erasing;
    if (m.state == State::Erasing && m.target % SECTOR_SIZE != 0)
        r.fail(target + ": an erase runs from a sector's start");
    uint32_t most = std::max({t.program_reads, t.erase_reads, t.timeout_reads});
    if (busy)
        most = m.state == State::Erasing ? t.erase_reads
               : m.will_fail             ? t.timeout_reads
                                         : t.program_reads;
    if (m.reads_left > most)
        r.fail("flash command reads left " + std::to_string(m.reads_left) + " is more than the " +
               std::to_string(most) + " the timing gives");
    if (m.timed_out && !busy)
        r.fail("flash command state: timed out, but no operation is running");
    if (m.timed_out && (!m.will_fail || m.reads_left != 0))
        r.fail("flash command state: timed out, but the operation was to succeed or has reads left");
    // A timed part's time left: none on a part counted in status reads, and
    // never more than its operation's limit.
    uint64_t longest = 0;
    if (flash.timer.timed() && busy && !m.timed_out)
        longest = m.state == State::Erasing ? flash.timer.profile->erase.limit_ps
                                            : flash.timer.profile->program.limit_ps;
    if (m.ends_at_ps > longest)
        r.fail("flash command time left " + std::to_string(m.ends_at_ps) + " ps is more than the " +
               std::to_string(longest) + " ps the part gives");

    std::vector<uint32_t> offsets;
    for (const auto& cell : flash.faults.stuck_cells) {
        if (!FLASH_WINDOW.holds_offset(cell.offset))
            r.fail("stuck cell at offset " + hex(cell.offset) + " is outside the flash");
        offsets.push_back(cell.offset);
    }
    std::sort(offsets.begin(), offsets.end());
    auto twice = std::adjacent_find(offsets.begin(), offsets.end());
    if (twice != offsets.end())
        r.fail("two stuck cells at " + hex(FLASH_BASE + *twice));

    std::vector<uint32_t> addresses;
    for (const auto& fault : board.bad_reads) {
        std::string refusal = fault_refusal({Fault::Kind::BadRead, fault.address, fault.flip});
        if (!refusal.empty())
            r.fail("bad read at " + hex(fault.address) + " " + refusal);
        addresses.push_back(fault.address);
    }
    std::sort(addresses.begin(), addresses.end());
    twice = std::adjacent_find(addresses.begin(), addresses.end());
    if (twice != addresses.end())
        r.fail("two bad reads at " + hex(*twice));

    if (r.version() >= WIRED_VERSION && !board.wiring.in_use())
        r.fail("no wiring faults and the battery chip's top as new, in the layout of a wired board");
    if (r.version() == PINS_VERSION && !needs_pins(board.wiring))
        r.fail("no wiring fault that needs the layout of version 4");
    const auto& lines = board.wiring.faults;
    for (size_t k = 0; k < lines.size(); ++k) {
        std::string refusal = line_fault_refusal(lines[k]);
        if (!refusal.empty())
            r.fail("wiring fault: " + refusal);
        for (size_t j = 0; j < k; ++j)
            if (lines[j].chip == lines[k].chip && lines[j].bus == lines[k].bus &&
                lines[j].line == lines[k].line)
                r.fail("two wiring faults on " +
                       line_name(lines[k].chip, lines[k].bus, lines[k].line));
    }
}

// The cell faults as the board would take them, one at each place.
void check_cells(const Board& board, const Reader& r)
{
    const auto& faults = board.cells.faults();
    for (size_t k = 0; k < faults.size(); ++k) {
        std::string refusal = cell_fault_refusal(faults[k]);
        if (!refusal.empty())
            r.fail("battery cell fault at " + hex(BATTERY_BASE + faults[k].cell) + " " + refusal);
        for (size_t j = 0; j < k; ++j)
            if (faults[j].same_place(faults[k]))
                r.fail("two battery cell faults at one place, " + hex(BATTERY_BASE + faults[k].cell));
    }
}

std::string describe_errno(const std::string& path, const char* doing)
{
    return file_error(path, doing, errno);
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
    check_cells(board, r);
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

bool image_exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string default_image_path()
{
    const char* path = getenv("BOARD_IMAGE");
    return path && *path ? path : "board.img";
}

namespace {

// Moves size bytes with op(done) (a read or a write of what is left), going
// on after a signal. Gives how many moved; fewer means the end of the file
// (errno 0) or an error (errno set).
template <class Op>
size_t move_all(size_t size, Op op)
{
    size_t done = 0;
    while (done < size) {
        errno = 0;
        ssize_t n = op(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    return done;
}

// Who a file is: a save renames a new file in, so an image that another run
// saved is another file.
struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {};

    bool operator==(const FileId& o) const
    {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileId file_id(const struct stat& st)
{
    FileId id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    return id;
}

FileId file_id(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return {};
    return file_id(st);
}

// The image at path, read once and checked; id says which file it was.
Board read_image(const std::string& path, FileId* id)
{
    std::vector<uint8_t> bytes;
    struct stat st = read_regular_file(path, largest_image_size(), "board image", bytes);
    if (id)
        *id = file_id(st);
    return decode_image(bytes, path);
}

}  // namespace

struct stat read_regular_file(const std::string& path, size_t largest, const std::string& what,
                              std::vector<uint8_t>& bytes)
{
    // Non-blocking, so that a FIFO or a device does not hang the open;
    // only a regular file is read.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ImageError(describe_errno(path, ("open " + what).c_str()));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw ImageError(path + ": not a " + what + " (not a regular file)");
    }
    if ((uint64_t)st.st_size > largest) {
        close(fd);
        throw ImageError(path + ": not a " + what + " (" + std::to_string(st.st_size) +
                         " bytes is too large; one has at most " + std::to_string(largest) + ")");
    }
    bytes.resize((size_t)st.st_size);
    size_t got = move_all(bytes.size(), [&](size_t done) {
        return read(fd, bytes.data() + done, bytes.size() - done);
    });
    int error = errno;
    close(fd);
    if (got < bytes.size()) {
        if (error == 0)
            throw ImageError(path + ": " + what + " is truncated (it shrank while read)");
        errno = error;
        throw ImageError(describe_errno(path, ("read " + what).c_str()));
    }
    return st;
}

Board load_image(const std::string& path)
{
    return read_image(path, nullptr);
}

std::string image_file(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* target = realpath(path.c_str(), nullptr);
    if (!target)
        return path;  // a dangling link: nothing to follow
    std::string file = target;
    free(target);
    return file;
}

namespace {

// The new file of a save, made beside the image so that the rename is
// atomic; "cannot create" here is a save that cannot work.
int create_temp(const std::string& temp)
{
    try {
        return create_new_file(temp, "board image's new file");
    } catch (const OutputError& e) {
        throw ImageError(e.what());
    }
}

// Writes bytes to the new file fd, gives it the mode and owner of the
// image it replaces (if any), and renames it over file. Closes fd; on a
// failure the new file is gone and the image is as it was.
void replace_image(int fd, const std::string& temp, const std::string& file,
                   const std::vector<uint8_t>& bytes)
{
    size_t done = move_all(bytes.size(), [&](size_t at) {
        return write(fd, bytes.data() + at, bytes.size() - at);
    });
    bool written = done == bytes.size();
    struct stat old;
    if (written && lstat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Another user's image stays theirs where this user may say so;
        // elsewhere it keeps its group and mode at least.
        if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, (uid_t)-1, old.st_gid) != 0) {
            // Neither: the image becomes this user's, as any file it writes.
        }
        written = fchmod(fd, old.st_mode & 07777) == 0;
    }
    written = written && fsync(fd) == 0;
    int error = errno;
    struct stat made;
    bool known = fstat(fd, &made) == 0;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        errno = error;
        std::string message = describe_errno(temp, "write");
        unlink(temp.c_str());
        throw ImageError(message);
    }
    // The name must still hold the file this run made: one put in its
    // place meanwhile (a link to another file) is never renamed over the
    // image.
    struct stat now;
    bool there = lstat(temp.c_str(), &now) == 0;
    if (!known || !there || !S_ISREG(now.st_mode) || now.st_dev != made.st_dev || now.st_ino != made.st_ino)
        throw ImageError(temp + ": the board image's new file is not the one this run made (" +
                         (!there ? std::string("gone") : S_ISLNK(now.st_mode) ? "now a symbolic link"
                                                                              : "now another file") +
                         "); " + file + " is left as it was and this run's board is not saved");
    if (rename(temp.c_str(), file.c_str()) != 0) {
        std::string message = describe_errno(file, "replace board image");
        unlink(temp.c_str());
        throw ImageError(message);
    }
}

// Whether the regular file at path starts with the image's magic: "" if
// it does, else why it is not taken for a board image.
std::string not_an_image(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string("it cannot be read to tell: ") + strerror(errno);
    char head[sizeof MAGIC];
    ssize_t got = read(fd, head, sizeof head);
    close(fd);
    if (got == (ssize_t)sizeof head && memcmp(head, MAGIC, sizeof MAGIC) == 0)
        return "";
    return "it does not start with " + std::string(MAGIC, sizeof MAGIC);
}

// Refuses, before the run, a save that could not replace file: an image
// that this user may not write (unless replacing it whatever it is), or
// one in a sticky folder that belongs to another user (whose rename the
// system refuses).
void refuse_unsaveable(const std::string& path, const std::string& file, bool replacing)
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        return;
    // new --force replaces a board image file, never a device, a FIFO or
    // a folder (nor through a link to one).
    if (replacing && !S_ISREG(st.st_mode))
        throw ImageError(path + ": not a board image file (" +
                         (S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a FIFO"
                          : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device" : "not a regular file") +
                         "); new --force replaces only a file");
    // ... and a board image (a damaged one too) or an empty file only:
    // any other file is someone's, left as it was.
    std::string other = replacing && st.st_size > 0 ? not_an_image(file) : "";
    if (!other.empty())
        throw ImageError(path + ": not a board image (" + other + "), left as it was; new --force " +
                         "replaces only a board image or an empty file");
    bool writable = access(file.c_str(), W_OK) == 0;
    if (!writable && errno == EROFS)
        throw ImageError(path + ": the board image is on a read-only file system; a run on it "
                                "could not be saved");
    if (!replacing && S_ISREG(st.st_mode) && ((st.st_mode & 0222) == 0 || !writable)) {
        char mode[8];
        snprintf(mode, sizeof mode, "%03o", (unsigned)(st.st_mode & 0777));
        throw ImageError(path + ": the board image is " +
                         ((st.st_mode & 0222) == 0 ? "read-only" : "not writable by this user") +
                         " (mode " + mode + "); a run on it could not be saved");
    }
    struct stat dir;
    uid_t me = geteuid();
    if (stat(folder_of(file).c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && me != 0 &&
        st.st_uid != me && dir.st_uid != me)
        throw ImageError(path + ": the board image belongs to another user in a sticky folder; "
                                "a run on it could not be saved");
}

}  // namespace

void save_image(const Board& board, const std::string& path)
{
    std::vector<uint8_t> bytes = encode_image(board);
    std::string file = image_file(path);
    std::string temp = file + ".new";
    replace_image(create_temp(temp), temp, file, bytes);
}

ImageLock::ImageLock(const std::string& path, bool may_go_without) : fd_(-1)
{
    std::string lock = path + ".lock";
    try {
        fd_ = open_lock_file(lock);
    } catch (const OutputError& e) {
        throw ImageError(e.what());
    }
    if (fd_ < 0) {
        // A reader may go without: a save replaces the image whole, by a
        // rename, so a reader sees the old image or the new one.
        if (may_go_without && (errno == EROFS || errno == EACCES || errno == EPERM))
            return;
        throw ImageError(describe_errno(lock, "make the board image's lock file"));
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd_);
        if (error == EWOULDBLOCK)
            throw ImageError(path + ": board image is in use by another run");
        errno = error;
        throw ImageError(describe_errno(lock, "lock"));
    }
}

ImageLock::~ImageLock()
{
    if (fd_ >= 0)
        close(fd_);
}

HeldImage::HeldImage(const std::string& image_path, Use use)
    : path(image_path), file_(image_file(image_path))
{
    if (path.empty())
        throw ImageError("the board image path is empty");
    // A file that is not a good image is refused before anything is made
    // beside it; the image is read and checked once.
    FileId id;
    if (use != Use::Replace && image_exists(path))
        board = std::make_unique<Board>(read_image(path, &id));
    if (use != Use::Read)
        refuse_unsaveable(path, file_, use == Use::Replace);
    lock_ = std::make_unique<ImageLock>(file_, use == Use::Read);
    if (use == Use::Read || use == Use::Run) {
        // A run that held the lock meanwhile may have saved a new image.
        if (!(file_id(path) == id)) {
            board.reset();
            if (image_exists(path))
                board = std::make_unique<Board>(read_image(path, nullptr));
        }
    }
    if (use != Use::Read)
        temp_fd_ = create_temp(file_ + ".new");
}

HeldImage::~HeldImage()
{
    if (temp_fd_ >= 0) {
        close(temp_fd_);
        unlink((file_ + ".new").c_str());
    }
}

void HeldImage::save()
{
    save(*board);
}

void HeldImage::save(const Board& b)
{
    if (temp_fd_ < 0)
        throw ImageError(path + ": board image held for reading only, or saved already");
    int fd = temp_fd_;
    temp_fd_ = -1;
    replace_image(fd, file_ + ".new", file_, encode_image(b));
}

Board& HeldImage::board_or_new()
{
    // The seed of a board made because none was there; boardsim new takes others.
    const uint64_t seed = 1;
    if (!board) {
        board = std::make_unique<Board>(seed);
        fprintf(stderr, "%s: no board image here; starting a new board (seed %llu)\n",
                path.c_str(), (unsigned long long)seed);
    }
    return *board;
}

}  // namespace board
