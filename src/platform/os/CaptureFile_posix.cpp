#include "CaptureFile.h"

#include "Exceptions.h"
#include "HostPaths.h"
#include "WriteAll.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FullPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

[[noreturn]] void CannotCreate(const std::string& path, const std::string& cause) {
    // Where the operator finds it: the prefix's drive links resolved.
    throw EInOutError("Cannot create file \"" + ShownHostFile(path) + "\". " + cause);
}

// Why the opened entry may not be the capture file, or "" when it may. A planted link would
// send the capture (and its emptying) to a file of someone else's choosing.
std::string Refusal(int fd, bool truncate) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::strerror(errno);
    if (S_ISREG(st.st_mode))
        return st.st_nlink > 1 ? "The file has other names (hard links)" : "";
    // Appending may go to a device on purpose; a new capture is always a plain file.
    if (truncate || S_ISDIR(st.st_mode))
        return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "The name is not a regular file";
    return "";
}

} // namespace

CaptureFile::~CaptureFile() {
    Close();
}

bool CaptureFile::IsOpen() const {
    return m_handle >= 0;
}

void CaptureFile::Create(const std::string& path) {
    Open(path, true);
}

void CaptureFile::Append(const std::string& path) {
    Open(path, false);
}

void CaptureFile::Open(const std::string& path, bool truncate) {
    Close();
    const std::string full = FullPath(path);
    // O_NOFOLLOW: a symbolic link at the name is refused, not followed. O_NONBLOCK: a FIFO or a
    // device planted at the name cannot hold the program up while it is looked at.
    const int fd =
        ::open(full.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        const bool link = error == ELOOP && ::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        CannotCreate(full, link ? "The name is a symbolic link" : std::strerror(error));
    }
    if (const std::string refusal = Refusal(fd, truncate); !refusal.empty()) {
        ::close(fd);
        CannotCreate(full, refusal);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Truncation waits for the lock, so a file another holder writes is never emptied.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        CannotCreate(full,
                     error == EWOULDBLOCK ? "File held by another program" : std::strerror(error));
    }
    const bool positioned = truncate ? ::ftruncate(fd, 0) == 0 : ::lseek(fd, 0, SEEK_END) >= 0;
    if (!positioned) {
        const int error = errno;
        ::close(fd);
        CannotCreate(full, std::strerror(error));
    }
    m_handle = fd;
    m_path = full;
    m_lastError.clear();
}

bool CaptureFile::Write(const char* data, size_t size) {
    if (m_handle < 0) {
        m_lastError = std::strerror(EBADF);
        return false;
    }
    if (const int error = WriteAll(static_cast<int>(m_handle), std::string_view(data, size))) {
        m_lastError = std::strerror(error);
        return false;
    }
    return true;
}

bool CaptureFile::TakeBack(size_t size) {
    const int fd = static_cast<int>(m_handle);
    const off_t end = m_handle < 0 ? -1 : ::lseek(fd, 0, SEEK_CUR);
    const off_t keep = end - static_cast<off_t>(std::min<size_t>(size, end < 0 ? 0 : end));
    if (end < 0 || ::ftruncate(fd, keep) != 0 || ::lseek(fd, keep, SEEK_SET) != keep) {
        m_lastError = std::strerror(m_handle < 0 ? EBADF : errno);
        return false;
    }
    return true;
}

void CaptureFile::Close() {
    if (m_handle < 0)
        return;
    ::close(static_cast<int>(m_handle));
    m_handle = -1;
    m_path.clear();
}
