#include "HostPaths.h"

#include "Cp1252.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

std::string WinePrefix() {
    std::string prefix;
    if (const char* env = std::getenv("WINEPREFIX"); env && *env) {
        prefix = env;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : "";
        }
        prefix = std::string(home) + "/.wine";
    }
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    return prefix;
}

std::string ComDevicePath(int n) {
    const std::string dosDevice = WinePrefix() + "/dosdevices/com" + std::to_string(n);
    struct stat st {};
    if (lstat(dosDevice.c_str(), &st) == 0)
        return dosDevice;
    return "/dev/ttyS" + std::to_string(n - 1);
}

bool ComPortExists(int n) {
    if (n < 1 || n > 255)
        return false;
    struct stat st {};
    return stat(ComDevicePath(n).c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::string HostPath(std::string_view winPath) {
    return MapWinPath(winPath, WinePrefix());
}

bool DirectoryExists(std::string_view winPath) {
    struct stat st {};
    const std::string path = HostPath(winPath);
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PlainFileExists(std::string_view winPath) {
    struct stat st {};
    const std::string path = HostPath(winPath);
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_nlink == 1;
}

std::string HostPathText(std::string_view hostPath) {
    return Utf8ToCp1252(hostPath);
}

std::string ShownHostPath(std::string_view winPath) {
    const std::string path = HostPath(winPath);
    // The longest leading part that exists, its links resolved; the rest follows as written.
    for (size_t end = path.size(); end != std::string::npos && end > 0;
         end = path.rfind('/', end - 1)) {
        const std::string head = path.substr(0, end);
        char* real = ::realpath(head.c_str(), nullptr);
        if (!real)
            continue;
        std::string shown = real;
        std::free(real);
        std::string rest = path.substr(end);
        if (shown == "/" && rest.starts_with('/'))
            rest.erase(0, 1);
        return HostPathText(shown + rest);
    }
    return HostPathText(path);
}
