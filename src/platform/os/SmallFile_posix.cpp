/*
 * Opens a file, checks the open descriptor rather than the name, then reads until the limit or the
 * end of the file. The readers get their descriptor from OpenChecked and close it themselves. On a
 * refusal, ReadSmallFile words its problem from the errno and the stat data OpenChecked leaves
 * behind.
 */
#include "SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The open file at `path`, checked: a regular file of at most `limit` bytes; else -1 with errno,
// and `st` filled where the name was opened.
int OpenChecked(int dir, const char* path, size_t limit, struct stat& st) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before fstat could
    // refuse it.
    const int fd = ::openat(dir, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int err = 0;
    // A size equal to the limit passes: with limit 4096, 4096 bytes are read and 4097 give EFBIG.
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (static_cast<unsigned long long>(st.st_size) > limit)
        err = EFBIG;
    if (err == 0)
        return fd;
    ::close(fd);
    // close() may change errno, so the reason is put back after it.
    errno = err;
    return -1;
}

std::string KindText(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISDIR(mode))
        return "a folder";
    return S_ISSOCK(mode) ? "a socket" : "a special file";
}

} // namespace

ssize_t ReadSmallFileInto(const char* path, char* buf, size_t size) {
    return ReadSmallFileAt(AT_FDCWD, path, buf, size);
}

ssize_t ReadSmallFileAt(int dir, const char* name, char* buf, size_t size) {
    struct stat st {};
    const int fd = OpenChecked(dir, name, size, st);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return static_cast<ssize_t>(got);
}

SmallFile ReadSmallFile(const std::string& path, size_t limit) {
    SmallFile file;
    struct stat st {};
    const int fd = OpenChecked(AT_FDCWD, path.c_str(), limit, st);
    if (fd < 0) {
        // Copied at once, since building the strings below may overwrite errno.
        const int err = errno;
        file.error = err;
        if (err == ELOOP)
            file.problem = "a symbolic link, not a regular file";
        else if (err == EINVAL)
            file.problem = KindText(st.st_mode) + ", not a regular file";
        else if (err == EFBIG)
            file.problem = std::to_string(st.st_size) + " bytes, more than the " +
                           std::to_string(limit) + " expected";
        else
            file.problem = std::strerror(err);
        return file;
    }
    // Sized to the full limit so that read() can write straight into it; a 10-byte file under
    // limit 4096 is cut back to 10 at the end.
    file.text.resize(limit);
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, file.text.data() + got, limit - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            file.error = errno;
            file.problem = std::strerror(errno);
        }
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    file.text.resize(got);
    return file;
}
