#include "WineServer.h"

#include "DeviceAccess.h"
#include "SetupError.h"
#include "SmallFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kServerFileLimit = 4096;

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The PID of the process that holds a write lock on the open file `fd` (0 when it is in another
// PID namespace), or nullopt when none does.
std::optional<int> LockHolder(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
        return std::nullopt;
    return std::max<int>(probe.l_pid, 0);
}

// Up to `limit` bytes of the file `name` in the folder `dir`, or "" when it cannot be read.
std::string ReadAt(int dir, const char* name, size_t limit) {
    std::string text(limit, '\0');
    const ssize_t n = ReadSmallFileAt(dir, name, text.data(), limit);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// Whether the process whose /proc folder is open as `dir` runs as `uid`, real and effective
// ("Uid:\treal\teffective\tsaved\tfs" in its status).
bool RunsAs(int dir, uid_t uid) {
    const std::string status = ReadAt(dir, "status", 8192);
    const size_t at = status.find("\nUid:");
    unsigned long real = 0, effective = 0;
    return at != std::string::npos &&
           std::sscanf(status.c_str() + at + 5, "%lu %lu", &real, &effective) == 2 && real == uid &&
           effective == uid;
}

// A server process of `owner` for the folder `serverName`, by its working folder. Its name, its
// owner and its folder are read through one descriptor of its /proc folder, so that they are of
// one process even when its number is taken again meanwhile: any account may name a program
// wineserver and work in a folder of that name.
std::optional<WineServer> ServerProcess(const std::string& serverName, uid_t owner) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    std::optional<WineServer> found;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int dir = ::openat(::dirfd(proc), pid.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            continue;
        std::string name = ReadAt(dir, "comm", 64);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
            name.pop_back();
        char cwd[PATH_MAX];
        ssize_t n = 0;
        if (name.starts_with("wineserver") && RunsAs(dir, owner))
            n = ::readlinkat(dir, "cwd", cwd, sizeof cwd - 1);
        ::close(dir);
        if (n <= 0) // not a server of the owner's, gone, or another account's
            continue;
        std::string folder(cwd, static_cast<size_t>(n));
        // Its folder may have been removed under it (a cleaner of /tmp); it runs all the same.
        if (constexpr std::string_view deleted = " (deleted)"; folder.ends_with(deleted))
            folder.resize(folder.size() - deleted.size());
        if (folder.substr(folder.rfind('/') + 1) != serverName)
            continue;
        found = WineServer{std::atoi(pid.c_str()), name, folder, Folder(Folder(folder))};
        break;
    }
    ::closedir(proc);
    return found;
}

// The holder of the lock in `dir` when it is a server folder of `owner`'s: a folder of its, not a
// link, holding a lock file of its (another account may make a folder of that name first in a
// shared temporary folder). The lock is probed on the very file checked.
std::optional<int> OwnersServerLockHolder(const std::string& dir, uid_t owner) {
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return std::nullopt;
    struct stat st {};
    const bool owners = ::fstat(folder, &st) == 0 && st.st_uid == owner;
    const int lock =
        owners ? ::openat(folder, "lock", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    ::close(folder);
    if (lock < 0)
        return std::nullopt;
    std::optional<int> holder;
    if (::fstat(lock, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner)
        holder = LockHolder(lock);
    ::close(lock);
    return holder;
}

// The folder name Debian's Wine keeps in <prefix>/wineserver (its first line), read as a file
// the owner could have put anything at; empty when there is none.
std::string ServerFolderNamed(const std::string& prefix) {
    const std::string path = prefix + "/wineserver";
    const SmallFile file = ReadSmallFile(path, kServerFileLimit);
    if (file.error == ENOENT)
        return {};
    if (!file.problem.empty())
        throw SetupError(path + ": " + file.problem + "; Wine keeps the name of its server's " +
                         "folder there: remove it, or let Wine write it again, then try again");
    return file.text.substr(0, file.text.find('\n'));
}

std::string ShellWord(const std::string& text) {
    if (!text.empty() &&
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                               "_/.,:@%+=-") == std::string::npos)
        return text;
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The temporary folder Wine would get from this process.
std::string OwnTmpDir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

} // namespace

std::optional<WineServer> FindWineServer(const std::string& prefix) {
    std::vector<std::string> tmpDirs{OwnTmpDir()};
    if (tmpDirs.front() != "/tmp")
        tmpDirs.emplace_back("/tmp");
    return FindWineServer(prefix, tmpDirs);
}

std::optional<WineServer> FindWineServer(const std::string& prefix,
                                         const std::vector<std::string>& tmpDirs) {
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0)
        return std::nullopt;
    char serverName[64];
    std::snprintf(serverName, sizeof serverName, "server-%llx-%llx",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    // Wine runs only in a prefix of the account it runs as.
    const uid_t owner = st.st_uid;
    if (auto server = ServerProcess(serverName, owner))
        return server;

    // The server of an account whose processes we may not look into still shows by its lock.
    std::vector<std::string> folders;
    const std::string named = ServerFolderNamed(prefix);
    if (!named.empty() && named.find('/') == std::string::npos && named != "." && named != "..")
        folders.push_back(named);
    folders.push_back(".wine-" + std::to_string(st.st_uid));
    for (const std::string& folder : folders)
        for (const std::string& tmp : tmpDirs) {
            const std::string dir = tmp + "/" + folder + "/" + serverName;
            if (const auto pid = OwnersServerLockHolder(dir, owner))
                return WineServer{*pid, *pid ? ProcessName(*pid) : "", dir, tmp};
        }
    return std::nullopt;
}

std::string DescribeWineServer(const WineServer& server) {
    if (server.pid == 0)
        return "its server holds " + server.serverDir + "/lock";
    const std::string process = "process " + std::to_string(server.pid);
    return server.process.empty() ? process : server.process + ", " + process;
}

std::string WineServerStopCommand(const WineServer& server, const std::string& prefix) {
    std::string command;
    if (server.tmpDir != OwnTmpDir())
        command = "TMPDIR=" + ShellWord(server.tmpDir) + " ";
    return command + "WINEPREFIX=" + ShellWord(prefix) + " wineserver -k";
}
