#pragma once
// The whole of a text written to a descriptor, going on after a short write or a signal (POSIX).
// Returns 0, or the errno of the failure (ENOSPC for a write that took nothing).

#include <unistd.h>

#include <cerrno>
#include <string_view>

inline int WriteAll(int fd, std::string_view text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}
