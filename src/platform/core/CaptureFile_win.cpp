/*
 * Keeps one Win32 file handle, stored as an integer in which -1 means closed, and hands bytes to
 * it with no buffer of its own. Create and Append differ only in how Open treats existing
 * contents. A failed open throws, while a failed Write returns false and leaves the reason in
 * m_lastError.
 */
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
    // When the buffer is too small the call returns the size it needs, so such a length means no
    // usable result and the path stays as given.
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : path;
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
    // Closed first because the handle is unshared: reopening the same file would otherwise fail. A
    // failed open therefore leaves nothing open.
    Close();
    const std::string full = FullPath(path);
    // No sharing: a file another program holds fails here before anything is emptied.
    const HANDLE file =
        CreateFileA(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reinterpret_cast<std::intptr_t>(file) == -1)
        throw EInOutError("Cannot create file \"" + full + "\". " + SystemMessage(GetLastError()));
    if (!truncate && !SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END)) {
        // Read before CloseHandle, which may replace the thread's last error.
        const DWORD error = GetLastError();
        CloseHandle(file);
        throw EInOutError("Cannot create file \"" + full + "\". " + SystemMessage(error));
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
        // WriteFile counts in a DWORD, so larger batches go in pieces of 1 GiB.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        // Success with nothing written also ends here, since the loop would make no progress.
        if (!WriteFile(AsHandle(m_handle), data, chunk, &written, nullptr) || written == 0) {
            m_lastError = SystemMessage(GetLastError());
            return false;
        }
        data += written;
        size -= written;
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
