#include "RegFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* RegFile::OpenRegularFile(const std::string& path) {
    // Non-blocking, so that a FIFO at the name is looked at, not waited on. Run as root (as
    // vantrel-setup --show on an account's prefix), a link at the name is not followed: the
    // account may have planted it to lead to a file of root's.
    const int noFollow = ::geteuid() == 0 ? O_NOFOLLOW : 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    std::FILE* in = nullptr;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        in = ::fdopen(fd, "rb");
    if (!in)
        ::close(fd);
    return in;
}
