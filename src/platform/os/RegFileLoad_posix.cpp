/*
 * Opens a path as a stdio stream once its descriptor has proved to be a regular file within the
 * size limit. The checks form one chain: the first that fails sets the reason and leaves the
 * stream null.
 */
#include "RegFileLoad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::FILE* OpenRegFile(const std::string& path, std::string* problem) {
    std::string reason;
    // Non-blocking, so that a FIFO at the name is looked at, not waited on; run as root, no link
    // followed (RegFileLoad.h).
    const int noFollow = ::geteuid() == 0 ? O_NOFOLLOW : 0;
    // The checks below ask this descriptor, not the name, so a file swapped in at the path
    // afterwards cannot change their answer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow);
    std::FILE* in = nullptr;
    struct stat st {};
    if (fd < 0)
        reason = errno == ELOOP && noFollow ? "a symbolic link, which root does not follow"
                                            : std::strerror(errno);
    else if (::fstat(fd, &st) != 0)
        reason = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    else if (static_cast<uint64_t>(st.st_size) > kRegFileLimit)
        reason = RegFileSizeProblem(static_cast<uint64_t>(st.st_size));
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
             !(in = ::fdopen(fd, "rb")))
        reason = std::strerror(errno);
    // A stream made by fdopen owns the descriptor; without one it must be closed here.
    if (!in && fd >= 0)
        ::close(fd);
    // Success stores an empty text, clearing whatever the caller had there.
    if (problem)
        *problem = reason;
    return in;
}
