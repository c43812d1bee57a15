/*
 * Host paths pass through unchanged, with no prefix to map, and ports and directories are looked
 * up by name without being opened.
 */
#include "HostPaths.h"

#include <windows.h>

std::string WinePrefix() {
    return {};
}

std::string ComDevicePath(int n) {
    // Windows needs the device prefix from COM10 up; bare names open only COM1 to COM9.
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
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
