// The board image: one file that holds a board between runs (the flash
// cells and command state, the battery RAM, the device timing, the faults).
// Plain RAM is not kept: it does not survive a power cycle.
//
// The layout (little-endian, version 2 for a timed part and version 1, as
// it always was, for the status-read model; "MEMBOARD" first and a CRC-32
// last) is written once, in image.cpp's walk(). A board with battery cell
// faults has their section before the checksum, and a flag in the version
// word that says so (image.cpp). Reading, saving, locking and holding the
// file are image_file.cpp's.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"

namespace board {

// What is wrong with an image file, said so that the user can act on it.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes every board image starts with.
constexpr char IMAGE_MAGIC[8] = {'M', 'E', 'M', 'B', 'O', 'A', 'R', 'D'};

// Checks magic, version, sizes and checksum; throws ImageError.
Board load_image(const std::string& path);

// The image bytes of a board, and the board of image bytes (name: the
// file, for the messages). decode_image checks as load_image does.
std::vector<uint8_t> encode_image(const Board& board);
Board decode_image(const std::vector<uint8_t>& bytes, const std::string& name);
// The size of an image with every fault list full.
size_t largest_image_size();
// The CRC-32 an image ends with, of all the bytes before it.
uint32_t image_checksum(const uint8_t* data, size_t size);

// Reads a whole regular file (after following links) of at most largest
// bytes into bytes, without blocking on a FIFO or a device; what names
// the kind of file in messages. Throws ImageError.
struct stat read_regular_file(const std::string& path, size_t largest, const std::string& what,
                              std::vector<uint8_t>& bytes);

// Writes a new file beside the image and renames it over the image, so
// that a run killed at any moment leaves the old image or the new one. A
// link at the image is followed: the image it points to is replaced,
// keeping its mode and (where this user may) its owner. The new file is
// made afresh, whatever a stale one or a link at its name was. Throws
// ImageError.
void save_image(const Board& board, const std::string& path);

// Where the image at path lives: the target of a link, else path itself
// (also for a dangling link, which has no target to follow).
std::string image_file(const std::string& path);

// Holds an image for one run: a second run on the same image while this
// one holds it is refused (ImageError). The lock is "<image file>.lock",
// beside the image a link points to; a link at the lock's own name is
// refused, never followed.
class ImageLock {
public:
    // may_go_without: where the lock file cannot be made (read-only
    // media), hold no lock rather than fail.
    explicit ImageLock(const std::string& path, bool may_go_without = false);
    ~ImageLock();
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;

private:
    int fd_;
};

// One run's hold on its image. A file that is not a good board image is
// refused before anything is created beside it; then the image is locked
// for the run and loaded (read and checked once). board is null where
// there is no image yet.
class HeldImage {
public:
    enum class Use {
        Run,      // load, and save afterwards: a save that cannot work
                  // (read-only image or folder, sticky folder) is refused now
        Read,     // load only; on read-only media, without the lock
        Replace,  // save a new board over the image file there (or where
                  // none is), unread; anything but a file is refused
    };
    explicit HeldImage(const std::string& path, Use use = Use::Run);
    ~HeldImage();
    HeldImage(const HeldImage&) = delete;
    HeldImage& operator=(const HeldImage&) = delete;

    // The board of the image, or a new one (said on standard error) where
    // there is no image yet: what a program run finds.
    Board& board_or_new();
    // Saves board (or the given one) over the image; once.
    void save();
    void save(const Board& board);

    const std::string path;
    std::unique_ptr<Board> board;

private:
    std::string file_;  // the image file: path, or the target of its link
    std::unique_ptr<ImageLock> lock_;
    int temp_fd_ = -1;  // the save's new file, made before the run
};

// The image of this run: $BOARD_IMAGE, or board.img in the current folder.
std::string default_image_path();

bool image_exists(const std::string& path);

}  // namespace board
