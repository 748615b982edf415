#include "image.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace board {

namespace {

const char MAGIC[8] = {'M', 'E', 'M', 'B', 'O', 'A', 'R', 'D'};
const uint32_t VERSION = 1;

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

class Writer {
public:
    void u8(uint8_t v) { bytes.push_back(v); }
    void u32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            bytes.push_back((uint8_t)(v >> (8 * k)));
    }
    void raw(const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); }
    std::vector<uint8_t> bytes;
};

class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, size_t end, const std::string& path)
        : bytes_(bytes), end_(end), path_(path)
    {
    }
    uint8_t u8()
    {
        need(1);
        return bytes_[at_++];
    }
    bool flag()
    {
        uint8_t v = u8();
        if (v > 1)
            fail("a flag holds " + std::to_string(v));
        return v == 1;
    }
    uint32_t u32()
    {
        need(4);
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= (uint32_t)bytes_[at_++] << (8 * k);
        return v;
    }
    void raw(uint8_t* out, size_t size)
    {
        need(size);
        memcpy(out, bytes_.data() + at_, size);
        at_ += size;
    }
    size_t at() const { return at_; }
    [[noreturn]] void fail(const std::string& what) const
    {
        throw ImageError(path_ + ": damaged board image: " + what);
    }

private:
    void need(size_t size)
    {
        if (end_ - at_ < size)
            throw ImageError(path_ + ": board image is truncated");
    }
    const std::vector<uint8_t>& bytes_;
    size_t end_;
    size_t at_ = 0;
    const std::string& path_;
};

std::vector<uint8_t> encode(const Board& board)
{
    Writer w;
    w.raw((const uint8_t*)MAGIC, sizeof MAGIC);
    w.u32(VERSION);
    w.u32(FLASH_SIZE);
    w.u32(BATTERY_SIZE);
    const FlashDevice& flash = board.flash;
    w.u32(flash.timing.program_reads);
    w.u32(flash.timing.erase_reads);
    w.u32(flash.timing.timeout_reads);
    w.u8(board.flash_fitted);
    w.u8(flash.faults.never_finishes);
    for (bool ignores : flash.faults.ignores_commands)
        w.u8(ignores);
    for (uint32_t cycles : flash.erase_cycles)
        w.u32(cycles);
    const FlashDevice::CommandState& m = flash.command_state();
    w.u8((uint8_t)m.state);
    w.u32(m.target);
    w.u8(m.data);
    w.u8(m.will_fail);
    w.u32(m.reads_left);
    w.u8(m.timed_out);
    w.u8(m.dq6);
    w.u8(m.dq2);
    w.u32((uint32_t)flash.faults.stuck_cells.size());
    for (const auto& cell : flash.faults.stuck_cells) {
        w.u32(cell.offset);
        w.u8(cell.value);
    }
    w.u32((uint32_t)board.bad_reads.size());
    for (const auto& fault : board.bad_reads) {
        w.u32(fault.address);
        w.u8(fault.flip);
    }
    w.raw(flash.cells().data(), FLASH_SIZE);
    w.raw(board.battery.data(), BATTERY_SIZE);
    w.u32(crc32(w.bytes.data(), w.bytes.size()));
    return w.bytes;
}

