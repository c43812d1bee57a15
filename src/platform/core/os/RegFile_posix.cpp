#include "RegFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* RegFile::OpenRegularFile(const std::string& path) {
    // Non-blocking, so that a FIFO at the name is looked at, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
