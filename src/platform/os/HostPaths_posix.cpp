/*
 * Maps Windows paths and COM numbers to places on the POSIX host and checks what stands there. The
 * prefix is read from the environment on each call, so nothing is cached between calls. The
 * existence checks look at the mapped path directly, while the Shown functions send it through
 * ResolveHostPath first and fall back to the unresolved text when that fails.
 */
#include "HostPaths.h"

#include "Cp1252.h"
#include "Strings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

std::string WinePrefix() {
    std::string prefix;
    if (const char* env = std::getenv("WINEPREFIX"); env && *env) {
        prefix = env;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            // Without HOME the password database gives the folder; with no entry there either, the
            // prefix becomes "/.wine".
            const passwd* pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : "";
        }
        prefix = std::string(home) + "/.wine";
    }
    // Stops at one character, so that "/" survives while "/opt/p//" becomes "/opt/p".
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    return prefix;
}

std::string ComDevicePath(int n) {
    const std::string dosDevice = WinePrefix() + "/dosdevices/com" + std::to_string(n);
    struct stat st {};
    // Since a dangling com3 link is chosen here, ComPortExists(3) then fails in stat instead of
    // trying /dev/ttyS2.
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
    const ResolvedHostPath resolved = ResolveHostPath(path);
    if (!resolved.error.empty())
        return HostPathText(path);
    const bool closingSlash = path.ends_with('/') && resolved.path != "/";
    return HostPathText(resolved.path + (closingSlash ? "/" : ""));
}

std::string ShownHostFile(std::string_view hostPath) {
    // The folder resolved, the name kept: a name that is a link is what is being told of.
    const size_t slash = hostPath.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == hostPath.size())
        return HostPathText(hostPath);
    // The slash stays in the folder part: for "/V.txt" it passes "/", where an empty string would
    // be resolved as the working folder.
    const ResolvedHostPath folder = ResolveHostPath(hostPath.substr(0, slash + 1));
    if (!folder.error.empty() || folder.path.empty())
        return HostPathText(hostPath);
    return HostPathText(folder.path + (folder.path == "/" ? "" : "/") +
                        std::string(hostPath.substr(slash + 1)));
}

namespace {

// The target of the link at `path`, or nullopt with errno set.
std::optional<std::string> LinkTarget(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
        if (size < 0)
            return std::nullopt;
        // readlink cuts a long target without an error, so a result that fills the buffer may be
        // incomplete: 256 bytes back means another try with 512.
        if (static_cast<size_t>(size) < target.size()) {
            target.resize(static_cast<size_t>(size));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

} // namespace

ResolvedHostPath ResolveHostPath(std::string_view hostPath) {
    std::vector<std::string> parts;
    if (!hostPath.starts_with('/')) {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return {"", std::string("cannot find the working folder: ") + std::strerror(errno)};
        parts = PathParts(cwd);
        std::free(cwd);
    }
    const std::vector<std::string> given = PathParts(hostPath);
    std::deque<std::string> todo(given.begin(), given.end());
    // Parts from getcwd count as known at once, because the kernel returns that path with its
    // links already resolved.
    size_t known = parts.size(); // the leading parts that exist and are no links
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            // Stepping back may remove a known part, and the count must never exceed what is left
            // in parts.
            known = std::min(known, parts.size());
            continue;
        }
        parts.push_back(part);
        struct stat st {};
        // For "/d/new/../x" with new missing, known stays 1 after new; ".." cuts parts back to 1,
        // so x is looked up again.
        if (known + 1 != parts.size() || ::lstat(JoinedPath(parts).c_str(), &st) != 0)
            continue; // below a part that does not exist, or that part
        if (!S_ISLNK(st.st_mode)) {
            known = parts.size();
            continue;
        }
        // Counts links over the whole walk, which ends a loop such as a -> b -> a.
        if (++links > 40)
            return {"", std::string(hostPath) + ": too many levels of symbolic links"};
        const std::optional<std::string> target = LinkTarget(JoinedPath(parts));
        if (!target)
            return {"", "cannot read the link " + JoinedPath(parts) + ": " + std::strerror(errno)};
        // The link's own name goes, so a relative target continues from the link's folder and an
        // absolute one from the root.
        parts.pop_back();
        if (target->starts_with('/')) {
            parts.clear();
            known = 0;
        }
        const std::vector<std::string> more = PathParts(*target);
        // The target goes ahead of the remaining parts, so that a ".." after the link climbs from
        // where the link leads.
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return {JoinedPath(parts), ""};
}
