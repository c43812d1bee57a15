#include "CaptureFile.h"

#include "Exceptions.h"
#include "SystemMessage.h"

#include <windows.h>

namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string FullPath(const std::string& path) {
    char buffer[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : path;
}

[[noreturn]] void CannotCreate(const std::string& path, const std::string& cause) {
    throw EInOutError("Cannot create file \"" + path + "\". " + cause);
}

// Why the opened entry may not be the capture file, or "" when it may. A planted link would
// send the capture (and its emptying) to a file of someone else's choosing.
std::string Refusal(HANDLE file, bool truncate) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) // a device: no file information
        return truncate ? "The name is not a regular file" : "";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return "The name is a symbolic link or junction";
    if (info.nNumberOfLinks > 1)
        return "The file has other names (hard links)";
    // Appending may go to a device on purpose; a new capture is always a plain file.
    if (truncate && GetFileType(file) != FILE_TYPE_DISK)
        return "The name is not a regular file";
    return "";
}

} // namespace

CaptureFile::~CaptureFile() {
    Close();
}

bool CaptureFile::IsOpen() const {
    return m_handle != -1;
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
    // No sharing: a file another program holds fails here before anything is emptied. The
    // reparse-point flag opens a link or junction itself rather than what it points at, so
    // that it can be refused; nothing is emptied before the checks below.
    const HANDLE file =
        CreateFileA(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (reinterpret_cast<std::intptr_t>(file) == -1)
        CannotCreate(full, SystemMessage(GetLastError()));
    std::string refusal = Refusal(file, truncate);
    if (refusal.empty()) {
        const bool positioned =
            truncate ? SetEndOfFile(file) != 0
                     : SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END) != 0;
        if (!positioned)
            refusal = SystemMessage(GetLastError());
    }
    if (!refusal.empty()) {
        CloseHandle(file);
        CannotCreate(full, refusal);
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    m_path = full;
    m_lastError.clear();
}

bool CaptureFile::Write(const char* data, size_t size) {
    if (m_handle == -1) {
        m_lastError = SystemMessage(ERROR_INVALID_HANDLE);
        return false;
    }
    while (size > 0) {
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(AsHandle(m_handle), data, chunk, &written, nullptr) || written == 0) {
            m_lastError = SystemMessage(GetLastError());
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool CaptureFile::TakeBack(size_t size) {
    LARGE_INTEGER end{};
    if (m_handle == -1 ||
        !SetFilePointerEx(AsHandle(m_handle), LARGE_INTEGER{}, &end, FILE_CURRENT)) {
        m_lastError = SystemMessage(m_handle == -1 ? ERROR_INVALID_HANDLE : GetLastError());
        return false;
    }
    LARGE_INTEGER keep{};
    const auto taken = static_cast<LONGLONG>(size);
    keep.QuadPart = taken < end.QuadPart ? end.QuadPart - taken : 0;
    if (!SetFilePointerEx(AsHandle(m_handle), keep, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(AsHandle(m_handle))) {
        m_lastError = SystemMessage(GetLastError());
        return false;
    }
    return true;
}

void CaptureFile::Close() {
    if (m_handle == -1)
        return;
    CloseHandle(AsHandle(m_handle));
    m_handle = -1;
    m_path.clear();
}
