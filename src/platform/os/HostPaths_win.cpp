/*
 * Passes paths and message texts through unchanged, and asks the system itself whether a port,
 * folder or file exists.
 */
#include "HostPaths.h"

#include <windows.h>

std::string WinePrefix() {
    return {};
}

std::string ComDevicePath(int n) {
    return "\\\\.\\COM" + std::to_string(n);
}

bool ComPortExists(int n) {
    if (n < 1 || n > 255)
        return false;
    char target[512];
    const std::string name = "COM" + std::to_string(n);
    return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

std::string HostPath(std::string_view winPath) {
    return std::string(winPath);
}

bool DirectoryExists(std::string_view winPath) {
    const DWORD attributes = GetFileAttributesA(std::string(winPath).c_str());
    // The invalid value has all bits set, so without the first test a missing path would pass as a
    // folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PlainFileExists(std::string_view winPath) {
    // Access 0 is enough to query attributes, and full sharing keeps this handle from blocking
    // other openers. The flags open a link itself instead of its target, and let folders open too,
    // so that the test below can reject them by attribute.
    const HANDLE file = CreateFileA(
        std::string(winPath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    // info is read only after the query succeeded; a file with a second hard link has a count of 2
    // and fails.
    const bool plain =
        GetFileInformationByHandle(file, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
        info.nNumberOfLinks == 1 && GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    return plain;
}

std::string HostPathText(std::string_view hostPath) {
    return std::string(hostPath);
}

std::string ShownHostPath(std::string_view winPath) {
    return std::string(winPath);
}

std::string ShownHostFile(std::string_view hostPath) {
    return std::string(hostPath);
}
