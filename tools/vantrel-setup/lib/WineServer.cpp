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

// The PID of the process that holds a write lock on `path` (0 when it is in another PID
// namespace), or nullopt when none does.
std::optional<int> LockHolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    if (!held)
        return std::nullopt;
    return std::max<int>(probe.l_pid, 0);
}

// A server process for the folder `serverName`, by its working folder.
std::optional<WineServer> ServerProcess(const std::string& serverName) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    std::optional<WineServer> found;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string name = ProcessName(std::atoi(pid.c_str()));
        if (!name.starts_with("wineserver"))
            continue;
        char cwd[PATH_MAX];
        const ssize_t n = ::readlink(("/proc/" + pid + "/cwd").c_str(), cwd, sizeof cwd - 1);
        if (n <= 0) // gone, or another account's
            continue;
        std::string dir(cwd, static_cast<size_t>(n));
        // Its folder may have been removed under it (a cleaner of /tmp); it runs all the same.
        if (constexpr std::string_view deleted = " (deleted)"; dir.ends_with(deleted))
            dir.resize(dir.size() - deleted.size());
        if (dir.substr(dir.rfind('/') + 1) != serverName)
            continue;
        found = WineServer{std::atoi(pid.c_str()), name, dir, Folder(Folder(dir))};
        break;
    }
    ::closedir(proc);
    return found;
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
    if (auto server = ServerProcess(serverName))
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
            if (const auto pid = LockHolder(dir + "/lock"))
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
