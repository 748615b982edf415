// The board image's file handling: read whole and checked once, saved by
// a new file renamed over the old, locked for a run, and held from its
// checks before the run to its save after it (image.h).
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

#include <vector>

namespace board {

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

std::string describe_errno(const std::string& path, const char* doing)
{
    return file_error(path, doing, errno);
}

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
    char head[sizeof IMAGE_MAGIC];
    ssize_t got = read(fd, head, sizeof head);
    close(fd);
    if (got == (ssize_t)sizeof head && memcmp(head, IMAGE_MAGIC, sizeof IMAGE_MAGIC) == 0)
        return "";
    return "it does not start with " + std::string(IMAGE_MAGIC, sizeof IMAGE_MAGIC);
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
