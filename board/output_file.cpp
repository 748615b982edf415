#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// The absolute path of a file that may not be there yet: its folder's
// real path and its name ("" where the folder is not there either).
std::string canonical(const std::string& path)
{
    if (char* real = realpath(path.c_str(), nullptr)) {
        std::string result = real;
        free(real);
        return result;
    }
    char* real = realpath(folder_of(path).c_str(), nullptr);
    if (!real)
        return "";
    size_t slash = path.rfind('/');
    std::string result = std::string(real) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
    free(real);
    return result;
}

std::string kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

[[noreturn]] void not_regular(const std::string& path, const std::string& what, mode_t mode)
{
    throw OutputError(path + ": cannot write the " + what + " there (" + kind_of(mode) +
                      ", not a regular file)");
}

}  // namespace

std::string file_error(const std::string& path, const std::string& doing, int error)
{
    // A missing folder is said as such: "No such file or directory" of a
    // file about to be made reads as if the file were meant to be there.
    std::string cause = strerror(error);
    struct stat st;
    if (error == ENOENT && stat(folder_of(path).c_str(), &st) != 0)
        cause = "the folder " + folder_of(path) + " is not there";
    return path + ": cannot " + doing + ": " + cause;
}

RunFiles::Entry RunFiles::entry(const std::string& path, const std::string& where)
{
    Entry e;
    e.path = path;
    e.canonical = canonical(path);
    e.where = where;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        e.exists = true;
        e.dev = st.st_dev;
        e.ino = st.st_ino;
    }
    return e;
}

bool RunFiles::same(const Entry& a, const Entry& b)
{
    if (!a.canonical.empty() && a.canonical == b.canonical)
        return true;
    return a.exists && b.exists && a.dev == b.dev && a.ino == b.ino;
}

void RunFiles::keep(const std::string& path, const std::string& where)
{
    kept_.push_back(entry(path, where));
}

void RunFiles::keep_stream(int fd, const std::string& where)
{
    // Only a regular file can be an output too; a terminal, a pipe or
    // /dev/null is refused as an output anyway.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    Entry e;
    e.where = where;
    e.exists = true;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    kept_.push_back(e);
}

void RunFiles::keep_image(const std::string& path, const std::string& file)
{
    std::string where = "the board image " + path + " (or its lock or new file)";
    for (const char* suffix : {"", ".lock", ".new"})
        keep(file + suffix, where);
}

void RunFiles::add_output(const std::string& path, const std::string& what)
{
    if (path.empty())
        throw OutputError("the " + what + " path is empty");
    refuse_unless_regular(path, what);
    refuse_unwritable(path, what);
    Entry out = entry(path, what);
    for (const Entry& kept : kept_)
        if (same(out, kept))
            throw OutputError(path + ": the " + what + " would overwrite " + kept.where +
                              "; give the " + what + " another file");
    for (const Entry& earlier : outputs_)
        if (same(out, earlier))
            throw OutputError(path + ": the " + what + " and the " + earlier.where +
                              " would be one file");
    outputs_.push_back(out);
}

void refuse_unless_regular(const std::string& path, const std::string& what)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        not_regular(path, what, st.st_mode);
}

void refuse_unwritable(const std::string& path, const std::string& what)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        // Opened for writing and closed at once, not truncated: what the
        // real open will meet (permissions, ACLs, a read-only file system).
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            throw OutputError(file_error(path, "write the " + what, errno));
        close(fd);
        return;
    }
    if (errno != ENOENT && errno != ENOTDIR)
        throw OutputError(file_error(path, "write the " + what, errno));
    // Not there yet: its folder must be there, a folder, and writable.
    std::string folder = folder_of(path);
    if (stat(folder.c_str(), &st) != 0)
        throw OutputError(file_error(path, "create the " + what, errno));
    if (!S_ISDIR(st.st_mode))
        throw OutputError(path + ": cannot create the " + what + ": " + folder + " is not a folder");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw OutputError(file_error(path, "create the " + what, errno));
}

void refuse_link(const std::string& path, const std::string& what)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw OutputError(path + ": the " + what + " is a symbolic link, which it never follows " +
                          "(its name is made from another's, not given); remove it");
}

FILE* open_output_stream(const std::string& path, const std::string& what, bool follow_link)
{
    // Opened without blocking and kept only if it is a regular file: a
    // FIFO with no reader, or a device, is refused rather than waited on
    // (it may have taken the place of the file checked before).
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW), 0644);
    if (fd < 0 && errno == ENXIO)
        not_regular(path, what, S_IFIFO);
    if (fd < 0 && errno == ELOOP && !follow_link)
        refuse_link(path, what);
    if (fd < 0)
        throw OutputError(file_error(path, "write the " + what, errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        not_regular(path, what, st.st_mode);
    }
    FILE* file = nullptr;
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0 || !(file = fdopen(fd, "w"))) {
        std::string message = file_error(path, "write the " + what, errno);
        close(fd);
        throw OutputError(message);
    }
    return file;
}

int create_new_file(const std::string& path, const std::string& what)
{
    // Whatever is at the name is a leftover: a run holds the lock before it
    // makes its new file, and removes it when it is done.
    int removing = unlink(path.c_str()) == 0 ? 0 : errno;
    int fd = open(path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST)
        throw OutputError(path + ": cannot create the " + what + ": " +
                          (removing == EISDIR ? "a folder is in its way; remove it"
                                              : std::string("a stale one is in its way that cannot be removed (") +
                                                    strerror(removing) + ")"));
    if (fd < 0)
        throw OutputError(file_error(path, "create the " + what, errno));
    return fd;
}

int open_lock_file(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ELOOP)
        throw OutputError(path + ": the lock file is a symbolic link, which a lock never follows; "
                                 "remove it");
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw OutputError(path + ": the lock file is " + kind_of(st.st_mode) +
                          ", not a regular file; remove it");
    }
    return fd;
}

}  // namespace board