Board decode(const std::vector<uint8_t>& bytes, const std::string& path)
{
    if (bytes.size() < sizeof MAGIC || memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0)
        throw ImageError(path + ": not a board image (no MEMBOARD magic at its start)");
    if (bytes.size() < sizeof MAGIC + 4 + 4)
        throw ImageError(path + ": board image is truncated");
    Reader r(bytes, bytes.size() - 4, path);
    char magic[sizeof MAGIC];
    r.raw((uint8_t*)magic, sizeof magic);
    uint32_t version = r.u32();
    if (version != VERSION)
        throw ImageError(path + ": board image version " + std::to_string(version) +
                         ", this build reads version " + std::to_string(VERSION));

    // The checksum covers everything before it; check it before trusting
    // any count or size inside.
    size_t body = bytes.size() - 4;
    uint32_t stored = 0;
    for (int k = 0; k < 4; ++k)
        stored |= (uint32_t)bytes[body + k] << (8 * k);
    if (crc32(bytes.data(), body) != stored)
        throw ImageError(path + ": board image is damaged or truncated (checksum mismatch)");

    if (r.u32() != FLASH_SIZE || r.u32() != BATTERY_SIZE)
        r.fail("flash or battery size differs from this board's");

    Board board;
    FlashDevice& flash = board.flash;
    flash.timing.program_reads = r.u32();
    flash.timing.erase_reads = r.u32();
    flash.timing.timeout_reads = r.u32();
    board.flash_fitted = r.flag();
    flash.faults.never_finishes = r.flag();
    for (bool& ignores : flash.faults.ignores_commands)
        ignores = r.flag();
    for (uint32_t& cycles : flash.erase_cycles)
        cycles = r.u32();
    FlashDevice::CommandState m;
    uint8_t state = r.u8();
    if (state > (uint8_t)FlashDevice::State::Last)
        r.fail("unknown flash command state " + std::to_string(state));
    m.state = (FlashDevice::State)state;
    m.target = r.u32();
    m.data = r.u8();
    m.will_fail = r.flag();
    m.reads_left = r.u32();
    m.timed_out = r.flag();
    m.dq6 = r.flag();
    m.dq2 = r.flag();
    if (m.target >= FLASH_SIZE)
        r.fail("flash command target out of range");
    flash.restore(m);

    uint32_t stuck = r.u32();
    if (stuck > MAX_FAULTS)
        r.fail("too many stuck cells");
    for (uint32_t k = 0; k < stuck; ++k) {
        DeviceFaults::StuckCell cell;
        cell.offset = r.u32();
        cell.value = r.u8();
        if (cell.offset >= FLASH_SIZE)
            r.fail("stuck cell outside the flash");
        flash.faults.stuck_cells.push_back(cell);
    }
    uint32_t bad = r.u32();
    if (bad > MAX_FAULTS)
        r.fail("too many bad reads");
    for (uint32_t k = 0; k < bad; ++k) {
        BadRead fault;
        fault.address = r.u32();
        fault.flip = r.u8();
        if (fault.address >= ADDRESS_SPACE)
            r.fail("bad read outside the address space");
        board.bad_reads.push_back(fault);
    }
    r.raw(flash.cells().data(), FLASH_SIZE);
    r.raw(board.battery.data(), BATTERY_SIZE);
    if (r.at() != body)
        r.fail("unexpected bytes after the battery RAM");
    return board;
}

std::string describe_errno(const std::string& path, const char* doing)
{
    return path + ": cannot " + doing + ": " + strerror(errno);
}

}  // namespace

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

Board load_image(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ImageError(describe_errno(path, "open board image"));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw ImageError(path + ": not a board image (not a regular file)");
    }
    // An image is some 300 KB; refuse to read anything far larger.
    const off_t largest = FLASH_SIZE + BATTERY_SIZE + 64 + 10 * MAX_FAULTS;
    if (st.st_size > largest) {
        close(fd);
        throw ImageError(path + ": not a board image (" + std::to_string(st.st_size) +
                         " bytes is too large)");
    }
    std::vector<uint8_t> bytes((size_t)st.st_size);
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::string error = n == 0 ? path + ": board image is truncated (it shrank while read)"
                                       : describe_errno(path, "read board image");
            close(fd);
            throw ImageError(error);
        }
        got += (size_t)n;
    }
    close(fd);
    return decode(bytes, path);
}

void save_image(const Board& board, const std::string& path)
{
    std::vector<uint8_t> bytes = encode(board);
    std::string temp = path + ".new";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ImageError(describe_errno(temp, "create"));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::string error = describe_errno(temp, "write");
            close(fd);
            unlink(temp.c_str());
            throw ImageError(error);
        }
        done += (size_t)n;
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        std::string error = describe_errno(temp, "write");
        unlink(temp.c_str());
        throw ImageError(error);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        std::string error = describe_errno(path, "replace board image");
        unlink(temp.c_str());
        throw ImageError(error);
    }
}

ImageLock::ImageLock(const std::string& path)
{
    std::string lock = path + ".lock";
    fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw ImageError(describe_errno(lock, "open lock file"));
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
    close(fd_);
}

namespace {

const std::string& refuse_bad_image(const std::string& path)
{
    if (image_exists(path))
        load_image(path);
    return path;
}

}  // namespace

HeldImage::HeldImage(const std::string& image_path)
    : path(image_path), lock_(refuse_bad_image(image_path))
{
    if (image_exists(path))
        board = std::make_unique<Board>(load_image(path));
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
