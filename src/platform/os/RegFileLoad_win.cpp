/*
 * Opens a path with stdio and keeps the stream only if its descriptor shows a regular file within
 * the size limit. The reason text doubles as the failure flag that decides on closing.
 */
#include "RegFileLoad.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

std::FILE* OpenRegFile(const std::string& path, std::string* problem) {
    std::string reason;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    struct _stat64 st {};
    if (!in)
        reason = std::strerror(errno);
    else if (_fstat64(_fileno(in), &st) != 0)
        reason = std::strerror(errno);
    else if ((st.st_mode & _S_IFMT) != _S_IFREG)
        reason = "not a regular file";
    else if (static_cast<uint64_t>(st.st_size) > kRegFileLimit)
        reason = RegFileSizeProblem(static_cast<uint64_t>(st.st_size));
    // A failed fopen sets a reason too, but leaves nothing to close.
    if (!reason.empty() && in) {
        std::fclose(in);
        in = nullptr;
    }
    if (problem)
        *problem = reason;
    return in;
}
