// The board image: one file that holds a board between runs (the flash
// cells and command state, the battery RAM, the device timing, the faults).
// Plain RAM is not kept: it does not survive a power cycle.
//
// Little-endian layout, version 1:
//   "MEMBOARD" magic, u32 version, u32 flash size, u32 battery size,
//   timing (3 x u32), flash fitted (u8), never finishes (u8),
//   ignores commands (u8 per sector), erase cycles (u32 per sector),
//   command state (u8 state, u32 target, u8 data, u8 will fail,
//   u32 reads left, u8 timed out, u8 dq6, u8 dq2),
//   u32 stuck cells, then (u32 offset, u8 value) each,
//   u32 bad reads, then (u32 address, u8 flip) each,
//   the flash cells, the battery RAM, u32 CRC-32 of all that comes before.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "board.h"

namespace board {

// What is wrong with an image file, said so that the user can act on it.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks magic, version, sizes and checksum; throws ImageError.
Board load_image(const std::string& path);

// Writes a new file beside path and renames it over path, so that a run
// killed at any moment leaves the old image or the new one. Throws
// ImageError.
void save_image(const Board& board, const std::string& path);

// Holds the image for one run: a second run on the same image while this
// one holds it is refused (ImageError). The lock is "<path>.lock".
class ImageLock {
public:
    explicit ImageLock(const std::string& path);
    ~ImageLock();
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;

private:
    int fd_;
};

// One run's hold on its image: a file that is not a good board image is
// refused before anything is created beside it; then the image is locked
// for the run and loaded. board is null where there is no image yet.
class HeldImage {
public:
    explicit HeldImage(const std::string& path);

    // The board of the image, or a new one (said on standard error) where
    // there is no image yet: what a program run finds.
    Board& board_or_new();
    void save() { save_image(*board, path); }

    const std::string path;
    std::unique_ptr<Board> board;

private:
    ImageLock lock_;
};

// The image of this run: $BOARD_IMAGE, or board.img in the current folder.
std::string default_image_path();

bool image_exists(const std::string& path);

}  // namespace board
