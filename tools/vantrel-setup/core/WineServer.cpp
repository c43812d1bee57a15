/*
 * Builds the possible lock paths for a prefix and probes them in turn, returning the first that is
 * held. The one-argument form only picks the temporary folders and passes them on. No lock is
 * taken, so the answer describes just the moment of the probe.
 */
#include "WineServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

bool LockHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // F_GETLK sets l_type to F_UNLCK when the lock could be had. Probing for a write lock makes
    // read locks count too, and zero start and length cover the whole file.
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

} // namespace

std::optional<std::string> WineServerLock(const std::string& prefix) {
    std::vector<std::string> tmpDirs;
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        tmpDirs.emplace_back(tmp);
    tmpDirs.emplace_back("/tmp");
    return WineServerLock(prefix, tmpDirs);
}

std::optional<std::string> WineServerLock(const std::string& prefix,
                                          const std::vector<std::string>& tmpDirs) {
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0)
        return std::nullopt;
    char server[64];
    // Device 2050 and inode 255 give "/server-802-ff".
    std::snprintf(server, sizeof server, "/server-%llx-%llx",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));

    std::vector<std::string> candidates;
    std::string named;
    // The line must be a single folder name, so that no slash or ".." leads the path elsewhere.
    if (std::ifstream in(prefix + "/wineserver"); in && std::getline(in, named) && !named.empty() &&
                                                  named.find('/') == std::string::npos &&
                                                  named != "." && named != "..")
        for (const std::string& tmp : tmpDirs)
            candidates.push_back(tmp + "/" + named + server + "/lock");
    for (const std::string& tmp : tmpDirs)
        candidates.push_back(tmp + "/.wine-" + std::to_string(st.st_uid) + server + "/lock");
    for (const std::string& lock : candidates)
        if (LockHeld(lock))
            return lock;
    return std::nullopt;
}
