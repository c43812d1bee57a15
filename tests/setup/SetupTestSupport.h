#pragma once
// Helpers for the set-up tool's tests: a temporary folder that other accounts may enter, a
// snapshot of a folder tree, files in and out, a child process run with its output, a lock held
// by another process, a serial device, and a sound set-up to start from.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Background.h"
#include "PortSetup.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

class TestDir {
public:
    TestDir() {
        m_path = MakeTempDir("vantrel-setup");
        // Other accounts may pass through, as into a home folder.
        fs::permissions(m_path,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    ~TestDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;
    const fs::path& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

inline void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every entry under `root`: kind, mode, link target or file content.
inline std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root)))
        return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& p = it->path();
        struct stat st {};
        lstat(p.c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode))
            what += "-> " + fs::read_symlink(p).string();
        else if (S_ISREG(st.st_mode))
            what += ReadFile(p);
        out[fs::relative(p, root).string()] = what;
    }
    return out;
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::pair<std::string, std::optional<std::string>>> env; // nullopt unsets
    bool asNobody = false; // through setpriv, as nobody:nogroup without other groups
};

inline RunResult RunProgram(const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::vector<std::string> argv;
    if (options.asNobody)
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (const auto& [name, value] : options.env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        Exec(argv);
    }
    close(out[1]);
    close(err[1]);
    RunResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, 60000) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A write lock on `path` held by a child process for as long as the object lives, as Wine's
// server holds its lock (a process never conflicts with its own locks).
class LockHolder : public StayingChild {
public:
    explicit LockHolder(const std::string& path)
        : StayingChild(
              [&path] {
                  const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
                  struct flock lock {};
                  lock.l_type = F_WRLCK;
                  lock.l_whence = SEEK_SET;
                  return fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
              },
              "lock " + path) {}
};

// A serial device for tests that need one but no peer: a pseudo-terminal kept for the whole run.
inline const std::string& AnyLine() {
    static const PtyLine line;
    return line.Path();
}

// A sound set-up in <dir>/p: COM1 on a pseudo-terminal, 115200 baud, woken by text (no break
// travels over a pseudo-terminal), captures in <dir>/ADCP.
inline void WriteGoodSetup(const TestDir& dir) {
    PortSettings s;
    s.prefix = dir / "p";
    s.device = AnyLine();
    s.byIdDir = "/nonexistent";
    s.baud = 115200;
    s.softwareBreak = true;
    s.output = dir / "ADCP";
    WritePortSettings(s);
}

// An account made for one test (useradd, no home, group nogroup) and removed after it.
class TestAccount {
public:
    TestAccount() {
        const RunResult made =
            RunProgram({"useradd", "--no-create-home", "--no-user-group", "--gid", "nogroup",
                        "--shell", "/usr/sbin/nologin", m_name});
        const passwd* pw = made.status == 0 ? getpwnam(m_name.c_str()) : nullptr;
        if (!pw)
            throw std::runtime_error("useradd " + m_name + " failed: " + made.err);
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    ~TestAccount() { RunProgram({"userdel", m_name}); }
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    uid_t uid = 0;
    gid_t gid = 0;

private:
    std::string m_name = "vt-" + std::to_string(getpid());
};
