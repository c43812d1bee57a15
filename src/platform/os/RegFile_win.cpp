/*
 * Opens a file for binary reading, giving null when its descriptor turns out not to be a regular
 * file.
 */
#include "RegFile.h"

#include <sys/stat.h>

std::FILE* RegFile::OpenRegularFile(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    struct _stat64 st {};
    if (in && (_fstat64(_fileno(in), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)) {
        std::fclose(in);
        in = nullptr;
    }
    return in;
}
