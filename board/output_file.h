// Every file a run writes is opened here: the board image's new file and
// its lock, the access trace and the waveform. An output lands on a
// regular file only (a FIFO, a device or a folder is refused without
// waiting on it), never on another file of the same run (the image, its
// lock or new file, the program, another output: by name and by inode,
// through links), and the new file, the lock and the waveform's save file
// (names the run makes up) are never reached through a link someone
// planted there. A failure says its real cause: a
// folder that is not there, a read-only file system, no permission, a
// full disk.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace board {

// An output that cannot be opened or written, said so that the user can
// act on it.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder a file is in: "." for a bare name.
std::string folder_of(const std::string& path);

// "PATH: cannot DOING: CAUSE", the cause as the system gives it (a
// read-only file system, permission denied, no space left), except that
// a missing folder is named as such.
std::string file_error(const std::string& path, const std::string& doing, int error);

// The files of one run, so that no output lands on another. Everything is
// checked before any output is opened: a run refused for one output has
// touched none of the others.
class RunFiles {
public:
    // A file the run reads or keeps, that no output may be ("the program
    // X.COM"; where: how a message names it).
    void keep(const std::string& path, const std::string& where);
    // The board image at path (through a link: the file it points to), its
    // lock and its new file.
    void keep_image(const std::string& path, const std::string& file);
    // The file an open descriptor of the run is on (its standard output
    // and error), by device and inode: "/dev/stdout", "/proc/self/fd/1"
    // or the file's own name all reach it.
    void keep_stream(int fd, const std::string& where);
    // An output of the run (what: "trace", "waveform"). Refused
    // (OutputError) where it is not a regular file (or a link to one), one
    // the run could not open for writing (or create: its folder missing,
    // not a folder, not writable), an empty path, a kept file or an
    // earlier output; nothing is opened or made.
    void add_output(const std::string& path, const std::string& what);

private:
    struct Entry {
        std::string path;
        std::string canonical;  // "" where its folder is not there
        std::string where;      // the words a message names it by
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    static Entry entry(const std::string& path, const std::string& where);
    static bool same(const Entry& a, const Entry& b);
    std::vector<Entry> kept_;
    std::vector<Entry> outputs_;
};

// Refuses (OutputError) a path where something other than a regular file
// is (after a link): what a run writes or replaces must be a file.
void refuse_unless_regular(const std::string& path, const std::string& what);

// Opens an output (after RunFiles has passed it) for writing from its
// start; a link to a regular file is followed unless follow_link is false
// (a file whose name the run made up, not the user). Never blocks; fully
// buffered. Throws OutputError.
FILE* open_output_stream(const std::string& path, const std::string& what, bool follow_link = true);

// Refuses (OutputError) an output that could not be written: a file that
// cannot be opened for writing, or where none is, a folder missing, not a
// folder or not writable. Nothing is truncated or made.
void refuse_unwritable(const std::string& path, const std::string& what);

// Refuses (OutputError) a link at path: the name of an output the user did
// not give (the waveform's save file) may have been planted by someone else.
void refuse_link(const std::string& path, const std::string& what);

// The new file of a save, made afresh beside what it will replace: a stale
// one (a run killed before its rename) is removed first, and a link at its
// name is removed, never followed. Gives the descriptor; throws
// OutputError.
int create_new_file(const std::string& path, const std::string& what);

// A lock file, opened or made but never through a link. Gives the
// descriptor, or -1 with errno set where it cannot be opened; a link or
// something not a file at its name is refused (OutputError).
int open_lock_file(const std::string& path);

}  // namespace board
